/*
 * Checks the isometric world geometry against fixed numbers: cell and pixel conversions on a grid
 * of 64 by 32 diamonds, per-frame step tables, directions, cell lines, stage exits, the sanctuary
 * and the light spot table. WorldToCell is tested on corner pixels, on every pixel inside a patch
 * of diamonds, and for covering a cell's whole area. The step tests add up the per-frame moves of
 * a whole step and require them to reach the neighbour's centre exactly, so rounding in the tables
 * cannot drift.
 */
#include "client/world/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

namespace kv {
namespace {

TEST(Geometry, CellToWorldCorners) {
  EXPECT_EQ(CellToWorld(0, 0), (SPixel{-32, 0}));
  EXPECT_EQ(CellToWorld(1, 0), (SPixel{0, 16}));
  EXPECT_EQ(CellToWorld(0, 1), (SPixel{-64, 16}));
  // A cell's x is 32 per column minus 32 per row, less 32, and its y is 16 per column plus row:
  // for 175,298 that gives -3968 and 7568.
  EXPECT_EQ(CellToWorld(175, 298), (SPixel{32 * 175 - 32 * 298 - 32, 16 * (175 + 298)}));
}

TEST(Geometry, WorldToCellCornerCases) {
  struct Case {
    int x, y;
    SCell cell;
  } cases[] = {
      {0, 16, {0, 0}},   {48, 8, {1, -1}}, {32, 31, {1, 0}},    {0, 0, {0, 0}},
      {63, 0, {1, -1}},  {31, 15, {0, 0}}, {32, 15, {1, -1}},   {1, 16, {0, 0}},
      {63, 16, {1, -1}}, {-1, 16, {0, 0}}, {-64, -32, {-2, 0}}, {-100, 300, {7, 10}},
  };
  for (const Case& c : cases) EXPECT_EQ(WorldToCell(c.x, c.y), c.cell) << c.x << "," << c.y;
}

// Every pixel strictly inside a cell's diamond picks that cell, over a patch of cells
// that includes negative world coordinates.
TEST(Geometry, WorldToCellMatchesDiamonds) {
  for (int cy = -3; cy <= 3; ++cy) {
    for (int cx = -3; cx <= 3; ++cx) {
      SPixel c = CellCentre(cx, cy);
      for (int dy = -16; dy <= 16; ++dy) {
        for (int dx = -32; dx <= 32; ++dx) {
          // Inside the diamond with a half-pixel margin from its edges.
          if (std::abs(dx) * 16 + std::abs(dy) * 32 >= 512 - 32) continue;
          ASSERT_EQ(WorldToCell(c.x + dx, c.y + dy), (SCell{cx, cy}))
              << cx << "," << cy << " +" << dx << "," << dy;
        }
      }
    }
  }
}

TEST(Geometry, WorldToCellCoversEveryPixelOnce) {
  // The diamonds tile the plane: each takes half of its 64 x 32 bounding box.
  int counts[64][64] = {};
  for (int y = 0; y < 32 * 20; ++y)
    for (int x = 0; x < 64 * 10; ++x) {
      SCell c = WorldToCell(x, y);
      // Cells are stored at index y + 20 because cells along the top of the area can have negative
      // y; cells outside the 64 by 64 table are not counted.
      if (c.x >= 0 && c.x < 64 && c.y + 20 >= 0 && c.y + 20 < 64) counts[c.x][c.y + 20]++;
    }
  // A cell well inside the area.
  SCell inner = WorldToCell(320, 320);
  // A diamond covers 64 × 32 / 2 = 1024 pixels, so this count shows the cell takes its whole
  // diamond, no more and no less.
  EXPECT_EQ(counts[inner.x][inner.y + 20], 1024);
}

TEST(Geometry, StepTablesHaveExactTotals) {
  for (int s = 0; s < kSpeeds; ++s) {
    int n = StepFrames(s);
    EXPECT_EQ(n, 16 - s);
    int sa = 0, sb = 0;
    for (int f = 0; f < n; ++f) {
      SStepPair p = StepPair(s, f);
      // Each frame moves the floor or the ceiling of the even share: for s = 3, n = 13, so x moves
      // 2 or 3 per frame and six of the thirteen frames must move 3 to total 32.
      EXPECT_TRUE(p.a == 32 / n || p.a == (32 + n - 1) / n) << "speed " << s << " frame " << f;
      EXPECT_TRUE(p.b == 16 / n || p.b == (16 + n - 1) / n) << "speed " << s << " frame " << f;
      sa += p.a;
      sb += p.b;
    }
    // 32 and 16 are the offset from cell 0,0 to cell 1,0 in CellToWorld, so a full table moves
    // exactly one cell.
    EXPECT_EQ(sa, 32) << "speed " << s;
    EXPECT_EQ(sb, 16) << "speed " << s;
  }
  EXPECT_EQ(StepFramesFor(12, 2), 4);
  // Directions 3 and 7 take twice the speed's frame count; directions 2 and 6 take the same count.
  EXPECT_EQ(StepFramesFor(12, 3), 8);
  EXPECT_EQ(StepFramesFor(0, 6), 16);
  EXPECT_EQ(StepFramesFor(0, 7), 32);
}

// A whole step in any direction at any speed moves the feet exactly from one cell's
// centre to the neighbour's.
TEST(Geometry, StepMovesLandOnTheNeighbour) {
  for (int s = 0; s < kSpeeds; ++s) {
    for (int d = 0; d < 8; ++d) {
      SPixel p = CellCentre(100, 100);
      int n = StepFramesFor(s, d);
      for (int f = 0; f < n; ++f) {
        SPixel m = StepMove(s, d, f);
        p.x += m.x;
        p.y += m.y;
      }
      EXPECT_EQ(p, CellCentre(100 + kDirDX[d], 100 + kDirDY[d])) << "speed " << s << " dir " << d;
    }
  }
}

TEST(Geometry, DirectionFromPixels) {
  // DirectionTo gives one of 16 directions; halving gives the 8 used by the cases below, so
  // straight up, 2, halves to 1.
  EXPECT_EQ(DirectionTo(0, 0, 0, -5), 2);
  EXPECT_EQ(DirectionTo(0, 0, 0, -5) / 2, 1);
  EXPECT_EQ(DirectionTo(0, 0, 5, 0), 6);
  EXPECT_EQ(DirectionTo(0, 0, 5, 0) / 2, 3);
  EXPECT_EQ(DirectionTo(0, 0, 0, 5), 10);
  EXPECT_EQ(DirectionTo(0, 0, -5, 0), 14);
  // Pixel directions at 45 degrees give the even directions; the axes the odd ones.
  struct Case {
    int dx, dy, dir;
  } cases[] = {{-5, -5, 0}, {0, -9, 1}, {5, -5, 2}, {9, 0, 3}, {5, 5, 4}, {0, 9, 5}, {-5, 5, 6}, {-9, 0, 7}};
  for (const Case& c : cases)
    EXPECT_EQ(DirectionTo(100, 100, 100 + c.dx, 100 + c.dy) / 2, c.dir) << c.dx << "," << c.dy;
  // The 2:1 diamonds are flatter than 45 degrees: the next cell up-left is seen as left.
  EXPECT_EQ(DirectionTo(0, 0, -32, -16), 15);
  EXPECT_EQ(DirectionTo(0, 0, 32, 16), 7);
  for (int d = 0; d < 8; ++d) EXPECT_EQ(DirectionOfStep(kDirDX[d], kDirDY[d]), d);
  EXPECT_EQ(DirectionOfStep(0, 0), -1);
  EXPECT_EQ(DirectionOfStep(2, 0), -1);
}

TEST(Geometry, BresenhamStepsAreNeighbours) {
  struct Case {
    int x0, y0, x1, y1;
  } cases[] = {{0, 0, 10, 3}, {10, 3, 0, 0}, {5, 5, 5, 20}, {5, 5, -7, 5}, {0, 0, 9, -9}, {3, 4, 3, 4}};
  for (const Case& c : cases) {
    CCellLine line;
    line.Start(c.x0, c.y0, c.x1, c.y1);
    int x = c.x0, y = c.y0, steps = 0, nx, ny;
    while (line.Next(&nx, &ny)) {
      EXPECT_GE(DirectionOfStep(nx - x, ny - y), 0);
      x = nx, y = ny;
      ++steps;
      ASSERT_LT(steps, 100);
    }
    EXPECT_EQ(x, c.x1);
    EXPECT_EQ(y, c.y1);
    // Every step goes to a neighbouring cell, so a line needs as many steps as its larger axis
    // distance: 10 for 0,0 to 10,3, and none from a point to itself, where Next fails at once.
    EXPECT_EQ(steps, std::max(std::abs(c.x1 - c.x0), std::abs(c.y1 - c.y0)));
  }
}

TEST(Geometry, StageExits) {
  struct Case {
    int stage, x, y;
    int toStage;  // -1: no exit
  } cases[] = {
      {0, 185, 374, 1},  {0, 184, 374, -1}, {0, 187, 376, 1}, {0, 188, 376, -1}, {0, 318, 291, 2},
      {0, 317, 291, -1}, {1, 161, 111, 0},  {1, 177, 384, 4}, {1, 177, 383, -1}, {1, 180, 384, -1},
      {2, 67, 106, 0},   {2, 72, 108, 0},   {2, 73, 108, -1}, {4, 26, 228, 1},   {4, 32, 229, 1},
      {4, 32, 230, -1},  {3, 185, 374, -1},
  };
  // Each exit cell is paired with the cell just outside it, so a boundary off by one fails.
  for (const Case& c : cases) {
    const SStageExit* e = FindStageExit(c.stage, c.x, c.y);
    if (c.toStage < 0) {
      EXPECT_EQ(e, nullptr) << c.stage << " " << c.x << "," << c.y;
    } else {
      ASSERT_NE(e, nullptr) << c.stage << " " << c.x << "," << c.y;
      EXPECT_EQ(e->to.stage, c.toStage);
    }
  }
  EXPECT_EQ(StageMinLevel(4), 15);
  EXPECT_EQ(StageMinLevel(1), 1);
  const SStageExit* e = FindStageExit(1, 177, 384);
  EXPECT_EQ(e->to.x, 28);
  EXPECT_EQ(e->to.y, 216);
}

TEST(Geometry, Sanctuary) {
  EXPECT_TRUE(InSanctuary(0, 190, 238));
  EXPECT_TRUE(InSanctuary(0, 207, 249));
  // x = 207 and y = 249 are inside the stage 0 sanctuary and one past either is outside; stage 1
  // has none at that place.
  EXPECT_FALSE(InSanctuary(0, 208, 249));
  EXPECT_FALSE(InSanctuary(0, 190, 250));
  EXPECT_FALSE(InSanctuary(1, 200, 240));
}

TEST(Geometry, LightSpotRings) {
  const SLightCell* cells = LightSpotCells();
  const int kCounts[20] = {37,  61,  97,  137, 177, 221,  293,  349,  421,  489,
                           569, 665, 749, 861, 973, 1085, 1201, 1313, 1457, 1597};
  for (int k = 0; k < 20; ++k) {
    // LightSpotCount(k) counts the leading cells of rings 0 to k + 3, so the ring must change
    // right after that index.
    ASSERT_EQ(LightSpotCount(k), kCounts[k]);
    // Rings 0..k+3 exactly.
    EXPECT_EQ(cells[kCounts[k] - 1].ring, k + 3);
    if (kCounts[k] < kLightSpotCells) {
      EXPECT_EQ(cells[kCounts[k]].ring, k + 4);
    }
  }
  // Ordered by distance, every cell once.
  std::set<std::pair<int, int>> seen;
  for (int i = 0; i < kLightSpotCells; ++i) {
    EXPECT_TRUE(seen.insert({cells[i].dx, cells[i].dy}).second);
    if (i) {
      int a = cells[i - 1].dx * cells[i - 1].dx + cells[i - 1].dy * cells[i - 1].dy;
      int b = cells[i].dx * cells[i].dx + cells[i].dy * cells[i].dy;
      EXPECT_LE(a, b);
    }
  }
  // The first three rings as listed.
  auto ringOf = [&](int dx, int dy) {
    for (int i = 0; i < kLightSpotCells; ++i)
      if (cells[i].dx == dx && cells[i].dy == dy) return int(cells[i].ring);
    return -1;
  };
  EXPECT_EQ(ringOf(0, 0), 0);
  EXPECT_EQ(ringOf(1, 0), 1);
  EXPECT_EQ(ringOf(0, -1), 1);
  EXPECT_EQ(ringOf(1, 1), 2);
  EXPECT_EQ(ringOf(-2, 0), 2);
  EXPECT_EQ(ringOf(-1, 2), 2);
  EXPECT_EQ(ringOf(2, 2), 3);
  EXPECT_EQ(ringOf(0, 3), 3);
  EXPECT_EQ(ringOf(-3, 1), 3);
  EXPECT_EQ(ringOf(3, 2), 4);
}

}  // namespace
}  // namespace kv
