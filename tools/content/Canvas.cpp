/*
 * Draws into 8-bit canvases of palette indices in which 255 is transparent, and every write
 * through Put is clipped to the canvas bounds. The shaded shapes compute a brightness between 0
 * and 1 per pixel and turn it into a colour through an SRamp, so the palette's ramps fix the look.
 * Round shapes test pixel centres (x + 0.5, y + 0.5) against their equations. CTextPainter draws
 * UTF-8 text through the client's text system, converting it to Johab first, and needs the fonts
 * the content build made.
 */
#include "tools/content/Canvas.h"

#include <algorithm>
#include <cmath>

#include "client/gfx/TextSystem.h"
#include "common/TextCode.h"

namespace kv::content {

// Clipped to the canvas first, so a zero or negative width or height draws nothing.
void CCanvas::FillRect(int x, int y, int w, int h, uint8_t c) {
  for (int j = std::max(0, y); j < std::min(height, y + h); ++j)
    for (int i = std::max(0, x); i < std::min(width, x + w); ++i)
      px[size_t(j) * size_t(width) + size_t(i)] = c;
}

// A one-pixel border made of four clipped fills; for a width or height of 1 the edges overlap
// harmlessly.
void CCanvas::FrameRect(int x, int y, int w, int h, uint8_t c) {
  FillRect(x, y, w, 1, c);
  FillRect(x, y + h - 1, w, 1, c);
  FillRect(x, y, 1, h, c);
  FillRect(x + w - 1, y, 1, h, c);
}

void CCanvas::FillEllipse(double cx, double cy, double rx, double ry, uint8_t c) {
  if (rx <= 0 || ry <= 0) return;
  for (int y = int(std::floor(cy - ry)); y <= int(std::ceil(cy + ry)); ++y)
    for (int x = int(std::floor(cx - rx)); x <= int(std::ceil(cx + rx)); ++x) {
      const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
      if (dx * dx + dy * dy <= 1.0) Put(x, y, c);
    }
}

void CCanvas::ShadeEllipse(double cx, double cy, double rx, double ry, const SRamp& ramp, double ambient) {
  if (rx <= 0 || ry <= 0) return;
  const double lx = -0.45, ly = -0.55, lz = 0.70;
  for (int y = int(std::floor(cy - ry)); y <= int(std::ceil(cy + ry)); ++y)
    for (int x = int(std::floor(cx - rx)); x <= int(std::ceil(cx + rx)); ++x) {
      const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
      const double d2 = dx * dx + dy * dy;
      if (d2 > 1.0) continue;
      const double dz = std::sqrt(1.0 - d2);
      const double lit = std::max(0.0, dx * lx + dy * ly + dz * lz);
      Put(x, y, uint8_t(ramp.At(ambient + (1 - ambient) * lit)));
    }
}

// Each pixel centre is measured to the segment through its projection clamped to [0, len], so the
// bar ends in round caps; a zero-length bar falls back to a shaded circle.
void CCanvas::ShadeBar(SPt a, SPt b, double hw, const SRamp& ramp) {
  const double vx = b.x - a.x, vy = b.y - a.y;
  const double len = std::sqrt(vx * vx + vy * vy);
  if (len < 1e-6) {
    ShadeEllipse(a.x, a.y, hw, hw, ramp);
    return;
  }
  const double ux = vx / len, uy = vy / len;
  const double x0 = std::min(a.x, b.x) - hw - 1, x1 = std::max(a.x, b.x) + hw + 1;
  const double y0 = std::min(a.y, b.y) - hw - 1, y1 = std::max(a.y, b.y) + hw + 1;
  for (int y = int(std::floor(y0)); y <= int(std::ceil(y1)); ++y)
    for (int x = int(std::floor(x0)); x <= int(std::ceil(x1)); ++x) {
      const double px_ = x + 0.5 - a.x, py_ = y + 0.5 - a.y;
      double t = px_ * ux + py_ * uy;
      t = std::clamp(t, 0.0, len);
      const double ex = px_ - t * ux, ey = py_ - t * uy;
      const double d = std::sqrt(ex * ex + ey * ey);
      if (d > hw) continue;
      // Across the bar: -1 at one edge, 1 at the other; the light comes from the left.
      const double s = (ex * -uy + ey * ux) / hw;
      // Flipping s when uy > 0 makes the left-facing side the lighter one whenever a and b differ
      // in y.
      const double side = (-uy < 0 ? -s : s);
      // On the axis lit is 0.55; at the lit edge 0.55 + 0.45 − 0.25 = 0.85, at the far edge −0.15,
      // which the ramp clamps to its dark end.
      const double lit = 0.55 - 0.45 * side - 0.25 * (d / hw) * (d / hw);
      Put(x, y, uint8_t(ramp.At(lit)));
    }
}

// Scanline fill sampled at row centres with the even-odd rule; fewer than three points draw
// nothing.
void CCanvas::FillPolygon(const std::vector<SPt>& pts, uint8_t c) {
  if (pts.size() < 3) return;
  double ymin = pts[0].y, ymax = pts[0].y;
  for (const SPt& p : pts) {
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
  }
  std::vector<double> xs;
  for (int y = int(std::floor(ymin)); y <= int(std::ceil(ymax)); ++y) {
    const double sy = y + 0.5;
    xs.clear();
    for (size_t i = 0; i < pts.size(); ++i) {
      const SPt& a = pts[i];
      const SPt& b = pts[(i + 1) % pts.size()];
      // The half-open test counts a vertex shared by two edges once and skips horizontal edges, so
      // the division never has a zero denominator.
      if ((a.y <= sy && b.y > sy) || (b.y <= sy && a.y > sy))
        xs.push_back(a.x + (sy - a.y) * (b.x - a.x) / (b.y - a.y));
    }
    std::sort(xs.begin(), xs.end());
    for (size_t i = 0; i + 1 < xs.size(); i += 2)
      for (int x = int(std::ceil(xs[i] - 0.5)); x <= int(std::floor(xs[i + 1] - 0.5)); ++x) Put(x, y, c);
  }
}

// Stamps at half-pixel spacing along the longer axis: from (0,0) to (10,3) steps is 20. A
// thickness up to 1 puts single pixels; anything thicker stamps discs of radius thickness / 2.
void CCanvas::Line(SPt a, SPt b, double t, uint8_t c) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const int steps = std::max(1, int(std::ceil(std::max(std::fabs(dx), std::fabs(dy)) * 2)));
  const double r = t / 2;
  for (int i = 0; i <= steps; ++i) {
    const double x = a.x + dx * i / steps, y = a.y + dy * i / steps;
    if (r <= 0.5)
      Put(int(std::floor(x)), int(std::floor(y)), c);
    else
      FillEllipse(x, y, r, r, c);
  }
}

// For a 64 × 32 cell the pixel (0, 15) gives fx = 31.5 / 32 and fy = 0.5 / 16, a sum just over 1,
// so it lies outside; (1, 15) gives 30.5 / 32 + 0.5 / 16 = 0.984 and lies inside.
bool CCanvas::InDiamond(int dx, int dy, int w, int h) {
  // Pixel centres inside |x - w/2| / (w/2) + |y - h/2| / (h/2) <= 1.
  const double fx = std::fabs(dx + 0.5 - w / 2.0) / (w / 2.0);
  const double fy = std::fabs(dy + 0.5 - h / 2.0) / (h / 2.0);
  return fx + fy <= 1.0;
}

void CCanvas::FillDiamond(int x, int y, int w, int h, uint8_t c) {
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      if (InDiamond(i, j, w, h)) Put(x + i, y + j, c);
}

// Mirroring flips columns within the source width; key pixels are skipped and the rest are clipped
// to this canvas.
void CCanvas::Blit(const CCanvas& s, int x, int y, bool mirror) {
  for (int j = 0; j < s.height; ++j)
    for (int i = 0; i < s.width; ++i) {
      const uint8_t c = s.px[size_t(j) * size_t(s.width) + size_t(i)];
      if (c != kKey) Put(x + (mirror ? s.width - 1 - i : i), y + j, c);
    }
}

// Works on a copy so that freshly set outline pixels do not spread further in the same pass;
// neighbours already in colour C do not count, so a second call does not thicken the outline, and
// pixels off the canvas read as the key.
void CCanvas::Outline(uint8_t c) {
  std::vector<uint8_t> out = px;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (Get(x, y) != kKey) continue;
      const bool near =
          (Get(x - 1, y) != kKey && Get(x - 1, y) != c) || (Get(x + 1, y) != kKey && Get(x + 1, y) != c) ||
          (Get(x, y - 1) != kKey && Get(x, y - 1) != c) || (Get(x, y + 1) != kKey && Get(x, y + 1) != c);
      if (near) out[size_t(y) * size_t(width) + size_t(x)] = c;
    }
  px.swap(out);
}

// Each source pixel becomes a factor × factor block, since each target pixel reads the source at
// (x / f, y / f).
CCanvas CCanvas::Scaled(int f) const {
  CCanvas o(width * f, height * f);
  for (int y = 0; y < o.height; ++y)
    for (int x = 0; x < o.width; ++x) o.px[size_t(y) * size_t(o.width) + size_t(x)] = Get(x / f, y / f);
  return o;
}

// The corners are inclusive; with nothing drawn they stay at (width, height, -1, -1).
bool CCanvas::Bounds(int* x0, int* y0, int* x1, int* y1) const {
  *x0 = width;
  *y0 = height;
  *x1 = -1;
  *y1 = -1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (px[size_t(y) * size_t(width) + size_t(x)] != kKey) {
        *x0 = std::min(*x0, x);
        *y0 = std::min(*y0, y);
        *x1 = std::max(*x1, x);
        *y1 = std::max(*y1, y);
      }
  return *x1 >= 0;
}

// Refuses to run before the fonts are built; the built Latin and Hangul fonts are copied into a
// text system this painter owns and deletes.
CTextPainter::CTextPainter(const CContent& c) : m_text(new CTextSystem()) {
  if (!c.fontsReady) throw CContentError("text drawn before the fonts were built");
  m_text->LatinFont() = c.latin;
  m_text->HangulFont() = c.hangul;
}

CTextPainter::~CTextPainter() {
  delete m_text;
}

// The target is set again on every call, so one painter can draw into different canvases; the key
// is passed as the background colour.
void CTextPainter::Draw(CCanvas& dst, int x, int y, const std::string& utf8, uint8_t colour, bool shadow) {
  const std::string johab = Utf8ToJohab(utf8);
  m_text->SetTarget(dst.px.data(), dst.width, dst.height);
  m_text->SetShadow(shadow);
  m_text->DrawTextColour(x, y, johab.c_str(), colour, kKey, 0);
}

// Measures without any canvas or painter; the height is discarded.
int CTextPainter::Width(const std::string& utf8) {
  int w = 0, h = 0;
  CTextSystem::MeasureText(Utf8ToJohab(utf8).c_str(), &w, &h);
  return w;
}

}  // namespace kv::content
