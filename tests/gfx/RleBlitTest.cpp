/*
 * Tests the run-length picture blitters. A picture is a 4-byte little-endian width and height,
 * then per row one or more runs of skip, count, the pixels and a byte saying whether another run
 * follows. Pictures come from the fixtures' encoder or are written byte by byte. They are drawn
 * onto small canvases through a clip rectangle, and the results are compared with expected rows or
 * with per-pixel models. Validation is checked on broken headers and runs. The random and long-run
 * tests switch the SIMD path on and off with SetBlitSimd and set it back on at the end, since the
 * setting outlives each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "client/gfx/RleBlit.h"
#include "client/gfx/SpriteWriter.h"
#include "tests/gfx/GfxFixtures.h"

namespace kv {
namespace {

using test::Canvas;
using test::Pic;
using Rows = std::vector<std::string>;

// Narrows each int to a byte, so -1 or 256 would wrap.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(uint8_t(b));
  return out;
}

// width, height, then the rows' runs, written out by hand.
std::vector<uint8_t> HandPicture(int w, int h, std::initializer_list<int> runs) {
  std::vector<uint8_t> p;
  for (int v : {w, h})
    for (int i = 0; i < 4; ++i) p.push_back(uint8_t(uint32_t(v) >> (8 * i)));
  for (int b : runs) p.push_back(uint8_t(b));
  return p;
}

TEST(RleBlit, PlainCopyLeavesTransparentPixels) {
  Canvas c(6, 4);
  auto pic = Pic({"12.3", ".45.", "....", "6..7"});
  // Drawn one column in, with '.' pixels left alone, so the 200 fill shows as '_'.
  BlitRle(c.Target(), 1, 0, pic.data());
  EXPECT_EQ(c.Rows(), (Rows{"_12_3_", "__45__", "______", "_6__7_"}));
}

TEST(RleBlit, HandWrittenRunsIncludingEmptyRunsWithMore) {
  // Row 0: two runs; row 1: one run of count 0; row 2: an empty run followed by another.
  auto pic = HandPicture(5, 3,
                         {1, 2, 1, 2, 1, 1, 1, 3, 0,  //
                          0, 0, 0,                    //
                          0, 0, 1, 4, 1, 7, 0});
  // The skip counts from the end of the previous run in the same row. Row 2's empty run with its
  // more byte set is followed by skip 4 and the pixel 7 at column 4.
  ASSERT_EQ(RleValidate(pic.data(), pic.size(), 1), 0);
  Canvas c(5, 3);
  BlitRle(c.Target(), 0, 0, pic.data());
  EXPECT_EQ(c.Rows(), (Rows{"_12_3", "_____", "____7"}));
}

TEST(RleBlit, RemapLooksEveryPixelUp) {
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i + 10);
  Canvas c(4, 2);
  auto pic = Pic({"1.23", "45.."});
  BlitRleRemap(c.Target(), 0, 0, pic.data(), table);
  // Each opaque pixel p becomes table[p]; 1 becomes 11, shown as 'b'.
  EXPECT_EQ(c.Rows(), (Rows{"b_cd", "ef__"}));
}

TEST(RleBlit, TranslucentIndexesPictureThenDestination) {
  std::vector<uint8_t> level(65536);
  for (int p = 0; p < 256; ++p)
    for (int d = 0; d < 256; ++d) level[size_t(p * 256 + d)] = uint8_t(p + 2 * d);
  Canvas c(4, 1, 3);
  auto pic = Pic({"12.4"});
  BlitRleTranslucent(c.Target(), 0, 0, pic.data(), level.data());
  // With level[p * 256 + d] = p + 2d over a fill of 3: 1 gives 7, 2 gives 8, '.' keeps 3, and 4
  // gives 10 ('a').
  EXPECT_EQ(c.Rows(), (Rows{"783a"}));
}

struct PhaseCase {
  int phase;
  Rows expected;
};

TEST(RleBlit, CheckerFollowsPictureRowColumnAndPhaseBytes) {
  auto pic = Pic({"1111", "1111", "1111", "1111"});
  // A pixel at picture column c and row r is drawn when c + r + the low byte + the second byte of
  // the phase is even. Only those two bytes count.
  const PhaseCase cases[] = {
      {0x000, {"_1_1_", "__1_1", "_1_1_", "__1_1"}},   {0x001, {"__1_1", "_1_1_", "__1_1", "_1_1_"}},
      {0x100, {"__1_1", "_1_1_", "__1_1", "_1_1_"}},   {0x101, {"_1_1_", "__1_1", "_1_1_", "__1_1"}},
      {0x10000, {"_1_1_", "__1_1", "_1_1_", "__1_1"}},  // higher bytes do not count
  };
  for (const auto& k : cases) {
    Canvas c(5, 4);
    BlitRleChecker(c.Target(), 1, 0, pic.data(), k.phase);
    EXPECT_EQ(c.Rows(), k.expected) << "phase " << k.phase;
  }
  // Clipped on the left: the pattern stays tied to the picture, not to the screen.
  Canvas c(5, 4);
  BlitRleChecker(c.Target(2, 0, 5, 4), 1, 0, pic.data(), 0);
  // With the clip starting at x = 2, picture column 0 is cut. Column 2 is still drawn on row 0, as
  // in the unclipped case.
  EXPECT_EQ(c.Rows(), (Rows{"___1_", "__1_1", "___1_", "__1_1"}));
}

TEST(RleBlit, SparseDrawsAQuarter) {
  auto pic = Pic({"1111", "1111", "1111", "1111"});
  // A pixel is drawn only when r + the low phase byte is odd and c + the second byte is even, so
  // one pixel in four at most. For example, 0x301 draws even rows and odd columns.
  const PhaseCase cases[] = {
      {0x000, {"_____", "_1_1_", "_____", "_1_1_"}},
      {0x001, {"_1_1_", "_____", "_1_1_", "_____"}},
      {0x100, {"_____", "__1_1", "_____", "__1_1"}},
      {0x301, {"__1_1", "_____", "__1_1", "_____"}},
  };
  for (const auto& k : cases) {
    Canvas c(5, 4);
    BlitRleSparse(c.Target(), 1, 0, pic.data(), k.phase);
    EXPECT_EQ(c.Rows(), k.expected) << "phase " << k.phase;
  }
}

TEST(RleBlit, AlphaUsesLevelIndexAndDestination) {
  std::vector<uint8_t> table(8 * 65536);
  for (int l = 0; l < 8; ++l)
    for (int p = 0; p < 256; ++p)
      for (int d = 0; d < 256; ++d) table[size_t(l * 65536 + p * 256 + d)] = uint8_t(l * 4 + p + d);
  const uint8_t levels[] = {1, 0, 0, 7};
  const uint8_t indices[] = {3, 4, 255, 1};
  auto pic = EncodeRle2(levels, indices, 4, 1, 4);
  ASSERT_EQ(RleValidate(pic.data(), pic.size(), 2), 0);
  Canvas c(4, 1, 2);
  BlitRleAlpha(c.Target(), 0, 0, pic.data(), table.data());
  // 4 + 3 + 2 = 9, 0 + 4 + 2 = 6, index 255 keeps the fill of 2, and 28 + 1 + 2 = 31, shown as
  // 'v'.
  EXPECT_EQ(c.Rows(), (Rows{"962v"}));
  // Drawn by index alone, the level is dropped.
  Canvas d(4, 1);
  BlitRle2(d.Target(), 0, 0, pic.data());
  EXPECT_EQ(d.Rows(), (Rows{"34_1"}));
}

TEST(RleBlit, RawCopiesOpaquelyWithClipping) {
  // A raw picture: width 3 and height 2 as 4-byte values, then 6 pixel bytes drawn without
  // transparency.
  auto raw = Bytes({3, 0, 0, 0, 2, 0, 0, 0, 1, 2, 3, 4, 5, 6});
  Canvas c(4, 3);
  BlitRaw(c.Target(), 2, 1, raw.data());
  EXPECT_EQ(c.Rows(), (Rows{"____", "__12", "__45"}));
  Canvas d(4, 3);
  BlitRaw(d.Target(), -1, -1, raw.data());
  // At (-1, -1) only picture row 1, columns 1..2, falls inside the canvas.
  EXPECT_EQ(d.Rows(), (Rows{"56__", "____", "____"}));
}

TEST(RleBlit, LeftCutSkipsRunsThatEndBeforeTheEdge) {
  // 30 wide; drawn at x = -10 the first ten columns are cut.
  const std::string row = "01.3..6789..2345678.012....789";
  Canvas c(25, 1);
  // Runs that end before column 10 must be skipped whole, and the run crossing the edge is cut.
  // The last five canvas columns stay untouched.
  BlitRle(c.Target(), -10, 0, Pic({row}).data());
  std::string expected = row.substr(10, 20) + ".....";
  for (char& ch : expected)
    if (ch == '.') ch = '_';
  EXPECT_EQ(c.Rows(), (Rows{expected}));
}

TEST(RleBlit, RowsAboveTheClipTopAreWalkedNotDrawn) {
  auto pic = Pic({"000", "111", "2.2", "333", "4.4", "555", "6.6", "777"});
  Canvas c(3, 4);
  // Picture rows 0..4 lie above the clip top of 2 and must be stepped over to reach rows 5 and 6,
  // which land on y = 2 and 3.
  BlitRle(c.Target(0, 2, 3, 4), 0, -3, pic.data());
  EXPECT_EQ(c.Rows(), (Rows{"___", "___", "555", "6_6"}));
}

TEST(RleBlit, RightAndBottomAreExclusive) {
  auto pic = Pic({"1234", "5678", "9abc"});
  Canvas c(6, 4);
  // Clip right 3 and bottom 2 exclude those columns and rows, so only picture columns 0..1 of rows
  // 0..1 appear.
  BlitRle(c.Target(0, 0, 3, 2), 1, 0, pic.data());
  EXPECT_EQ(c.Rows(), (Rows{"_12___", "_56___", "______", "______"}));
}

TEST(RleBlit, PicturesEntirelyOutsideDrawNothing) {
  auto pic = Pic({"12", "34"});
  const int clip[4] = {2, 2, 6, 6};
  // Each position lies wholly outside the clip 2..6 on some side, including coordinates near the
  // limit of int.
  const int positions[][2] = {{6, 3}, {0, 3}, {3, 6}, {3, 0}, {-100, -100}, {1 << 30, 3}, {3, -(1 << 30)}};
  for (const auto& p : positions) {
    Canvas c(8, 8);
    BlitRle(c.Target(clip[0], clip[1], clip[2], clip[3]), p[0], p[1], pic.data());
    EXPECT_EQ(c.Rows(), Canvas(8, 8).Rows()) << p[0] << "," << p[1];
  }
  // Touching the edges from inside draws.
  Canvas c(8, 8);
  // At (4, 4) the 2 x 2 picture fills columns 4..5 and rows 4..5, the last ones inside the
  // exclusive edge of 6.
  BlitRle(c.Target(2, 2, 6, 6), 4, 4, pic.data());
  EXPECT_EQ(c.Rows()[4], "____12__");
  EXPECT_EQ(c.Rows()[5], "____34__");
}

TEST(RleBlit, LongSkipsAreSplitIntoEmptyRuns) {
  // The transparent gap of 289 pixels is longer than a one-byte skip can hold, so validation and
  // drawing must accept the encoder's split into runs.
  std::vector<uint8_t> raw(300, 255);
  raw[0] = 1;
  for (int i = 290; i < 300; ++i) raw[size_t(i)] = uint8_t(i - 290);
  auto pic = EncodeRle(raw.data(), 300, 1, 300);
  ASSERT_EQ(RleValidate(pic.data(), pic.size(), 1), 0);
  Canvas c(300, 1);
  BlitRle(c.Target(), 0, 0, pic.data());
  EXPECT_EQ(c.px[0], 1);
  EXPECT_EQ(c.px[289], 200);
  EXPECT_EQ(c.px[295], 5);
  Canvas d(20, 1);
  // Drawn at -285, picture column 290 lands at x = 5, so the ten pixels 0..9 fill x = 5..14.
  BlitRle(d.Target(), -285, 0, pic.data());
  EXPECT_EQ(d.Rows(), (Rows{"_____0123456789_____"}));
}

TEST(RleBlit, SharedClipAndPitch) {
  std::vector<uint8_t> screen(800 * 600, 200);
  auto pic = Pic({"1", "2", "3", "4"});
  // The shared sprite clip and the 800-byte pitch are used by the overload without a target; the
  // bottom is expected to be 480 here.
  EXPECT_EQ(GetSpriteClip().bottom, 480);
  BlitRle(10, 478, pic.data(), screen.data());
  EXPECT_EQ(screen[478 * 800 + 10], 1);
  EXPECT_EQ(screen[479 * 800 + 10], 2);
  // Row 480 lies on the exclusive bottom edge, so picture rows 2 and 3 are not drawn.
  EXPECT_EQ(screen[480 * 800 + 10], 200);
  SetSpriteClip(-5, -5, 900, 700);  // kept inside the screen
  EXPECT_EQ(GetSpriteClip().right, 800);
  EXPECT_EQ(GetSpriteClip().bottom, 600);
  BlitRle(799, 598, pic.data(), screen.data());
  // Row 599 gets picture row 1; rows 2 and 3 would fall below the clamped bottom of 600.
  EXPECT_EQ(screen[599 * 800 + 799], 2);
  // Puts the shared clip back for any later test that relies on the 480 bottom.
  SetSpriteClip(0, 0, 800, 480);
}

TEST(RleValidate, RefusesPicturesThatRunOutside) {
  struct Case {
    const char* what;
    std::vector<uint8_t> pic;
    int pixelBytes;
    int expected;
  };
  // Each case gives its bytes, the bytes per pixel and the expected result. In the two-byte cases
  // each pixel takes two bytes, and a first byte of 8 in a pair is refused where 7 and 0 are
  // accepted.
  const Case cases[] = {
      {"fine", HandPicture(3, 1, {0, 2, 5, 5, 0}), 1, 0},
      {"no rows", HandPicture(0, 0, {}), 1, 0},
      {"trailing bytes allowed", HandPicture(3, 1, {0, 1, 5, 0, 9, 9}), 1, 0},
      {"shorter than the header", Bytes({3, 0, 0, 0, 1, 0}), 1, -1},
      {"negative width", HandPicture(-1, 1, {0, 0, 0}), 1, -1},
      {"negative height", Bytes({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), 1, -1},
      {"huge width", HandPicture(kRleMaxSide + 1, 0, {}), 1, -1},
      {"row missing", HandPicture(3, 2, {0, 1, 5, 0}), 1, -1},
      {"pixels past the end", HandPicture(3, 1, {0, 3, 5, 5}), 1, -1},
      {"more byte missing", HandPicture(3, 1, {0, 2, 5, 5}), 1, -1},
      {"run past the width", HandPicture(3, 1, {2, 2, 5, 5, 0}), 1, -1},
      {"skip past the width", HandPicture(3, 1, {4, 0, 0}), 1, -1},
      {"runs add up past the width", HandPicture(3, 1, {1, 1, 5, 1, 1, 1, 5, 0}), 1, -1},
      {"two-byte fine", HandPicture(2, 1, {0, 2, 7, 5, 0, 6, 0}), 2, 0},
      {"two-byte level 8", HandPicture(2, 1, {0, 2, 7, 5, 8, 6, 0}), 2, -1},
      {"two-byte cut short", HandPicture(2, 1, {0, 2, 7, 5, 0}), 2, -1},
  };
  for (const auto& k : cases)
    EXPECT_EQ(RleValidate(k.pic.data(), k.pic.size(), k.pixelBytes), k.expected) << k.what;
}

// Every blitter against a pixel-by-pixel model, over random pictures at positions cut by
// every edge of the clip rectangle.
TEST(RleBlit, MatchesPerPixelModelEverywhere) {
  std::mt19937 rng(1234);
  std::vector<uint8_t> remap(256), level(65536), alpha(8 * 65536);
  for (auto& v : remap) v = uint8_t(rng());
  for (auto& v : level) v = uint8_t(rng());
  for (auto& v : alpha) v = uint8_t(rng());
  // The clip is inset on every side, so pictures can cross each of its four edges.
  const SClipRect clip{4, 3, 44, 29};
  using Rule = std::function<int(int p, int lvl, int d, int c, int r)>;  // -1: keep d
  // The low byte 1 and second byte 2 appear in the checker and sparse rules below as (1 + r) and
  // (c + 2).
  const int phase = 0x0201;
  struct Mode {
    const char* name;
    bool twoByte;
    std::function<void(const SRleTarget&, int, int, const uint8_t*)> blit;
    Rule rule;
  };
  const Mode modes[] = {
      {"plain", false, [](auto& t, int x, int y, auto* p) { BlitRle(t, x, y, p); },
       [](int p, int, int, int, int) { return p; }},
      {"remap", false, [&](auto& t, int x, int y, auto* p) { BlitRleRemap(t, x, y, p, remap.data()); },
       [&](int p, int, int, int, int) { return remap[size_t(p)]; }},
      {"translucent", false,
       [&](auto& t, int x, int y, auto* p) { BlitRleTranslucent(t, x, y, p, level.data()); },
       [&](int p, int, int d, int, int) { return level[size_t(p * 256 + d)]; }},
      {"checker", false, [&](auto& t, int x, int y, auto* p) { BlitRleChecker(t, x, y, p, phase); },
       [](int p, int, int, int c, int r) { return (c + 2 + (1 + r) % 2) % 2 == 0 ? p : -1; }},
      {"sparse", false, [&](auto& t, int x, int y, auto* p) { BlitRleSparse(t, x, y, p, phase); },
       [](int p, int, int, int c, int r) { return (1 + r) % 2 == 1 && (c + 2) % 2 == 0 ? p : -1; }},
      {"alpha", true, [&](auto& t, int x, int y, auto* p) { BlitRleAlpha(t, x, y, p, alpha.data()); },
       [&](int p, int l, int d, int, int) { return alpha[size_t(l * 65536 + p * 256 + d)]; }},
      {"index only", true, [](auto& t, int x, int y, auto* p) { BlitRle2(t, x, y, p); },
       [](int p, int, int, int, int) { return p; }},
  };
  for (int iter = 0; iter < 600; ++iter) {
    // Half the rounds on the plain path, where the processor would take a SIMD one.
    SetBlitSimd(iter % 2 == 0);
    const int w = 1 + int(rng() % 40), h = 1 + int(rng() % 20);
    std::vector<uint8_t> idx(size_t(w * h)), lv(size_t(w * h));
    const int density = int(rng() % 4);
    for (size_t i = 0; i < idx.size(); ++i) {
      // Values 0..254 are opaque and 255 is transparent. Density 0..3 makes a picture anywhere
      // from fully transparent to three quarters opaque.
      idx[i] = rng() % 4 < unsigned(density) ? uint8_t(rng() % 255) : 255;
      lv[i] = uint8_t(rng() % 8);
    }
    auto pic1 = EncodeRle(idx.data(), w, h, w);
    auto pic2 = EncodeRle2(lv.data(), idx.data(), w, h, w);
    // x ranges over -20..49 and y over -15..34, so pictures start outside, cross and end outside
    // the clip on the 48 x 32 canvas.
    const int x = int(rng() % 70) - 20, y = int(rng() % 50) - 15;
    for (const Mode& m : modes) {
      Canvas got(48, 32), want(48, 32);
      // A varied background makes modes that read the destination give different results at each
      // place.
      for (size_t i = 0; i < got.px.size(); ++i) got.px[i] = want.px[i] = uint8_t(i * 7);
      SRleTarget t{got.px.data(), 48, clip};
      m.blit(t, x, y, m.twoByte ? pic2.data() : pic1.data());
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
          const int X = x + c, Y = y + r;
          const size_t i = size_t(r * w + c);
          // Transparent or clipped pixels leave the model's destination unchanged, as the blitter
          // must.
          if (idx[i] == 255 || X < clip.left || X >= clip.right || Y < clip.top || Y >= clip.bottom) continue;
          uint8_t& d = want.px[size_t(Y * 48 + X)];
          const int v = m.rule(idx[i], lv[i], d, c, r);
          // A rule result of -1 means the mode skips this pixel, which happens only in checker and
          // sparse.
          if (v >= 0) d = uint8_t(v);
        }
      ASSERT_EQ(got.px, want.px) << m.name << " iteration " << iter << " at " << x << "," << y;
    }
  }
  // SIMD is left on for the tests that follow.
  SetBlitSimd(true);
}

// A picture written run by run, empty runs included, with where each pixel lands.
struct SRunPicture {
  struct SPixel {
    int x, y;
    uint8_t v;
  };
  std::vector<uint8_t> bytes;
  std::vector<SPixel> pixels;
};

// rows[r] lists (skip, pixels) runs; every row needs at least one.
SRunPicture RunPicture(const std::vector<std::vector<std::pair<int, std::vector<uint8_t>>>>& rows) {
  // The width is the longest row's total of skips and pixels. Shorter rows simply end early, which
  // validation must accept.
  int w = 0;
  for (const auto& row : rows) {
    int col = 0;
    for (const auto& [skip, px] : row) col += skip + int(px.size());
    w = std::max(w, col);
  }
  SRunPicture p;
  p.bytes = HandPicture(w, int(rows.size()), {});
  for (int y = 0; y < int(rows.size()); ++y) {
    int col = 0;
    for (size_t k = 0; k < rows[size_t(y)].size(); ++k) {
      const auto& [skip, px] = rows[size_t(y)][k];
      // Each pixel's position is recorded as it is written, giving the model its exact placement.
      col += skip;
      p.bytes.push_back(uint8_t(skip));
      p.bytes.push_back(uint8_t(px.size()));
      for (uint8_t v : px) {
        p.bytes.push_back(v);
        p.pixels.push_back({col++, y, v});
      }
      // The more byte is 1 for every run but the last of its row. Skips and counts are stored as
      // single bytes, so they must stay at or below 255.
      p.bytes.push_back(k + 1 < rows[size_t(y)].size());
    }
  }
  return p;
}

// The translucent blitter against d = level[picture << 8 | d] itself, for runs of every
// length 0..100 cut at every column by the left and the right clip edge and by the top and
// the bottom one, then for random rows of such runs at random places and clips.
TEST(RleBlit, TranslucentRunsOfEveryLengthAndCutMatchTheDefinition) {
  std::mt19937 rng(2024);
  std::vector<uint8_t> level(65536);
  for (auto& v : level) v = uint8_t(rng());
  auto bytes = [&](int n) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (auto& b : v) b = uint8_t(rng());
    return v;
  };
  constexpr int kW = 140, kH = 8;
  // The model applies d = level[v << 8 | d] to each pixel inside the clip on a random background.
  // It then reports the first pixel where the blitter disagrees.
  auto check = [&](const SRunPicture& pic, int x, int y, SClipRect clip) -> ::testing::AssertionResult {
    if (RleValidate(pic.bytes.data(), pic.bytes.size(), 1) != 0)
      return ::testing::AssertionFailure() << "invalid";
    Canvas got(kW, kH), want(kW, kH);
    for (size_t i = 0; i < got.px.size(); ++i) got.px[i] = want.px[i] = uint8_t(rng());
    for (const auto& q : pic.pixels) {
      const int X = x + q.x, Y = y + q.y;
      if (X < clip.left || X >= clip.right || Y < clip.top || Y >= clip.bottom) continue;
      uint8_t& d = want.px[size_t(Y * kW + X)];
      d = level[size_t(q.v) << 8 | d];
    }
    BlitRleTranslucent(SRleTarget{got.px.data(), kW, clip}, x, y, pic.bytes.data(), level.data());
    for (size_t i = 0; i < got.px.size(); ++i)
      if (got.px[i] != want.px[i])
        return ::testing::AssertionFailure() << "pixel " << i % kW << "," << i / kW << " is "
                                             << int(got.px[i]) << ", not " << int(want.px[i]);
    return ::testing::AssertionSuccess();
  };
  for (bool simd : {false, true}) {
    SetBlitSimd(simd);
    for (int n = 0; n <= 100; ++n) {
      // The run alone; between two short runs; after an empty run, with a run of 7 after it.
      const auto pic = RunPicture({{{3, bytes(n)}},
                                   {{1, bytes(2)}, {1, bytes(n)}, {0, bytes(1)}},
                                   {{2, {}}, {1, bytes(n)}, {1, bytes(7)}}});
      const std::string name = "length " + std::to_string(n) + (simd ? " simd" : "");
      // Several start columns, so the wide path meets the run at different offsets.
      for (int x : {0, 1, 5, 6, 7})
        ASSERT_TRUE(check(pic, x, 2, SClipRect{0, 0, kW, kH})) << name << " at " << x;
      // Moving the left and then the right edge from column 9 to 9 + n + 4 cuts the runs at every
      // column, from before they start to after they end.
      for (int cut = 0; cut <= n + 4; ++cut) {
        ASSERT_TRUE(check(pic, 9, 1, SClipRect{9 + cut, 0, kW, kH})) << name << " left cut " << cut;
        ASSERT_TRUE(check(pic, 9, 1, SClipRect{0, 0, 9 + cut, kH})) << name << " right cut " << cut;
      }
      ASSERT_TRUE(check(pic, 4, -1, SClipRect{0, 0, kW, kH})) << name << " top cut";
      ASSERT_TRUE(check(pic, 4, 6, SClipRect{0, 0, kW, kH})) << name << " bottom cut";
      // A one-row clip only n / 2 wide cuts row 1 of the picture on both sides at once.
      ASSERT_TRUE(check(pic, 4, 3, SClipRect{6, 4, 6 + n / 2, 5})) << name << " both sides cut";
    }
    for (int iter = 0; iter < 300; ++iter) {
      std::vector<std::vector<std::pair<int, std::vector<uint8_t>>>> rows(size_t(1 + rng() % 6));
      for (auto& row : rows) {
        int room = 120;
        do {
          // The length is held to the room left in the row, so a row stays close to 120 columns
          // and within the 140-wide canvas.
          const int skip = int(rng() % 6), n = std::min(int(rng() % 101), std::max(room - skip, 0));
          row.push_back({skip, bytes(n)});
          room -= skip + n;
        } while (room > 0 && rng() % 3);
      }
      const auto pic = RunPicture(rows);
      const int x = int(rng() % 60) - 30, y = int(rng() % 12) - 5;
      // The max calls keep right at or above left and bottom at or above top. An empty clip is
      // still checked.
      const int l = int(rng() % 40), r = kW - int(rng() % 40), t = int(rng() % 3), b = kH - int(rng() % 3);
      ASSERT_TRUE(check(pic, x, y, SClipRect{l, t, std::max(l, r), std::max(t, b)})) << "random " << iter;
    }
  }
  SetBlitSimd(true);
}

// Runs long enough for the wide paths, with every length up to 255 and a table whose
// halves differ, so a wrong lane, tail or half shows.
TEST(RleBlit, LongRunsOnBothPaths) {
  uint8_t table[256];
  // Multiplying by 37 spreads the mapping, so any pixel taken from a wrong lane or the wrong half
  // of the table gives a wrong value.
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i * 37 + 11);
  std::vector<uint8_t> level(65536);
  for (size_t i = 0; i < level.size(); ++i) level[i] = uint8_t((i >> 8) * 3 + (i & 255) * 5);
  for (bool simd : {false, true}) {
    SetBlitSimd(simd);
    for (int n = 1; n <= 255; ++n) {
      std::vector<uint8_t> raw(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) raw[size_t(i)] = uint8_t((i * 101 + n) % 255);
      auto pic = EncodeRle(raw.data(), n, 1, n);
      // Both canvases start from the same non-constant background, so pixels outside the run can
      // be checked byte by byte.
      Canvas a(260, 1, 7), b(260, 1, 7);
      for (size_t i = 0; i < a.px.size(); ++i) a.px[i] = b.px[i] = uint8_t(i * 3);
      BlitRleRemap(a.Target(), 2, 0, pic.data(), table);
      BlitRleTranslucent(b.Target(), 2, 0, pic.data(), level.data());
      for (int i = 0; i < 260; ++i) {
        const uint8_t under = uint8_t(i * 3);
        const bool in = i >= 2 && i < 2 + n;
        ASSERT_EQ(a.px[size_t(i)], in ? table[raw[size_t(i - 2)]] : under)
            << n << " " << i << " simd " << simd;
        // Inside the run the result is level[picture * 256 + background]; outside it the
        // background must be untouched.
        ASSERT_EQ(b.px[size_t(i)], in ? level[size_t(raw[size_t(i - 2)] * 256 + under)] : under)
            << n << " " << i;
      }
    }
  }
  SetBlitSimd(true);
}

}  // namespace
}  // namespace kv
