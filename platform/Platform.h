// The small platform layer: window, presenting, input, clock, message boxes.
// Backends: platform/sdl (real use) and platform/headless (tests, demos). Nothing
// above this layer includes SDL or other system window headers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

enum class EventType : uint8_t {
  None,
  KeyDown,  // scan: PC set-1 scan code
  KeyUp,
  Char,       // ch: character code (a byte of the game's code, or a Unicode code point < 128)
  MouseMove,  // x, y in game pixels
  LButtonDown,
  LButtonUp,
  RButtonDown,
  RButtonUp,
  LButtonDbl,
  RButtonDbl,
  ModeToggle,  // the Hangul/Latin key (the input method's conversion mode changed)
  FocusLost,   // the application was deactivated
  FocusGained,
  Quit,  // the window system asks the program to close
};

struct PlatformEvent {
  EventType type = EventType::None;
  int scan = 0;
  uint32_t ch = 0;
  int x = 0;
  int y = 0;
};

struct WindowRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct WindowConfig {
  std::string title;
  int width = 800;
  int height = 600;
  bool fullscreen = false;
  // 0: smooth scaling to the window; 1, 2, 3...: integer scale factor.
  int scale = 1;
  bool hasRect = false;
  WindowRect rect;
};

enum class MsgBoxButtons : uint8_t { Ok, OkCancel, YesNo };

// Audio is filled in by the sound code; a backend without sound returns nullptr.
class IAudio;

class IPlatform {
 public:
  virtual ~IPlatform() = default;

  virtual bool OpenWindow(const WindowConfig& cfg) = 0;
  virtual void CloseWindow() = 0;
  virtual bool IsFullscreen() const = 0;
  virtual void GetDesktopSize(int* w, int* h) const = 0;
  // Frame borders: window size minus client size, as the placement rules use it.
  virtual void GetFrameSize(int* w, int* h) const = 0;
  virtual WindowRect GetWindowRect() const = 0;
  virtual void MoveWindow(const WindowRect& r) = 0;

  // Presenting. The surface is in the desktop's format: 15 (5-5-5), 16 (5-6-5),
  // 24 (blue, green, red) or 32 bits (blue, green, red, 0) per pixel.
  virtual int DesktopBits() const = 0;
  virtual bool LockSurface(uint8_t** pixels, int* pitch) = 0;
  // Shows the locked surface. The 8-bit frame and its palette (256 x red, green,
  // blue, flag) come along for backends that keep or record the frame itself.
  virtual void UnlockAndPresent(const uint8_t* frame8, const uint8_t* palette4) = 0;

  // Events: returns false when none waits.
  virtual bool PollEvent(PlatformEvent* ev) = 0;
  // Sleeps until an event or socket readiness (kv::CPoller::Main() is run here)
  // or until timeoutMs have passed.
  virtual void Wait(int timeoutMs) = 0;
  // The state of the modifiers now, as GetAsyncKeyState reports it.
  virtual bool CtrlDown() const = 0;
  virtual bool AltDown() const = 0;
  virtual void ShowSystemCursor(bool on) = 0;

  // Milliseconds of a monotonic clock.
  virtual uint64_t NowMs() = 0;
  virtual void SleepMs(int ms) = 0;

  // Modal message box; returns the index of the button pressed (0 = first).
  virtual int MessageBox(const std::string& textUtf8, const std::string& captionUtf8,
                         MsgBoxButtons buttons) = 0;
  // The same with the buttons' own labels, left to right; the first is the default.
  // Backends that cannot label buttons fall back to the two standard sets.
  virtual int MessageBox(const std::string& textUtf8, const std::string& captionUtf8,
                         const std::vector<std::string>& buttonLabels) {
    return MessageBox(textUtf8, captionUtf8,
                      buttonLabels.size() > 1 ? MsgBoxButtons::YesNo : MsgBoxButtons::Ok);
  }

  virtual IAudio* Audio() { return nullptr; }
};

}  // namespace kv
