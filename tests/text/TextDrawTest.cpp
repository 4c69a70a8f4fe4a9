/*
 * Tests for drawing text: composing Hangul syllables from glyph parts, control characters and
 * advances, space backgrounds, shadows, clipping, and writing fonts and loading them back from a
 * pack. The fixture loads marked fonts from TextFixture, so drawn pixels can be read back as glyph
 * identities with ReadMarkedHangul and ReadMarkedLatin. SetTarget must come before drawing, and a
 * new target resets the clip.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/gfx/FontWriter.h"
#include "client/gfx/TextSystem.h"
#include "common/PackWriter.h"
#include "common/ResFile.h"
#include "common/TextCode.h"
#include "tests/text/TextFixture.h"

namespace kv {
namespace {

using testing::Canvas;

// Each test gets a fresh text system on a 200x80 canvas. Background 255 draws no background
// pixels, as SpaceOnEachBackground shows, so only strokes in colour 15 land.
struct DrawTest : ::testing::Test {
  CTextSystem ts;
  Canvas canvas{200, 80};
  void SetUp() override {
    testing::LoadMarkedFonts(ts);
    ts.SetTarget(canvas.data(), canvas.w, canvas.h);
    ts.SetShadow(false);
    ts.SetColour(15, 255);
  }
};

TEST(HangulParts, GlyphIndicesFollowTheJamoOfEverySyllable) {
  // Glyph indices count the jamo in their Unicode order from 1 (0 being the fill).
  for (char32_t u = 0xAC00; u <= 0xD7A3; ++u) {
    // s is the syllable's offset from U+AC00; 588 is 21 vowels times 28 finals, and final 0 means
    // none. For 각 (U+AC01), s is 1, which gives initial 1, vowel 1 and final 1.
    const int s = static_cast<int>(u - 0xAC00);
    CHangulParts p = HangulParts(UnicodeToJohabHangul(u));
    ASSERT_EQ(p.initial, s / 588 + 1);
    ASSERT_EQ(p.vowel, (s % 588) / 28 + 1);
    ASSERT_EQ(p.final_, s % 28);
  }
}

// Each case is drawn twice: as johab bytes with convert 0 and as code page 949 bytes with convert
// 1. Both must select the same glyphs and sets.
TEST_F(DrawTest, ComposesFromTheSelectedSets) {
  struct Case {
    const char* utf8;
    CHangulParts parts;  // initial, vowel, final, their sets (final set unread when no final)
  } cases[] = {
      {"가", {1, 1, 0, 0, 0, -1}},    //
      {"각", {1, 1, 1, 5, 2, 0}},     //
      {"의", {12, 20, 0, 3, 1, -1}},  // ㅇ ㅢ
      {"흙", {19, 19, 9, 6, 3, 3}},   // ㅎ ㅡ ㄺ
      {"봐", {8, 10, 0, 3, 1, -1}},   // ㅂ ㅘ
      {"꽝", {2, 10, 21, 7, 3, 0}},   // ㄲ ㅘ ㅇ
  };
  for (const auto& c : cases) {
    for (int convert = 0; convert <= 1; ++convert) {
      // The canvas is cleared before each pass so strokes from the previous syllable cannot be
      // read as part of this one.
      std::fill(canvas.px.begin(), canvas.px.end(), Canvas::kPaper);
      std::string text = convert ? Utf8ToCp949(c.utf8) : Utf8ToJohab(c.utf8);
      ts.DrawText(10, 10, text.c_str(), convert);
      CHangulParts got = testing::ReadMarkedHangul(canvas, 10, 10, 15);
      EXPECT_EQ(got.initial, c.parts.initial) << c.utf8;
      EXPECT_EQ(got.vowel, c.parts.vowel) << c.utf8;
      EXPECT_EQ(got.final_, c.parts.final_) << c.utf8;
      EXPECT_EQ(got.initialSet, c.parts.initialSet) << c.utf8;
      EXPECT_EQ(got.vowelSet, c.parts.vowelSet) << c.utf8;
      // The final's set is checked only when the syllable has a final; the -1 in the cases is
      // never compared.
      if (c.parts.final_) EXPECT_EQ(got.finalSet, c.parts.finalSet) << c.utf8;
    }
  }
}

TEST_F(DrawTest, ConvertedTextDrawsLikeJohab) {
  // Extended syllables and jamo of code page 949 compose like their johab codes.
  for (const char* utf8 : {"똠", "햏", "ㅋ", "ㅘ", "ㄳ"}) {
    Canvas a(200, 80), b(200, 80);
    ts.SetTarget(a.data(), a.w, a.h);
    ts.DrawText(0, 0, Utf8ToCp949(utf8).c_str(), 1);
    ts.SetTarget(b.data(), b.w, b.h);
    ts.DrawText(0, 0, Utf8ToJohab(utf8).c_str(), 0);
    EXPECT_EQ(a.px, b.px) << utf8;
    // Without this check, two empty canvases would pass the equality test above.
    EXPECT_GT(a.Count(15), 0) << utf8;
  }
}

// The box starts at (+1,+2) from the text position and is 10 wide and 12 tall: drawn at (20,20) it
// spans x 21..30 and y 22..33.
TEST_F(DrawTest, SymbolsWithoutGlyphsDrawABox) {
  for (int convert = 0; convert <= 1; ++convert) {
    std::fill(canvas.px.begin(), canvas.px.end(), Canvas::kPaper);
    std::string star = convert ? Utf8ToCp949("★") : Utf8ToJohab("★");
    ts.DrawText(20, 20, star.c_str(), convert);
    int x0, y0, x1, y1;
    ASSERT_TRUE(canvas.Bounds(15, &x0, &y0, &x1, &y1));
    EXPECT_EQ(x0, 21);
    EXPECT_EQ(x1, 30);
    EXPECT_EQ(y0, 22);
    EXPECT_EQ(y1, 33);
    EXPECT_EQ(canvas.at(25, 27), Canvas::kPaper);  // hollow
  }
}

// The expected positions show a Latin advance of 6, a Hangul advance of 12 and a line height of
// 16. '\r' goes down a line in the same column, and '\n' returns to the starting x on the same
// line, so C overdraws A. Code -1 reads as Hangul initial 1; 0x8861 is 가.
TEST_F(DrawTest, ControlCharactersAndAdvances) {
  struct Glyph {
    int code, x, y;  // code < 0: a marked Hangul glyph with that initial index
  };
  struct Case {
    const char* text;
    int x, y;
    std::vector<Glyph> glyphs;
  } cases[] = {
      {"ab", 10, 5, {{'a', 10, 5}, {'b', 16, 5}}},
      {"A\r\nB", 10, 5, {{'A', 10, 5}, {'B', 10, 21}}},
      {"A\rB", 10, 5, {{'A', 10, 5}, {'B', 16, 21}}},   // down a line, same column
      {"AB\nC", 10, 5, {{'C', 10, 5}, {'B', 16, 5}}},   // back to the start, same line
      {"a\tb", 150, 5, {{'a', 150, 5}, {'b', 96, 5}}},  // tab is an absolute column
      {"a\x88\x61z", 10, 5, {{'a', 10, 5}, {-1, 16, 5}, {'z', 28, 5}}},
  };
  for (const auto& c : cases) {
    std::fill(canvas.px.begin(), canvas.px.end(), Canvas::kPaper);
    ts.DrawText(c.x, c.y, c.text, 0);
    for (const Glyph& g : c.glyphs) {
      if (g.code >= 0)
        EXPECT_EQ(testing::ReadMarkedLatin(canvas, g.x, g.y, 15), g.code) << c.text;
      else
        EXPECT_EQ(testing::ReadMarkedHangul(canvas, g.x, g.y, 15).initial, -g.code) << c.text;
    }
  }
}

// The fixture's canvas gets "ab" and the other canvas gets "ab" plus a lone lead byte, so equal
// pixels mean the trailing byte drew nothing.
TEST_F(DrawTest, LoneLeadByteAtTheEndDrawsNothing) {
  Canvas expected(200, 80);
  ts.DrawText(10, 10, "ab", 1);
  ts.SetTarget(expected.data(), expected.w, expected.h);
  ts.DrawText(10, 10, "ab\xB0", 1);
  EXPECT_EQ(canvas.px, expected.px);
}

TEST_F(DrawTest, SpaceOnEachBackground) {
  struct Case {
    int background;
    bool shadow;
    // Worked value: two 8x16 blocks offset by one pixel overlap in 7x15, so 256 - 105 = 151
    // distinct pixels.
    int zeros;  // pixels of colour 0 drawn
  } cases[] = {
      {255, false, 0},
      {255, true, 0},
      {0, false, 8 * 16},
      {0, true, 2 * 8 * 16 - 7 * 15},  // two blocks at +1 and +2, overlapping
  };
  for (const auto& c : cases) {
    std::fill(canvas.px.begin(), canvas.px.end(), Canvas::kPaper);
    ts.SetColour(15, c.background);
    ts.SetShadow(c.shadow);
    ts.DrawText(10, 10, " ", 0);
    EXPECT_EQ(canvas.Count(0), c.zeros) << c.background << " " << c.shadow;
    // Only paper and colour 0 may appear, so a space never draws foreground 15.
    EXPECT_EQ(canvas.Count(Canvas::kPaper) + canvas.Count(0), canvas.w * canvas.h);
    if (c.zeros) {
      int x0, y0, x1, y1;
      ASSERT_TRUE(canvas.Bounds(0, &x0, &y0, &x1, &y1));
      // With shadow, nothing is drawn at the unshifted position: the blocks start at +1 and end at
      // +2 beyond the 8x16 cell.
      EXPECT_EQ(x0, c.shadow ? 11 : 10);
      EXPECT_EQ(y0, c.shadow ? 11 : 10);
      EXPECT_EQ(x1, c.shadow ? 19 : 17);
      EXPECT_EQ(y1, c.shadow ? 27 : 25);
    }
  }
}

TEST_F(DrawTest, ShadowFallsOneAndTwoPixelsDownRight) {
  const char* texts[] = {"Wa", "\x88\x62", "x\x8C\x65y"};
  for (const char* text : texts) {
    Canvas plain(200, 80);
    ts.SetTarget(plain.data(), plain.w, plain.h);
    ts.SetShadow(false);
    ts.DrawText(20, 20, text, 0);
    std::fill(canvas.px.begin(), canvas.px.end(), Canvas::kPaper);
    ts.SetTarget(canvas.data(), canvas.w, canvas.h);
    ts.SetShadow(true);
    ts.DrawText(20, 20, text, 0);
    for (int y = 0; y < canvas.h; ++y) {
      for (int x = 0; x < canvas.w; ++x) {
        const bool stroke = plain.at(x, y) == 15;
        const bool shadowed = (x >= 1 && y >= 1 && plain.at(x - 1, y - 1) == 15) ||
                              (x >= 2 && y >= 2 && plain.at(x - 2, y - 2) == 15);
        // A stroke pixel wins over shadow, so the shadow shows only where the plain drawing left
        // paper.
        const uint8_t expected = stroke ? 15 : shadowed ? CTextSystem::kShadowColour : Canvas::kPaper;
        ASSERT_EQ(canvas.at(x, y), expected) << text << " at " << x << "," << y;
      }
    }
  }
}

TEST_F(DrawTest, KeyColourIsNeverWritten) {
  // Text colour 255 is the key colour, so nothing at all is drawn.
  ts.SetColour(255, 255);
  ts.DrawText(10, 10, "ab\x88\x61", 0);
  EXPECT_EQ(canvas.Count(Canvas::kPaper), canvas.w * canvas.h);
  // Explicit colours last for one call only.
  ts.DrawTextColour(10, 10, "a", 3, 255, 0);
  EXPECT_GT(canvas.Count(3), 0);
  // After DrawTextColour, the colour set earlier is back in effect.
  EXPECT_EQ(ts.TextColour(), 255);
}

TEST_F(DrawTest, ClipAndBufferEdges) {
  ts.SetColour(15, 0);
  // The bounds checked below show that the clip is inclusive on both ends, x 12..20 and y 12..18.
  // Background 0 fills whole cells, so every clipped pixel shows.
  ts.SetClip(12, 12, 20, 18);
  ts.DrawText(5, 5, "\x88\x61W", 0);
  int x0, y0, x1, y1;
  ASSERT_TRUE(canvas.Bounds(0, &x0, &y0, &x1, &y1));
  EXPECT_EQ(x0, 12);
  EXPECT_EQ(y0, 12);
  EXPECT_EQ(x1, 20);
  EXPECT_EQ(y1, 18);
  // A new target resets the clip to the whole buffer; text hanging over every edge
  // (and far outside) stays inside it.
  std::vector<uint8_t> big(40 * 30 + 64, 9);
  ts.SetTarget(big.data() + 32, 40, 30);
  ts.SetShadow(true);
  for (int y : {-20, -9, 0, 20, 29, 1 << 30, -(1 << 30)})
    for (int x : {-20, -7, 0, 30, 39, 1 << 30, -(1 << 30)}) ts.DrawText(x, y, "W\x88\x61\r\nW\tW", 0);
  for (int k = 0; k < 32; ++k) {
    EXPECT_EQ(big[k], 9);
    EXPECT_EQ(big[32 + 40 * 30 + k], 9);
  }
  EXPECT_EQ(ts.Target().Width(), 40);
}

TEST(TextFonts, WriterOutputLoadsBack) {
  CHangulFont h;
  for (int s = 0; s < 8; ++s)
    for (int g = 0; g < 20; ++g) h.initial[s][g][5] = static_cast<uint8_t>(s * 20 + g);
  h.vowel[3][21][31] = 0xAB;
  h.final_[2][27][0] = 0xCD;
  h.final_[1][0][7] = 0xFF;  // glyph 0 is the fill: written empty
  auto file = WriteHangulFont(h);
  // 11520 is an initials block of 5120 (8 sets x 20 glyphs x 32 bytes), a vowels block of 2816,
  // then the finals.
  ASSERT_EQ(file.size(), 11520u);
  CHangulFont back;
  ASSERT_EQ(LoadHangulFont(&back, file.data(), file.size()), 0);
  EXPECT_EQ(back.initial[7][19][5], 7 * 20 + 19);
  // Glyph 0 of the initials is the fill and is written empty, so the value 40 stored there does
  // not come back.
  EXPECT_EQ(back.initial[2][0][5], 0);
  EXPECT_EQ(back.vowel[3][21][31], 0xAB);
  EXPECT_EQ(back.final_[2][27][0], 0xCD);
  EXPECT_EQ(back.final_[1][0][7], 0);
  // Byte 7935 is the last byte of the vowel block, which makes vowel[3][21][31] its final byte.
  EXPECT_EQ(file[5120 + 2816 - 1], 0xAB);  // block order: initials, vowels, finals

  CLatinFont l;
  SetGlyphPixel(l.glyph['A'], 1, 7, 15, true);
  auto lf = WriteLatinFont(l);
  // 4096 bytes is 256 glyphs of 16 bytes, so glyph 'A' starts at byte 'A' * 16.
  ASSERT_EQ(lf.size(), 4096u);
  EXPECT_EQ(lf['A' * 16 + 15], 0x01);
}

TEST(TextFonts, ShortDataFillsWhatItHas) {
  CHangulFont h;
  // Filling with 0x55 makes the bytes a short load leaves untouched recognisable.
  std::memset(&h, 0x55, sizeof h);
  // 6000 bytes cover the 5120 bytes of initials and the first 880 bytes of vowels, so
  // vowel[0][0][0] at offset 5120 is filled and the finals are not.
  std::vector<uint8_t> part(6000, 0x11);  // all initials and part of the vowels
  EXPECT_EQ(LoadHangulFont(&h, part.data(), part.size()), -1);
  EXPECT_EQ(h.initial[7][19][31], 0x11);
  EXPECT_EQ(h.vowel[0][0][0], 0x11);
  EXPECT_EQ(h.vowel[3][21][31], 0x55);
  EXPECT_EQ(h.final_[0][1][0], 0x55);
  CLatinFont l;
  EXPECT_EQ(LoadLatinFont(&l, nullptr, 0), -1);
}

TEST(TextFonts, LoadFromThePack) {
  char dir[] = "/tmp/kvtextXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string pack = std::string(dir) + "/Resource.dat";
  auto hangul = testing::MarkedHangulFontFile();
  auto latin = testing::MarkedLatinFontFile();
  {
    CResFileWriter w;
    // The pack holds the two entries under bare names, while LoadFonts below is given "data\\"
    // paths.
    ASSERT_TRUE(w.Create(pack.c_str()));
    uint32_t stamp[2] = {1, 2};
    ASSERT_TRUE(w.Append("Shan.fnt", hangul.data(), static_cast<uint32_t>(hangul.size()), stamp));
    ASSERT_TRUE(w.Append("Seng.fnt", latin.data(), static_cast<uint32_t>(latin.size()), stamp));
    ASSERT_TRUE(w.Finish());
  }
  PackSetPath(pack.c_str());
  CTextSystem ts;
  EXPECT_EQ(ts.LoadFonts("data\\Shan.fnt", "data\\Seng.fnt"), 0);
  EXPECT_EQ(ts.HangulFont().vowel[2][7][4], 7);
  EXPECT_EQ(ts.LatinFont().glyph['A'][1], ('A' & 15) << 2);
  // A missing entry leaves that font as it was.
  CTextSystem other;
  EXPECT_EQ(other.LoadFonts("data\\Shan.fnt", "data\\Nothing.fnt"), -1);
  EXPECT_EQ(other.HangulFont().vowel[2][7][4], 7);
  // The Latin load fails with -1 while the Hangul font still loads, and the Latin glyph keeps its
  // zero value.
  EXPECT_EQ(other.LatinFont().glyph['A'][1], 0);
  // The pack is closed and the default path is restored so later tests do not read this temporary
  // file.
  PackClose();
  PackSetPath(kPackDefaultPath);
  std::remove(pack.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace kv
