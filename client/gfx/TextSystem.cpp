/*
 * Draws text into an 8-bit buffer from two bitmap fonts. Each character's 16-row bitmap is
 * expanded into a 16 x 16 work buffer of colour bytes, which is then blitted with the key colour
 * left unwritten. DrawText walks the bytes: a byte with the top bit set starts a two-byte pair
 * drawn by DrawHangul, from the composed Hangul font or a box glyph, and any other byte goes to
 * DrawLatin. The pen is 64-bit, so long texts cannot wrap it. The colour, background and shadow
 * set beforehand apply to every later glyph, and MeasureText steps through a text by the same
 * rules without drawing.
 */
#include "client/gfx/TextSystem.h"

#include <algorithm>
#include <vector>

#include "common/Log.h"
#include "common/ResFile.h"
#include "common/TextCode.h"

namespace kv {

namespace {

// Drawn for two-byte characters that are not Hangul: an outlined box in the glyph cell.
constexpr uint8_t kBoxGlyph[32] = {0,    0,    0,    0,    0x7F, 0xE0, 0x40, 0x20, 0x40, 0x20, 0x40,
                                   0x20, 0x40, 0x20, 0x40, 0x20, 0x40, 0x20, 0x40, 0x20, 0x40, 0x20,
                                   0x40, 0x20, 0x40, 0x20, 0x7F, 0xE0, 0,    0,    0,    0};

// The vector is sized to the entry's length and then cut to the bytes actually read, so a short
// read gives a shorter buffer. False only when the entry does not open, and OUT is then left
// untouched.
bool ReadEntry(const char* name, std::vector<uint8_t>* out) {
  CResFile file;
  if (!file.Open(name)) return false;
  out->resize(file.GetLength());
  out->resize(file.Read(out->data(), out->size()));
  return true;
}

}  // namespace

CTextSystem::CTextSystem() {
  SetSize(800, 600);
}

// Both fonts are attempted even when the first fails. A missing entry leaves an empty vector, so
// its loader sees size 0. The warning tells "is missing" (the entry did not open) from "is short"
// (it opened but the loader still refused it). Either failure makes the result -1.
int CTextSystem::LoadFonts(const char* hangulName, const char* latinName) {
  std::vector<uint8_t> hangul, latin;
  bool hangulFound = ReadEntry(hangulName, &hangul);
  bool latinFound = ReadEntry(latinName, &latin);
  int rc = 0;
  if (LoadHangulFont(&m_hangulFont, hangul.data(), hangul.size()) != 0) {
    KV_WARN("font %s %s: Hangul text will be incomplete", hangulName,
            hangulFound ? "is short" : "is missing");
    rc = -1;
  }
  if (LoadLatinFont(&m_latinFont, latin.data(), latin.size()) != 0) {
    KV_WARN("font %s %s: Latin text will be incomplete", latinName, latinFound ? "is short" : "is missing");
    rc = -1;
  }
  return rc;
}

int CTextSystem::LoadFontsFromMemory(const uint8_t* hangul, size_t hangulSize, const uint8_t* latin,
                                     size_t latinSize) {
  // A null pointer goes on with size 0, so a loader is never handed a size without a buffer. Both
  // loaders run whatever the first one returns.
  int a = LoadHangulFont(&m_hangulFont, hangul, hangul ? hangulSize : 0);
  int b = LoadLatinFont(&m_latinFont, latin, latin ? latinSize : 0);
  return a == 0 && b == 0 ? 0 : -1;
}

void CTextSystem::SetTarget(uint8_t* buffer, int width, int height, int pitch) {
  // A negative size, or a pitch narrower than the width, would make rows invalid or overlapping,
  // so the target gets no buffer instead.
  if (width < 0 || height < 0 || (pitch && pitch < width)) buffer = nullptr;
  m_target.SetBuffer(buffer, width, height, pitch ? pitch : width);
  m_target.SetClipRect(0, 0, width - 1, height - 1);
}

void CTextSystem::SetClip(int left, int top, int right, int bottom) {
  m_target.SetClipRect(left, top, right, bottom);
}

void CTextSystem::SetColour(int text, int background) {
  m_colour = static_cast<uint8_t>(text);
  m_background = static_cast<uint8_t>(background);
}

void CTextSystem::FillRect(int x, int y, int width, int height, uint8_t colour) {
  if (colour != kKey) m_target.FillRect(x, y, width, height, colour);
}

// Writes 16 rows of bytesPerRow x 8 pixels one after another into m_work, with the most
// significant bit leftmost. Two bytes per row fill all 256 bytes; one byte fills the first 128,
// which BlitWork reads as a 16 x 8 block because it is given the same width.
void CTextSystem::Expand(const uint8_t* bits, int bytesPerRow, uint8_t fg, uint8_t bg) {
  uint8_t* d = m_work;
  for (int r = 0; r < 16; ++r) {
    for (int b = 0; b < bytesPerRow; ++b) {
      const uint8_t byte = bits[r * bytesPerRow + b];
      for (int k = 0; k < 8; ++k) *d++ = (byte & (0x80 >> k)) ? fg : bg;
    }
  }
}

void CTextSystem::BlitWork(int64_t x, int64_t y, int width) {
  // Far outside any buffer: nothing to draw, and no int overflow in the clipper.
  if (x < -16 || y < -16 || x > m_target.Width() || y > m_target.Height()) return;
  m_target.BlitKeyed(static_cast<int>(x), static_cast<int>(y), width, 16, m_work);
}

void CTextSystem::DrawGlyph(int64_t x, int64_t y, const uint8_t* bits, int bytesPerRow) {
  const int width = bytesPerRow * 8;
  // With shadow on, the glyph is blitted twice in the shadow colour over the background, at +1 and
  // +2 pixels. It is then re-expanded in the text colour over the key, so the top pass sets only
  // the glyph's own pixels and leaves the shadow visible around them. Example: a glyph at (10, 20)
  // puts shadows at (11, 21) and (12, 22), then the text at (10, 20).
  if (m_shadow) {
    Expand(bits, bytesPerRow, kShadowColour, m_background);
    BlitWork(x + 1, y + 1, width);
    BlitWork(x + 2, y + 2, width);
    Expand(bits, bytesPerRow, m_colour, kKey);
  } else {
    Expand(bits, bytesPerRow, m_colour, m_background);
  }
  BlitWork(x, y, width);
}

void CTextSystem::DrawHangul(int x, int y, uint8_t high, uint8_t low, int convert) {
  // The pair becomes a 16-bit code with the lead byte high. A code of 0 after either branch draws
  // the box glyph.
  uint16_t code = static_cast<uint16_t>(high << 8 | low);
  if (convert) {
    // Past the 2,350 syllables of the table: the extended syllables and the jamo row
    // compose as well; other symbols and hanja have no glyphs.
    code = Cp949ToJohab(high, low);
  } else if (high < 0x84 || high > 0xD3) {
    code = 0;  // johab symbols and hanja
  }
  uint8_t glyph[32];
  if (code)
    ComposeHangul(m_hangulFont, code, glyph);
  else
    std::copy(std::begin(kBoxGlyph), std::end(kBoxGlyph), glyph);
  DrawGlyph(x, y, glyph, 2);
}

void CTextSystem::DrawLatin(int x, int y, uint8_t code) {
  // A space over a transparent background would write only key pixels, so it is skipped. Over an
  // opaque background it still paints its cell.
  if (code == ' ' && m_background == kKey) return;
  DrawGlyph(x, y, m_latinFont.glyph[code], 1);
}

// CR and LF act separately: CR only moves down and LF only returns to the start x, so a CR LF pair
// starts a new line. TAB sets the pen to column 96 whatever x was. A glyph is drawn only while the
// pen fits in int, but the pen always advances, so the rest of the text keeps its place.
void CTextSystem::DrawText(int x, int y, const char* text, int convert) {
  if (!text) return;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  int64_t cx = x, cy = y;
  while (*p) {
    const uint8_t c = *p;
    if (c == 13) {
      cy += kLineHeight;
      ++p;
    } else if (c == 10) {
      cx = x;
      ++p;
    } else if (c == 9) {
      cx = kTabColumn;
      ++p;
    } else if (c & 0x80) {
      if (!p[1]) break;  // a lead byte cut off from its second byte draws nothing
      if (cx >= INT32_MIN && cx <= INT32_MAX && cy >= INT32_MIN && cy <= INT32_MAX)
        DrawHangul(static_cast<int>(cx), static_cast<int>(cy), c, p[1], convert);
      // Both bytes are consumed. Example: 'A' and then one Hangul pair, starting from x 0, leave
      // the pen at 18.
      cx += kHangulAdvance;
      p += 2;
    } else {
      if (cx >= INT32_MIN && cx <= INT32_MAX && cy >= INT32_MIN && cy <= INT32_MAX)
        DrawLatin(static_cast<int>(cx), static_cast<int>(cy), c);
      cx += kLatinAdvance;
      ++p;
    }
  }
}

// The previous colours are put back so that later DrawText calls are unaffected. The shadow
// setting is left as it was.
void CTextSystem::DrawTextColour(int x, int y, const char* text, int colour, int background, int convert) {
  const uint8_t savedColour = m_colour, savedBackground = m_background;
  SetColour(colour, background);
  DrawText(x, y, text, convert);
  m_colour = savedColour;
  m_background = savedBackground;
}

// Width is the furthest pen x reached on any line: "ab" LF "c" measures 12, not 6. Height is the
// number of CRs plus one line, so an empty or null text measures 0 x 16. A tab counts as reaching
// x 96 even with nothing after it.
void CTextSystem::MeasureText(const char* text, int* width, int* height) {
  int64_t x = 0, y = 0, right = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text ? text : "");
  while (*p) {
    const uint8_t c = *p;
    if (c == 13) {
      y += kLineHeight;
      ++p;
      continue;
    }
    if (c == 10) {
      x = 0;
    } else if (c == 9) {
      x = kTabColumn;
    } else if (c & 0x80) {
      // A lead byte without its second byte ends the measurement, as it ends drawing. This ++p and
      // the shared one below step over the pair.
      if (!p[1]) break;
      x += kHangulAdvance;
      ++p;
    } else {
      x += kLatinAdvance;
    }
    right = std::max(right, x);
    ++p;
  }
  *width = static_cast<int>(std::min<int64_t>(right, INT32_MAX));
  *height = static_cast<int>(std::min<int64_t>(y + kLineHeight, INT32_MAX));
}

}  // namespace kv
