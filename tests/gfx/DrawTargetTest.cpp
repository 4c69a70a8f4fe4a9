/*
 * Checks CDrawTarget clipping and copies on a 6 x 5 target inside a pitch-8 buffer, read back as
 * one string per row, and the screen-wide primitives that draw through a shared buffer set by
 * SetDrawBuffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/gfx/DrawTarget.h"
#include "tests/gfx/GfxFixtures.h"

namespace kv {
namespace {

using Rows = std::vector<std::string>;

// A 6 x 5 target inside a larger buffer (pitch 8), so that a write past the target's
// right edge would show in the guard columns.
struct Small {
  std::vector<uint8_t> buf = std::vector<uint8_t>(8 * 5, 200);
  CDrawTarget t{buf.data(), 6, 5, 8};
  Rows RowsOf() const {
    Rows out;
    for (int y = 0; y < 5; ++y) {
      std::string s;
      for (int x = 0; x < 8; ++x) {
        int v = buf[size_t(y * 8 + x)];
        // Untouched bytes keep the 200 fill and print as '_'; 255 prints as '.'.
        s += v == 200 ? '_' : v == 255 ? '.' : char('0' + v);
      }
      out.push_back(s);
    }
    return out;
  }
};

TEST(DrawTarget, FillRectCutsToTheInclusiveClip) {
  Small s;
  // Inclusive clip 1..3: the fill covering x -2..3, y 0..2 keeps only x 1..3 on rows 1 and 2.
  s.t.SetClipRect(1, 1, 3, 3);
  s.t.FillRect(-2, 0, 6, 3, 7);  // partly outside: only the inside part
  EXPECT_EQ(s.RowsOf(), (Rows{"________", "_777____", "_777____", "________", "________"}));
  Small e;
  e.t.SetClipRect(1, 1, 3, 3);
  e.t.FillRect(4, 0, 3, 3, 7);  // entirely outside
  e.t.FillRect(0, 0, 0, 9, 7);  // empty
  EXPECT_EQ(e.RowsOf(), Small().RowsOf());
}

TEST(DrawTarget, KeyedAndOpaqueCopiesAdvanceTheSourceByTheCut) {
  const auto pic = test::Raw({"123", "4.6", "789"});
  Small k;
  // At (-1,-1) the first source row and column are cut, and the 255 key leaves its pixel
  // untouched, giving '_6'.
  k.t.BlitKeyed(-1, -1, 3, 3, pic.data());
  EXPECT_EQ(k.RowsOf(), (Rows{"_6______", "89______", "________", "________", "________"}));
  Small o;
  o.t.BlitOpaque(4, 3, 3, 3, pic.data());  // cut by the target's right and bottom
  EXPECT_EQ(o.RowsOf(), (Rows{"________", "________", "________", "____12__", "____4.__"}));
}

TEST(DrawTarget, Keyed8AndClipKeptInsideTheBuffer) {
  std::vector<uint8_t> pic(64, 255);
  pic[0] = 1;
  pic[63] = 2;
  Small s;
  s.t.SetClipRect(-10, -10, 100, 100);
  int l, t, r, b;
  s.t.GetClipRect(&l, &t, &r, &b);
  EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{0, 0, 5, 4}));
  // The 8 x 8 picture at (-2,-3) lands its last pixel on (5,4) and loses its first.
  s.t.BlitKeyed8(-2, -3, pic.data());
  EXPECT_EQ(s.RowsOf()[4], "_____2__");
  EXPECT_EQ(s.RowsOf()[0], "________");
}

TEST(DrawTarget, ScreenPrimitivesUseTheSharedTarget) {
  std::vector<uint8_t> screen(800 * 600, 0);
  SetDrawBuffer(screen.data());
  SetClipRect(0, 0, 799, 599);
  FillRect(790, 595, 20, 20, 9);
  EXPECT_EQ(screen[599 * 800 + 799], 9);
  EXPECT_EQ(screen[594 * 800 + 799], 0);
  SetClipRect(10, 10, 19, 19);
  // Covering the whole screen, the fill still stops at the inclusive 10..19 clip.
  FillRect(0, 0, 800, 600, 4);
  EXPECT_EQ(screen[10 * 800 + 10], 4);
  EXPECT_EQ(screen[19 * 800 + 19], 4);
  EXPECT_EQ(screen[20 * 800 + 19], 0);
  EXPECT_EQ(screen[19 * 800 + 20], 0);
  SetClipRect(0, 0, 799, 599);
  SetDrawBuffer(nullptr);
  FillRect(0, 0, 10, 10, 1);  // no buffer: nothing happens
}

}  // namespace
}  // namespace kv
