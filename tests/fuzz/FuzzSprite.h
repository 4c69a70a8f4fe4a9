// Shared by the sprite fuzz targets: whatever a loader accepted is drawn every way the
// game draws it, at positions cut by every edge of the screen.
#pragma once

#include <cstdint>
#include <vector>

#include "client/gfx/SpritesEx.h"
#include "common/Log.h"

namespace kv::fuzz {

// Turns logging off on the first call only, through a function-local static initializer; every
// later call does nothing.
inline void Quiet() {
  static const bool once = [] {
    LogSetLevel(LogLevel::Off);
    return true;
  }();
  (void)once;
}

// Buffers shared by every draw: an 800 by 600 screen, eight 65536-byte translucency tables filled
// with i * 131 >> 7 cut to a byte (for example, i = 100 gives 13100 >> 7 = 102), and a remap that
// reverses the palette index.
struct Tables {
  std::vector<uint8_t> screen = std::vector<uint8_t>(800 * 600);
  std::vector<uint8_t> trans = std::vector<uint8_t>(8 * 65536);
  uint8_t remap[256];
  Tables() {
    for (size_t i = 0; i < trans.size(); ++i) trans[i] = uint8_t(i * 131 >> 7);
    for (int i = 0; i < 256; ++i) remap[i] = uint8_t(255 - i);
  }
};

// Built once per process, so the tables are filled only on the first draw.
inline Tables& T() {
  static Tables t;
  return t;
}

inline void DrawFrame(const CSpriteFrame* f) {
  if (!f || !f->HasPicture()) return;
  Tables& t = T();
  const int w = RleWidth(f->picture.data()), h = RleHeight(f->picture.data());
  // The frame's top-left corner goes at the origin, half off the top-left corner, straddling x 800
  // and y 480, at the middle, wholly left of x 0, and at the last pixel 799, 479.
  const int at[][2] = {{0, 0}, {-w / 2, -h / 2}, {800 - w / 2, 480 - h / 2}, {400, 300}, {-w, 0}, {799, 479}};
  for (int i = 0; i < 6; ++i) {
    const int x = at[i][0], y = at[i][1];
    f->Draw(x, y, t.screen.data());
    f->DrawRemapped(x, y, t.screen.data(), t.remap);
    // Because i stays below 6, i % 8 is i and only the first six tables are used.
    f->DrawTranslucent(x, y, t.screen.data(), t.trans.data() + 65536 * (i % 8));
    f->DrawChecker(x, y, t.screen.data(), i);
    f->DrawSparse(x, y, t.screen.data(), i * 257);
    f->DrawAlpha(x, y, t.screen.data(), t.trans.data());
  }
}

// Draws all plain frames, then the extra frames that each derived set type carries, found by
// dynamic type.
inline void DrawSet(const CSpriteSet& s) {
  for (int i = 0; i < s.GetFrameCount(); ++i) DrawFrame(s.GetFrame(i));
  if (auto* e = dynamic_cast<const CEffectSet*>(&s))
    for (int i = 0; i < e->GetTransFrameCount(); ++i) DrawFrame(e->GetTransFrame(i));
  if (auto* a = dynamic_cast<const CAnimSet*>(&s)) {
    for (int n = 0; n < a->GetAnimCount(); ++n)
      for (int k = 0; k < a->GetStepCount(n); ++k) DrawFrame(s.GetFrame(a->GetStep(n, k)->frame));
    // The result is discarded; only the lookup runs.
    a->FindAnimation("WALK_0");
  }
  // Each grid cell is read with r % 3 as the first argument, and the results are discarded.
  if (auto* p = dynamic_cast<const CPlacedSet*>(&s))
    for (int r = 0; r < p->rows; ++r)
      for (int c = 0; c < p->columns; ++c) (void)p->GridAt(r % 3, c, r);
}

}  // namespace kv::fuzz
