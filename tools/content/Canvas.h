// An 8-bit picture to draw the pack's art into: palette indices, 255 transparent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/content/Content.h"

namespace kv {
class CTextSystem;
}

namespace kv::content {

constexpr uint8_t kKey = 255;

struct SPt {
  double x, y;
};

class CCanvas {
 public:
  CCanvas() = default;
  CCanvas(int w, int h, uint8_t fill = kKey) : width(w), height(h), px(size_t(w) * size_t(h), fill) {}

  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  void Put(int x, int y, uint8_t c) {
    if (Inside(x, y)) px[size_t(y) * size_t(width) + size_t(x)] = c;
  }
  uint8_t Get(int x, int y) const { return Inside(x, y) ? px[size_t(y) * size_t(width) + size_t(x)] : kKey; }

  void Clear(uint8_t c) { px.assign(px.size(), c); }
  void FillRect(int x, int y, int w, int h, uint8_t c);
  void FrameRect(int x, int y, int w, int h, uint8_t c);
  void FillEllipse(double cx, double cy, double rx, double ry, uint8_t c);
  // Lit from the upper left: the ramp's light end faces the light.
  void ShadeEllipse(double cx, double cy, double rx, double ry, const SRamp& ramp, double ambient = 0.25);
  // A cylinder-like bar from a to b of the given half width, shaded across.
  void ShadeBar(SPt a, SPt b, double halfWidth, const SRamp& ramp);
  void FillPolygon(const std::vector<SPt>& pts, uint8_t c);
  void Line(SPt a, SPt b, double thickness, uint8_t c);
  // The 64 x 32 cell diamond with its top-left bounding corner at (x, y).
  void FillDiamond(int x, int y, int w, int h, uint8_t c);
  static bool InDiamond(int dx, int dy, int w, int h);
  // Copies every pixel of SRC that is not the key.
  void Blit(const CCanvas& src, int x, int y, bool mirror = false);
  // Key pixels next to drawn ones (4-neighbourhood) become C.
  void Outline(uint8_t c);
  // Scaled copy (nearest pixel).
  CCanvas Scaled(int factor) const;
  // The smallest rectangle holding every drawn pixel; false when there is none.
  bool Bounds(int* x0, int* y0, int* x1, int* y1) const;

  int width = 0, height = 0;
  std::vector<uint8_t> px;
};

// Text through the client's own text system and the fonts the build made.
class CTextPainter {
 public:
  explicit CTextPainter(const CContent& c);
  ~CTextPainter();
  // TEXT is UTF-8; shadow as the client draws it (colour 114 at +1 and +2).
  void Draw(CCanvas& dst, int x, int y, const std::string& utf8, uint8_t colour, bool shadow = false);
  static int Width(const std::string& utf8);

 private:
  CTextSystem* m_text;
};

}  // namespace kv::content
