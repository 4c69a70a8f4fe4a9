/*
 * Implements the clipped 8-bit drawing primitives and the shared screen target. Every primitive
 * first passes its rectangle through Clip, which cuts it to the inclusive clip rectangle and gives
 * the offset of the first visible source byte. Fills and copies then walk the target's rows by its
 * pitch and the source's rows by the source's own width. The free functions forward to one static
 * 800 x 600 target whose buffer SetDrawBuffer replaces.
 */
#include "client/gfx/DrawTarget.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kv {

void CDrawTarget::SetBuffer(uint8_t* buffer, int width, int height, int pitch) {
  // The comparison runs before the new size is stored, so the clip is reset only on a size change;
  // a new buffer of the same size keeps the caller's clip.
  bool resized = width != m_width || height != m_height;
  m_buffer = buffer;
  m_width = std::max(0, width);
  m_height = std::max(0, height);
  m_pitch = pitch;
  // With a zero size the clip becomes 0..-1, an empty rectangle that Clip always rejects.
  if (resized) SetClipRect(0, 0, m_width - 1, m_height - 1);
}

void CDrawTarget::SetClipRect(int left, int top, int right, int bottom) {
  // Only clamped to the buffer; a left beyond right is kept and makes every draw clip to nothing.
  m_left = std::max(0, left);
  m_top = std::max(0, top);
  m_right = std::min(m_width - 1, right);
  m_bottom = std::min(m_height - 1, bottom);
}

void CDrawTarget::GetClipRect(int* left, int* top, int* right, int* bottom) const {
  *left = m_left;
  *top = m_top;
  *right = m_right;
  *bottom = m_bottom;
}

bool CDrawTarget::Clip(int* x, int* y, int* w, int* h, int* srcOff) const {
  if (!m_buffer || *w <= 0 || *h <= 0) return false;
  // Computed in 64 bits so that x + w - 1 cannot overflow. Example: with a clip of 0..799, x = -10
  // and w = 30 give x0 = 0 and x1 = 19, a 20-wide draw.
  const int64_t x0 = std::max<int64_t>(*x, m_left), x1 = std::min<int64_t>(int64_t(*x) + *w - 1, m_right);
  const int64_t y0 = std::max<int64_t>(*y, m_top), y1 = std::min<int64_t>(int64_t(*y) + *h - 1, m_bottom);
  if (x0 > x1 || y0 > y1) return false;
  *srcOff = int((y0 - *y) * *w + (x0 - *x));
  *x = int(x0);
  *y = int(y0);
  *w = int(x1 - x0 + 1);
  *h = int(y1 - y0 + 1);
  return true;
}

void CDrawTarget::FillRect(int x, int y, int width, int height, uint8_t index) const {
  int off;
  if (!Clip(&x, &y, &width, &height, &off)) return;
  uint8_t* d = m_buffer + ptrdiff_t(y) * m_pitch + x;
  for (int r = 0; r < height; ++r, d += m_pitch) std::memset(d, index, size_t(width));
}

void CDrawTarget::BlitKeyed(int x, int y, int width, int height, const uint8_t* pixels) const {
  // Saved before Clip narrows width, because the source rows keep their full length.
  const int srcPitch = width;
  int off;
  if (!Clip(&x, &y, &width, &height, &off)) return;
  const uint8_t* s = pixels + off;
  uint8_t* d = m_buffer + ptrdiff_t(y) * m_pitch + x;
  // 255 is the transparent key: those source bytes leave the screen unchanged.
  for (int r = 0; r < height; ++r, d += m_pitch, s += srcPitch)
    for (int c = 0; c < width; ++c)
      if (s[c] != 255) d[c] = s[c];
}

void CDrawTarget::BlitOpaque(int x, int y, int width, int height, const uint8_t* pixels) const {
  const int srcPitch = width;
  int off;
  if (!Clip(&x, &y, &width, &height, &off)) return;
  const uint8_t* s = pixels + off;
  uint8_t* d = m_buffer + ptrdiff_t(y) * m_pitch + x;
  for (int r = 0; r < height; ++r, d += m_pitch, s += srcPitch) std::memcpy(d, s, size_t(width));
}

CDrawTarget& ScreenTarget() {
  // Starts with no buffer, so every draw is refused until SetDrawBuffer supplies one.
  static CDrawTarget target(nullptr, 800, 600, 800);
  return target;
}

void SetDrawBuffer(uint8_t* buffer) {
  CDrawTarget& t = ScreenTarget();
  // The size is the same each time, so a clip rectangle set by the caller survives buffer changes.
  t.SetBuffer(buffer, 800, 600, 800);
}

void SetClipRect(int left, int top, int right, int bottom) {
  ScreenTarget().SetClipRect(left, top, right, bottom);
}
void FillRect(int x, int y, int width, int height, uint8_t index) {
  ScreenTarget().FillRect(x, y, width, height, index);
}
void BlitKeyed(int x, int y, int width, int height, const uint8_t* pixels) {
  ScreenTarget().BlitKeyed(x, y, width, height, pixels);
}
void BlitOpaque(int x, int y, int width, int height, const uint8_t* pixels) {
  ScreenTarget().BlitOpaque(x, y, width, height, pixels);
}
void BlitKeyed8(int x, int y, const uint8_t* pixels) {
  ScreenTarget().BlitKeyed8(x, y, pixels);
}

}  // namespace kv
