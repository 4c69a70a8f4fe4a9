// The small platform layer: window, presenting, input, clock, message boxes.
// Backends: platform/sdl (real use) and platform/headless (tests, demos). Nothing
// above this layer includes SDL or other system window headers.
#pragma once

#include <cstddef>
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
  MusicDone,  // a music piece played to its end; ch: the piece's id from IAudio::MusicPlay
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

// PCM layout of a sound buffer, as the wave file's format chunk gives it.
struct AudioFormat {
  int channels = 1;          // 1 or 2
  int rate = 22050;          // samples per second
  int bits = 16;             // 8 (unsigned) or 16 (signed)
  int blockAlign = 2;        // bytes per sample frame
  int avgBytesPerSec = 44100;
};

// The sound device: 16 buffer slots played once each, and one music piece at a time.
// A backend without a device returns nullptr from IPlatform::Audio.
class IAudio {
 public:
  static constexpr int kSlots = 16;
  virtual ~IAudio() = default;

  // Replaces the slot's buffer with a copy of the PCM bytes; false when the device
  // refuses the format (the slot is empty then).
  virtual bool CreateBuffer(int slot, const AudioFormat& fmt, const uint8_t* data, size_t size) = 0;
  virtual void DeleteBuffer(int slot) = 0;
  virtual bool Play(int slot) = 0;  // once, from the current position
  virtual void Stop(int slot) = 0;
  virtual void Rewind(int slot) = 0;
  virtual bool IsPlaying(int slot) = 0;
  // Hundredths of a decibel, 0 (full) down to -10000.
  virtual void SetAttenuation(int slot, int hundredthsDb) = 0;
  // Positions in map pixels, height y; the listener's too.
  virtual void SetPosition(int slot, float x, float y, float z) = 0;
  virtual void SetListener(float x, float y, float z) = 0;

  // The General MIDI sound font music is played with; false with the reason when it
  // cannot be used (then no piece plays).
  virtual bool SetSoundFont(const std::string& path, std::string* why) = 0;
  // Plays a standard MIDI file from memory from its start, replacing any piece. The
  // piece's id (never 0), or 0 when it cannot play. Its end arrives as a MusicDone
  // event with that id; stopping or replacing a piece sends none.
  virtual uint32_t MusicPlay(const uint8_t* data, size_t size) = 0;
  virtual void MusicStop() = 0;
  // The program's own music gain, 0 to 65535.
  virtual void MusicSetGain(int control) = 0;
};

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
  // Why Audio() is null.
  virtual std::string AudioUnavailableReason() const { return "no sound support in this build"; }
};

}  // namespace kv
