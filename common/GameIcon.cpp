#include "common/GameIcon.h"

#include <algorithm>
#include <cmath>

namespace kv {
namespace {

struct SColour {
  float r, g, b, a;
};

struct SPoint {
  float x, y;
};

// Inside a convex polygon given counter-clockwise or clockwise.
bool Inside(const SPoint* p, int n, float x, float y) {
  bool pos = false, neg = false;
  for (int i = 0; i < n; ++i) {
    const SPoint& a = p[i];
    const SPoint& b = p[(i + 1) % n];
    float c = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    if (c > 0) pos = true;
    if (c < 0) neg = true;
  }
  return !(pos && neg);
}

// A faceted gem of small tiles: an octagon cut into a crown of facets around a
// square table, gold rim, on a transparent ground. Coordinates are in 0..1.
SColour Shade(float x, float y) {
  const float cx = 0.5f, cy = 0.5f;
  const float dx = x - cx, dy = y - cy;
  // Octagon rim (gold) and body.
  auto octagon = [&](float r, float* px) {
    const float k = 0.4142f * r;  // tan(22.5 deg)
    SPoint pts[8] = {{cx - k, cy - r}, {cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy + k},
                     {cx + k, cy + r}, {cx - k, cy + r}, {cx - r, cy + k}, {cx - r, cy - k}};
    (void)px;
    return Inside(pts, 8, x, y);
  };
  if (!octagon(0.47f, nullptr)) return {0, 0, 0, 0};
  if (!octagon(0.41f, nullptr)) {
    // The rim catches light from the top left.
    float l = 0.75f + 0.25f * (-(dx + dy) * 2.2f);
    return {0.93f * l, 0.72f * l, 0.25f * l, 1};
  }
  // The table: a square of four tesserae.
  const float t = 0.17f;
  if (std::fabs(dx) < t && std::fabs(dy) < t) {
    bool gap = std::fabs(dx) < 0.012f || std::fabs(dy) < 0.012f;
    if (gap) return {0.10f, 0.16f, 0.28f, 1};
    int q = (dx < 0 ? 0 : 1) + (dy < 0 ? 0 : 2);
    static const SColour kTable[4] = {
        {0.55f, 0.86f, 0.95f, 1}, {0.30f, 0.66f, 0.88f, 1}, {0.26f, 0.58f, 0.82f, 1}, {0.16f, 0.40f, 0.70f, 1}};
    return kTable[q];
  }
  // The crown: eight facets by angle, lighter toward the light.
  float angle = std::atan2(dy, dx);  // -pi..pi
  int facet = static_cast<int>(std::floor((angle + 3.14159265f) / (3.14159265f / 4))) & 7;
  // Thin dark seams between facets and around the table.
  float seamAngle = std::fmod(angle + 3.14159265f, 3.14159265f / 4);
  float dist = std::sqrt(dx * dx + dy * dy);
  if (seamAngle * dist < 0.008f || (std::fabs(dx) < t + 0.014f && std::fabs(dy) < t + 0.014f))
    return {0.10f, 0.16f, 0.28f, 1};
  static const float kLight[8] = {0.55f, 0.45f, 0.60f, 0.80f, 1.00f, 0.95f, 0.85f, 0.70f};
  float l = kLight[facet];
  return {0.12f + 0.30f * l, 0.30f + 0.45f * l, 0.55f + 0.40f * l, 1};
}

}  // namespace

std::vector<uint8_t> DrawGameIcon(int size) {
  std::vector<uint8_t> out(static_cast<size_t>(size) * static_cast<size_t>(size) * 4, 0);
  if (size <= 0) return out;
  const int kSub = 4;  // samples per pixel side: smooth edges at every size
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      float r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          SColour c = Shade((x + (sx + 0.5f) / kSub) / static_cast<float>(size),
                            (y + (sy + 0.5f) / kSub) / static_cast<float>(size));
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      uint8_t* px = &out[(static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)) * 4];
      if (a > 0) {
        px[0] = static_cast<uint8_t>(std::clamp(r / a, 0.0f, 1.0f) * 255 + 0.5f);
        px[1] = static_cast<uint8_t>(std::clamp(g / a, 0.0f, 1.0f) * 255 + 0.5f);
        px[2] = static_cast<uint8_t>(std::clamp(b / a, 0.0f, 1.0f) * 255 + 0.5f);
      }
      px[3] = static_cast<uint8_t>(a / (kSub * kSub) * 255 + 0.5f);
    }
  }
  return out;
}

}  // namespace kv
