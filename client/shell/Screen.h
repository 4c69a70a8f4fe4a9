// The compositor: holds the layers, gives them the 8-bit buffer each frame, converts
// the frame through the palette into the desktop's format and presents it, and keeps
// the window placement in the settings file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/shell/Layer.h"
#include "platform/Platform.h"

namespace kv {

class CSettings;

struct ScreenSettings {
  int width = 800;
  int height = 600;
  int modeWidth = 800;
  int modeHeight = 600;
  int bits = 8;
  int option = 1;  // stored, not used
  int fullscreen = 1;
  int modeLock = 1;
  int scale = 1;  // window scale: 0 smooth, 1.. integer
  std::string title = "Korvan in Tessarine";
};

// Desktop conversion tables, built from the palette; index 0 is always black.
struct PaletteConversion {
  uint16_t to15[256];
  uint16_t to16[256];
  uint32_t to32[256];  // blue, green, red, 0 in memory order
  void Build(const uint8_t* entries);
};

// Converts a w x h 8-bit picture into a surface of the given desktop format.
void ConvertFrame(const uint8_t* src, int srcPitch, uint8_t* dst, int dstPitch, int width, int height,
                  int desktopBits, const PaletteConversion& conv);

class CScreen : public CLayerStack {
 public:
  enum LockState : uint32_t { kFree = 0, kLocked = 1, kDcOut = 0xFFFF };

  // settings may be null (nothing is read or written then).
  CScreen(IPlatform* platform, const ScreenSettings& s, CSettings* settings);
  ~CScreen() override;

  bool Ok() const { return m_ok; }

  int Draw() override;
  int SetPalette(const uint8_t* entries) override;
  int DrawArea(int width, int height) override;
  int DrawRect(int left, int top, int right, int bottom);

  int Lock();
  int Unlock();
  void SetPresent(bool on) { m_present = on; }
  bool PresentEnabled() const { return m_present; }
  void ClearBuffer();
  void PresentOnly();
  void SetSuspended(bool on) { m_suspended = on; }
  void HideImeStatus(bool) {}
  void KeepWindowSize();

  // The 8-bit frame the layers draw into; it stays in place for the screen's life.
  uint8_t* FrameBuffer() { return m_frame.data(); }
  bool IsFullscreen() const { return m_fullscreen; }
  int DesktopBits() const { return m_desktopBits; }
  uint32_t LockStateValue() const { return m_lock; }
  const uint8_t* LastPalette() const { return m_lastPalette; }
  const PaletteConversion& Conversion() const { return m_conv; }

  // Placement in the settings file ("default", "Window_Position_FS",
  // "Window_Position_LEFT" ... "Window_Position_BOTTOM").
  void ReadPlacement();
  void WritePlacement(const WindowRect* rect);
  WindowRect CentredRect() const;

 private:
  bool Present(int left, int top, int right, int bottom);

  IPlatform* m_platform;
  ScreenSettings m_s;
  CSettings* m_settings;
  bool m_ok = false;
  bool m_fullscreen = false;
  int m_desktopBits = 32;
  uint32_t m_lock = kFree;
  bool m_present = true;
  bool m_suspended = false;
  std::vector<uint8_t> m_frame;  // the 8-bit buffer the layers draw into
  uint8_t m_lastPalette[256 * 4] = {};
  PaletteConversion m_conv;
};

}  // namespace kv
