// Synthetic fonts whose glyphs say which part, set and glyph they are, and a small
// canvas to read drawn pixels back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "client/gfx/FontWriter.h"
#include "client/gfx/TextFont.h"
#include "client/gfx/TextSystem.h"

namespace kv::testing {

// Part K (0 initial, 1 vowel, 2 final) of glyph G in set S: row 2K holds G in its left
// byte and S + 1 in the high bits of its right byte, so that nothing reaches the 4
// columns the next character overlaps.
inline void MarkPart(uint8_t* glyph, int part, int set, int index) {
  glyph[part * 4] = static_cast<uint8_t>(index);
  glyph[part * 4 + 1] = static_cast<uint8_t>((set + 1) << 4);
}

inline std::vector<uint8_t> MarkedHangulFontFile() {
  CHangulFont f;
  for (int s = 0; s < 8; ++s)
    for (int g = 0; g < 20; ++g) MarkPart(f.initial[s][g], 0, s, g);
  for (int s = 0; s < 4; ++s)
    for (int g = 0; g < 22; ++g) MarkPart(f.vowel[s][g], 1, s, g);
  for (int s = 0; s < 4; ++s)
    for (int g = 0; g < 28; ++g) MarkPart(f.final_[s][g], 2, s, g);
  return WriteHangulFont(f);
}

// Latin glyph C: its code in rows 0 and 1 (6 bits each, inside its 6-pixel advance),
// and a one-pixel dot at (1, 8) for shadow checks.
inline std::vector<uint8_t> MarkedLatinFontFile() {
  CLatinFont f;
  for (int c = 0; c < 256; ++c) {
    if (c == ' ') continue;  // blank, as in any real font
    f.glyph[c][0] = static_cast<uint8_t>((c >> 4) << 2);
    f.glyph[c][1] = static_cast<uint8_t>((c & 15) << 2);
    SetGlyphPixel(f.glyph[c], 1, 1, 8, true);
  }
  return WriteLatinFont(f);
}

inline void LoadMarkedFonts(CTextSystem& ts) {
  auto h = MarkedHangulFontFile();
  auto l = MarkedLatinFontFile();
  ts.LoadFontsFromMemory(h.data(), h.size(), l.data(), l.size());
}

struct Canvas {
  static constexpr uint8_t kPaper = 7;
  int w, h;
  std::vector<uint8_t> px;
  Canvas(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height, kPaper) {}
  uint8_t* data() { return px.data(); }
  uint8_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
  int Count(uint8_t colour) const {
    int n = 0;
    for (uint8_t p : px) n += p == colour;
    return n;
  }
  // The byte of row Y from X..X+7 where pixels of colour FG are set bits.
  uint8_t RowByte(int x, int y, uint8_t fg) const {
    uint8_t b = 0;
    for (int k = 0; k < 8; ++k)
      if (x + k < w && at(x + k, y) == fg) b |= static_cast<uint8_t>(0x80 >> k);
    return b;
  }
  // Bounding box of pixels of COLOUR; false when there are none.
  bool Bounds(uint8_t colour, int* x0, int* y0, int* x1, int* y1) const {
    bool any = false;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (at(x, y) == colour) {
          if (!any) *x0 = *x1 = x, *y0 = *y1 = y;
          any = true;
          *x0 = std::min(*x0, x), *x1 = std::max(*x1, x), *y0 = std::min(*y0, y), *y1 = std::max(*y1, y);
        }
    return any;
  }
};

// Reads a marked Hangul glyph drawn at (x, y) in colour FG.
inline CHangulParts ReadMarkedHangul(const Canvas& c, int x, int y, uint8_t fg) {
  CHangulParts p{};
  int* index[3] = {&p.initial, &p.vowel, &p.final_};
  int* set[3] = {&p.initialSet, &p.vowelSet, &p.finalSet};
  for (int k = 0; k < 3; ++k) {
    *index[k] = c.RowByte(x, y + 2 * k, fg);
    *set[k] = (c.RowByte(x + 8, y + 2 * k, fg) >> 4) - 1;
  }
  return p;
}

// The code of a marked Latin glyph drawn at (x, y) in colour FG.
inline int ReadMarkedLatin(const Canvas& c, int x, int y, uint8_t fg) {
  return (c.RowByte(x, y, fg) >> 2) << 4 | (c.RowByte(x, y + 1, fg) >> 2);
}

}  // namespace kv::testing
