/*
 * Window event handlers write into one global CInputState, the layers read it during the frame,
 * and InputEndFrame clears the fields that last one frame. Menu accelerators fake Alt plus a
 * letter key, which are released at the end of the next frame that actually runs.
 */
#include "client/shell/Input.h"

#include <cstring>

namespace kv {
namespace {
CInputState g_input;

struct Accel {
  int command;
  int scan;
};
constexpr Accel kAccels[] = {{32771, 30}, {32772, 32}, {32773, 23}, {32774, 19}, {32775, 31}};
}  // namespace

CInputState& Input() { return g_input; }

void InputKeyDown(int scan, uint32_t character) {
  // Masking to 0xFF keeps every index inside the 256-entry tables.
  scan &= 0xFF;
  // A key-down for a key already marked down counts as auto-repeat.
  g_input.lastRepeat = g_input.keyDown[scan] != 0;
  g_input.keyDown[scan] = 1;
  g_input.keyDownB[scan] = 1;
  g_input.lastScan = scan;
  // Low 16 bits are the character and bits 16 to 23 the scan code: scan 2 with character 0x31
  // gives 0x00020031.
  g_input.lastKeyWord = (character & 0xFFFF) | static_cast<uint32_t>(scan) << 16;
}

void InputKeyUp(int scan) {
  scan &= 0xFF;
  g_input.keyDown[scan] = 0;
  g_input.keyDownB[scan] = 0;
  g_input.lastScan = 0;
}

void InputChar(uint32_t character) { g_input.lastChar = character; }

void InputMouse(uint32_t bit, int x, int y) {
  g_input.mouseEvent |= bit;
  g_input.mouseX = x;
  g_input.mouseY = y;
  g_input.mousePending = true;
  // Each button bit updates both masks the same way; double clicks and moves only add to
  // mouseEvent.
  if (bit == kMouseLDown) g_input.buttonMask |= 1, g_input.viewButtonMask |= 1;
  if (bit == kMouseLUp) g_input.buttonMask &= ~1, g_input.viewButtonMask &= ~1;
  if (bit == kMouseRDown) g_input.buttonMask |= 2, g_input.viewButtonMask |= 2;
  if (bit == kMouseRUp) g_input.buttonMask &= ~2, g_input.viewButtonMask &= ~2;
}

int AcceleratorForScan(int scan) {
  for (const auto& a : kAccels)
    if (a.scan == scan) return a.command;
  return 0;
}

bool InputAccelerator(int command) {
  for (const auto& a : kAccels) {
    if (a.command != command) continue;
    // Only keyDown is set, keyDownB is left as it is, and pendingRelease schedules the release.
    g_input.keyDown[kScanAlt] = 1;
    g_input.keyDown[a.scan] = 1;
    g_input.lastScan = a.scan;
    g_input.pendingRelease = kScanAlt;
    return true;
  }
  return false;
}

void InputEndFrame(bool frameRan) {
  // The release waits for a frame that ran, so the faked keys are seen for one whole frame; the
  // letter is found through lastScan before it is cleared below.
  if (frameRan && g_input.pendingRelease) {
    g_input.pendingRelease = 0;
    g_input.keyDown[kScanAlt] = 0;
    g_input.keyDown[g_input.lastScan & 0xFF] = 0;
  }
  // These per-frame fields are cleared whether or not a frame ran.
  g_input.lastScan = 0;
  g_input.lastRepeat = false;
  g_input.mouseEvent = 0;
  g_input.mousePending = false;
}

void ResetKeys() {
  // keyDownB and the mouse state are left as they are.
  std::memset(g_input.keyDown, 0, sizeof g_input.keyDown);
  g_input.lastScan = 0;
}

}  // namespace kv
