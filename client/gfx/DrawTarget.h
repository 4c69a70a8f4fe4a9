// The 8-bit drawing target with its clip rectangle and the raw-picture primitives.
//
// Raw pictures are width x height bytes row after row, with no header; 255 is the
// transparent key of the keyed copies.
#pragma once

#include <cstdint>

namespace kv {

class CDrawTarget {
 public:
  CDrawTarget() = default;
  CDrawTarget(uint8_t* buffer, int width, int height, int pitch) { SetBuffer(buffer, width, height, pitch); }

  // The clip rectangle is reset to the whole buffer when its size changes.
  void SetBuffer(uint8_t* buffer, int width, int height, int pitch);
  uint8_t* Buffer() const { return m_buffer; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int Pitch() const { return m_pitch; }

  // All four edges inclusive; kept inside the buffer.
  void SetClipRect(int left, int top, int right, int bottom);
  void GetClipRect(int* left, int* top, int* right, int* bottom) const;

  void FillRect(int x, int y, int width, int height, uint8_t index) const;
  void BlitKeyed(int x, int y, int width, int height, const uint8_t* pixels) const;
  void BlitOpaque(int x, int y, int width, int height, const uint8_t* pixels) const;
  void BlitKeyed8(int x, int y, const uint8_t* pixels) const { BlitKeyed(x, y, 8, 8, pixels); }

 private:
  // Cuts the rectangle to the clip; false when nothing is left. srcOff is the offset of
  // the first visible source byte.
  bool Clip(int* x, int* y, int* w, int* h, int* srcOff) const;

  uint8_t* m_buffer = nullptr;
  int m_width = 0, m_height = 0, m_pitch = 0;
  int m_left = 0, m_top = 0, m_right = -1, m_bottom = -1;
};

// The screen's target (800 x 600, pitch 800); the view points it at the screen's buffer
// each frame.
CDrawTarget& ScreenTarget();
void SetDrawBuffer(uint8_t* buffer);

void SetClipRect(int left, int top, int right, int bottom);
void FillRect(int x, int y, int width, int height, uint8_t index);
void BlitKeyed(int x, int y, int width, int height, const uint8_t* pixels);
void BlitOpaque(int x, int y, int width, int height, const uint8_t* pixels);
void BlitKeyed8(int x, int y, const uint8_t* pixels);

}  // namespace kv
