// Client-wide input tables, written by the window event handlers between frames and
// polled by the layers during their frame.
#pragma once

#include <cstdint>

namespace kv {

enum MouseEventBits : uint32_t {
  kMouseLDown = 1,
  kMouseLUp = 2,
  kMouseRDown = 4,
  kMouseRUp = 8,
  kMouseLDbl = 16,
  kMouseRDbl = 32,
  kMouseMove = 64,
};

enum : int { kScanAlt = 56, kScanCtrl = 29 };

struct CInputState {
  int keyDown[256] = {};
  uint8_t keyDownB[256] = {};
  int lastScan = 0;
  // The last key-down of the frame was the keyboard's auto-repeat of a held key.
  bool lastRepeat = false;
  uint32_t lastKeyWord = 0;
  uint32_t lastChar = 0;
  int pendingRelease = 0;

  uint32_t mouseEvent = 0;
  int mouseX = 0;
  int mouseY = 0;
  bool mousePending = false;
  int buttonMask = 0;      // kept with the mouse cursor
  int viewButtonMask = 0;  // kept with the view

  void Reset() { *this = CInputState{}; }
};

CInputState& Input();

// The view's handlers.
void InputKeyDown(int scan, uint32_t character);
void InputKeyUp(int scan);
void InputChar(uint32_t character);
void InputMouse(uint32_t eventBit, int x, int y);
// The menu accelerators Alt+A, Alt+D, Alt+I, Alt+R, Alt+S (commands 32771 to 32775):
// simulate Alt and the letter for one frame. False for another command.
bool InputAccelerator(int command);
// The accelerator command of an Alt+letter scan code, 0 when it has none.
int AcceleratorForScan(int scan);
// The end of a frame step; frameRan says whether a frame was due.
void InputEndFrame(bool frameRan);
// Clears the key-down table and the last scan code (after a battle ends).
void ResetKeys();

}  // namespace kv
