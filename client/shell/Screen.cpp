/*
 * Holds an 8-bit frame that Lock hands to the child layers as their buffer; Present converts a
 * rectangle of it through palette lookup tables into the platform surface at the desktop depth.
 * SetPalette copies the palette and rebuilds the tables. Window placement is read from and written
 * to settings keys, with a centred rectangle as fallback. When the window fails to open, m_ok is
 * false and Lock returns -1, so every draw does nothing.
 */
#include "client/shell/Screen.h"

#include <algorithm>
#include <cstring>

#include "client/shell/Game.h"
#include "common/Log.h"
#include "common/Settings.h"

namespace kv {

// Entries are four bytes each and index 0 is forced to black. For r 255, g 128, b 8: to15 is
// 31<<10 | 16<<5 | 1 = 0x7E01, to16 is 31<<11 | 32<<5 | 1 = 0xFC01, to32 is 0xFF8008.
void PaletteConversion::Build(const uint8_t* e) {
  for (int i = 0; i < 256; ++i) {
    uint32_t r = e[i * 4], g = e[i * 4 + 1], b = e[i * 4 + 2];
    if (i == 0) r = g = b = 0;
    to15[i] = static_cast<uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
    to16[i] = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    to32[i] = b | g << 8 | r << 16;
  }
}

// Rows are stepped by each side's own pitch; 24-bit pixels are written blue, green, red, and any
// depth not listed copies the raw index bytes.
void ConvertFrame(const uint8_t* src, int srcPitch, uint8_t* dst, int dstPitch, int width, int height,
                  int desktopBits, const PaletteConversion& conv) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    switch (desktopBits) {
      case 32: {
        uint32_t* o = reinterpret_cast<uint32_t*>(d);
        for (int x = 0; x < width; ++x) o[x] = conv.to32[s[x]];
        break;
      }
      case 24:
        for (int x = 0; x < width; ++x) {
          uint32_t c = conv.to32[s[x]];
          d[x * 3] = static_cast<uint8_t>(c);
          d[x * 3 + 1] = static_cast<uint8_t>(c >> 8);
          d[x * 3 + 2] = static_cast<uint8_t>(c >> 16);
        }
        break;
      case 16: {
        uint16_t* o = reinterpret_cast<uint16_t*>(d);
        for (int x = 0; x < width; ++x) o[x] = conv.to16[s[x]];
        break;
      }
      case 15: {
        uint16_t* o = reinterpret_cast<uint16_t*>(d);
        for (int x = 0; x < width; ++x) o[x] = conv.to15[s[x]];
        break;
      }
      default:
        std::memcpy(d, s, static_cast<size_t>(width));
        break;
    }
  }
}

CScreen::CScreen(IPlatform* platform, const ScreenSettings& s, CSettings* settings)
    : m_platform(platform), m_s(s), m_settings(settings) {
  m_width = s.width;
  m_height = s.height;
  m_fullscreen = s.fullscreen != 0;
  m_frame.assign(static_cast<size_t>(s.width) * s.height, 0);
  m_conv.Build(m_lastPalette);
  if (!m_platform) return;
  // Placement is read before the window config is built, because a stored choice can change
  // m_fullscreen; the stored rectangle is used only when windowed.
  ReadPlacement();
  WindowConfig cfg;
  cfg.title = s.title;
  cfg.width = s.width;
  cfg.height = s.height;
  cfg.fullscreen = m_fullscreen;
  cfg.scale = s.scale;
  if (!m_fullscreen && m_settings && m_settings->Has("Window_Position_LEFT")) {
    cfg.hasRect = true;
    cfg.rect.left = m_settings->GetInt("Window_Position_LEFT", 0);
    cfg.rect.top = m_settings->GetInt("Window_Position_TOP", 0);
    cfg.rect.right = m_settings->GetInt("Window_Position_RIGHT", 0);
    cfg.rect.bottom = m_settings->GetInt("Window_Position_BOTTOM", 0);
  }
  m_ok = m_platform->OpenWindow(cfg);
  if (!m_ok) {
    KV_ERROR("the screen could not be set up; nothing will be shown");
    return;
  }
  m_desktopBits = m_platform->DesktopBits();
  SetPalette(m_lastPalette);
}

CScreen::~CScreen() {
  if (m_lock == kLocked) Unlock();
  if (m_platform && m_ok) m_platform->CloseWindow();
}

// The frame size is added to the scaled game size. Desktop 1920 x 1080, frame 16 x 39, scale 1:
// left (1920 - 800 - 16) / 2 = 552, top (1080 - 600 - 39) / 2 = 220, right 1368, bottom 859.
WindowRect CScreen::CentredRect() const {
  int sw = 0, sh = 0, fw = 0, fh = 0;
  m_platform->GetDesktopSize(&sw, &sh);
  m_platform->GetFrameSize(&fw, &fh);
  int scale = std::max(1, m_s.scale);
  int gw = m_s.width * scale, gh = m_s.height * scale;
  WindowRect r;
  r.left = (sw - gw - fw) / 2;
  r.top = (sh - gh - fh) / 2;
  r.right = r.left + gw + fw;
  r.bottom = r.top + gh + fh;
  return r;
}

void CScreen::ReadPlacement() {
  if (!m_settings || !m_platform) return;
  // With no stored mode, the centred rectangle and the current mode are written at once.
  if (!m_settings->Has("Window_Position_FS")) {
    WindowRect r = CentredRect();
    WritePlacement(&r);
    return;
  }
  WindowRect r;
  r.left = m_settings->GetInt("Window_Position_LEFT", 0);
  r.top = m_settings->GetInt("Window_Position_TOP", 0);
  r.right = m_settings->GetInt("Window_Position_RIGHT", 0);
  r.bottom = m_settings->GetInt("Window_Position_BOTTOM", 0);
  bool fs = m_settings->GetInt("Window_Position_FS", m_fullscreen ? 1 : 0) != 0;
  // The stored choice wins over the built-in one.
  m_fullscreen = fs;
  if (!m_fullscreen) {
    int sw = 0, sh = 0;
    m_platform->GetDesktopSize(&sw, &sh);
    // A stored windowed rectangle narrower or shorter than 128, or starting within 128 pixels of
    // the desktop's right or bottom edge, is replaced by the centred one and saved.
    if (r.right - r.left < 128 || r.bottom - r.top < 128 || r.left > sw - 128 || r.top > sh - 128) {
      r = CentredRect();
      WritePlacement(&r);
    }
  }
}

void CScreen::WritePlacement(const WindowRect* rect) {
  if (!m_settings) return;
  // The mode goes to both keys; the rectangle is written only when given, and a failed save is
  // only logged.
  m_settings->SetInt("default", m_fullscreen ? 1 : 0);
  m_settings->SetInt("Window_Position_FS", m_fullscreen ? 1 : 0);
  if (rect) {
    m_settings->SetInt("Window_Position_LEFT", rect->left);
    m_settings->SetInt("Window_Position_TOP", rect->top);
    m_settings->SetInt("Window_Position_RIGHT", rect->right);
    m_settings->SetInt("Window_Position_BOTTOM", rect->bottom);
  }
  if (!m_settings->Save()) KV_WARN("cannot save the window placement to %s", m_settings->Path().c_str());
}

void CScreen::KeepWindowSize() {
  if (m_fullscreen || !m_platform) return;
  WindowRect r = m_platform->GetWindowRect();
  // The size counts both edges, so the window keeps at least 128 pixels across and down.
  if (r.right - r.left + 1 < 128) r.right = r.left + 127;
  if (r.bottom - r.top + 1 < 128) r.bottom = r.top + 127;
  m_platform->MoveWindow(r);
  WritePlacement(&r);
}

int CScreen::SetPalette(const uint8_t* entries) {
  // When passed the held palette itself, the copy is skipped because source and destination would
  // be the same.
  if (entries != m_lastPalette) std::memcpy(m_lastPalette, entries, sizeof m_lastPalette);
  m_palette = m_lastPalette;
  m_conv.Build(m_lastPalette);
  return 1;
}

int CScreen::Lock() {
  // Returns 0 both for a new lock and one already held; -1 only when the window did not open.
  if (m_lock == kLocked) return 0;
  if (!m_ok) return -1;
  m_lock = kLocked;
  m_buffer = m_frame.data();
  return 0;
}

int CScreen::Unlock() {
  // 1 only when a held lock was released.
  if (m_lock != kLocked) return 0;
  m_lock = kFree;
  return 1;
}

void CScreen::ClearBuffer() {
  if (Lock() < 0) return;
  std::memset(m_frame.data(), 0, m_frame.size());
}

// Clamping keeps right at or above left and bottom at or above top, so an inverted rectangle
// converts nothing. Depth 15 uses 2 bytes per pixel. False when the surface cannot be locked.
bool CScreen::Present(int left, int top, int right, int bottom) {
  uint8_t* surface = nullptr;
  int pitch = 0;
  if (!m_platform->LockSurface(&surface, &pitch)) return false;
  int bpp = m_desktopBits == 15 ? 2 : m_desktopBits / 8;
  left = std::clamp(left, 0, m_width);
  right = std::clamp(right, left, m_width);
  top = std::clamp(top, 0, m_height);
  bottom = std::clamp(bottom, top, m_height);
  ConvertFrame(m_frame.data() + static_cast<ptrdiff_t>(top) * m_width + left, m_width,
               surface + static_cast<ptrdiff_t>(top) * pitch + static_cast<ptrdiff_t>(left) * bpp, pitch,
               right - left, bottom - top, m_desktopBits, m_conv);
  m_platform->UnlockAndPresent(m_frame.data(), m_lastPalette);
  return true;
}

int CScreen::Draw() {
  if (m_suspended || Lock() < 0) return 0;
  DrawChildren();
  // When presenting is off or the frame is skipped, the buffer stays locked after the children
  // draw, and the next Lock simply returns 0.
  if (!m_present || Game().skipDrawing) return 1;
  Unlock();
  Present(0, 0, m_width, m_height);
  return 1;
}

int CScreen::DrawArea(int width, int height) {
  if (m_suspended || Lock() < 0) return 0;
  DrawChildren();
  if (!m_present || Game().skipDrawing) return 1;
  Unlock();
  // In fullscreen the requested size is ignored and the whole frame is presented.
  if (m_fullscreen) width = m_width, height = m_height;
  Present(0, 0, width, height);
  return 1;
}

int CScreen::DrawRect(int left, int top, int right, int bottom) {
  if (m_suspended || Lock() < 0) return 0;
  DrawChildren();
  if (!m_present || Game().skipDrawing) return 1;
  Unlock();
  Present(left, top, right, bottom);
  return 1;
}

// Presents the frame as it stands, without letting the child layers draw.
void CScreen::PresentOnly() {
  if (m_suspended || Lock() < 0) return;
  if (!m_present || Game().skipDrawing) return;
  Unlock();
  Present(0, 0, m_width, m_height);
}

}  // namespace kv
