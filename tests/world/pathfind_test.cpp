#include "client/world/PathFind.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv {
namespace {

constexpr uint16_t kBlocked = 0xFFFF;

struct Grid {
  std::vector<uint16_t> occ = std::vector<uint16_t>(kGridCells, 0);
  SWalkGrid walk;
  Grid() {
    walk.occupancy = occ.data();
    walk.self = 1;
    walk.area = {1, 1, kGridSide - 2, kGridSide - 2};
  }
  void Block(int x, int y) { occ[size_t(GridIndex(x, y))] = kBlocked; }
  void Row(int y, int x0, int x1) {
    for (int x = x0; x <= x1; ++x) Block(x, y);
  }
  void Column(int x, int y0, int y1) {
    for (int y = y0; y <= y1; ++y) Block(x, y);
  }
};

// Follows a detour's steps from (x, y); every step must land on a free cell. Returns the
// end cell.
SCell Follow(const Grid& g, int x, int y, const SDetour& d) {
  for (int i = 0; i < d.steps; ++i) {
    x += kDirDX[d.dirs[i]];
    y += kDirDY[d.dirs[i]];
    EXPECT_TRUE(g.walk.Free(x, y)) << "step " << i << " onto " << x << "," << y;
  }
  return {x, y};
}

// Walks straight lines and detours to the destination, as a character does; returns
// the number of steps, or -1 when the walk ends early.
int Walk(Grid& g, CPathFinder& pf, int x, int y, int tx, int ty, int limit = 5000) {
  int steps = 0;
  while (!(x == tx && y == ty)) {
    CCellLine line;
    line.Start(x, y, tx, ty);
    int nx, ny;
    line.Next(&nx, &ny);
    if (g.walk.Free(nx, ny)) {
      x = nx, y = ny;
    } else {
      SDetour d;
      pf.FindDetour(g.walk, x, y, DirectionOfStep(nx - x, ny - y), tx, ty, &d);
      if (d.mode == 0) return -1;
      SCell e = Follow(g, x, y, d);
      x = e.x, y = e.y;
      steps += d.steps - 1;
    }
    if (++steps > limit) return -1;
  }
  return steps;
}

TEST(PathFind, FloodFillIsFourConnected) {
  Grid g;
  CPathFinder pf;
  // A U of 3 + 5 + 3 cells and a block touching it only at a corner.
  g.Column(10, 10, 12);
  g.Row(13, 10, 14);
  g.Column(14, 10, 12);
  g.Block(15, 14);
  EXPECT_EQ(pf.MarkObstacle(g.walk, 10, 10), 11);
  EXPECT_TRUE(pf.InObstacle(g.walk, 14, 10));
  EXPECT_FALSE(pf.InObstacle(g.walk, 15, 14));
  EXPECT_FALSE(pf.InObstacle(g.walk, 12, 12));
  EXPECT_EQ(pf.MarkObstacle(g.walk, 15, 14), 1);
  EXPECT_FALSE(pf.InObstacle(g.walk, 10, 10));
  // A free cell is no obstacle; the walker's own cell is free.
  EXPECT_EQ(pf.MarkObstacle(g.walk, 200, 200), 0);
  g.occ[size_t(GridIndex(30, 30))] = 1;
  EXPECT_EQ(pf.MarkObstacle(g.walk, 30, 30), 0);
}

TEST(PathFind, FloodFillMarksALargeIrregularArea) {
  Grid g;
  CPathFinder pf;
  // Bands between free diagonals, joined only through the two edge columns.
  int taken = 0;
  for (int y = 100; y < 300; ++y)
    for (int x = 100; x < 300; ++x)
      if ((x + y) % 7 != 0 || x == 100 || x == 299) {
        g.Block(x, y);
        ++taken;
      }
  EXPECT_EQ(pf.MarkObstacle(g.walk, 200, 151), taken);
}

TEST(PathFind, ShorterSideIsFollowed) {
  // Walking in direction 2 (towards y - 1) into a row wall: the left probe turns towards
  // smaller x, the right one towards larger x.
  struct Case {
    int x0, x1;
    int mode;
  } cases[] = {{95, 130, 1}, {70, 105, 2}};
  for (const Case& c : cases) {
    Grid g;
    CPathFinder pf;
    g.Row(100, c.x0, c.x1);
    uint8_t dirs[kMaxProbeSteps];
    pf.MarkObstacle(g.walk, 100, 100);
    int nl = pf.Probe(g.walk, 100, 101, 2, false, 100, 80, dirs);
    int nr = pf.Probe(g.walk, 100, 101, 2, true, 100, 80, dirs);
    ASSERT_GT(nl, 0);
    ASSERT_GT(nr, 0);
    EXPECT_EQ(c.mode == 1, nl < nr);
    SDetour d;
    pf.FindDetour(g.walk, 100, 101, 2, 100, 80, &d);
    EXPECT_EQ(d.mode, c.mode);
    EXPECT_EQ(d.steps, std::min(nl, nr));
    SCell end = Follow(g, 100, 101, d);
    // Past the wall's end on the chosen side, with a clear line.
    if (c.mode == 1)
      EXPECT_LT(end.x, c.x0 + 1);
    else
      EXPECT_GT(end.x, c.x1 - 1);
    EXPECT_FALSE(pf.LineCrosses(g.walk, end.x, end.y, 100, 80));
  }
}

TEST(PathFind, EqualSidesTakeTheRight) {
  Grid g;
  CPathFinder pf;
  // Walking towards x + 1, y + 1 (direction 5) into a wall across that diagonal; the
  // layout is mirror-symmetric about the walk's line.
  for (int i = -10; i <= 10; ++i) g.Block(110 + i, 110 - i);
  pf.MarkObstacle(g.walk, 110, 110);
  uint8_t dirs[kMaxProbeSteps];
  int nl = pf.Probe(g.walk, 109, 109, 5, false, 130, 130, dirs);
  int nr = pf.Probe(g.walk, 109, 109, 5, true, 130, 130, dirs);
  ASSERT_GT(nl, 0);
  ASSERT_EQ(nl, nr);
  SDetour d;
  pf.FindDetour(g.walk, 109, 109, 5, 130, 130, &d);
  EXPECT_EQ(d.mode, 2);
  EXPECT_EQ(d.steps, nr);
}

TEST(PathFind, WalkGetsAroundAWallAndAPocket) {
  Grid g;
  CPathFinder pf;
  // A cup open away from the walker: the straight line runs into its bottom.
  g.Row(200, 180, 220);
  g.Column(180, 190, 200);
  g.Column(220, 190, 200);
  EXPECT_GT(Walk(g, pf, 200, 230, 200, 150), 0);
  // From inside the cup out past its back.
  EXPECT_GT(Walk(g, pf, 200, 195, 200, 240), 0);
}

TEST(PathFind, ClosedRingOfSixHundredCellsStopsTheWalk) {
  Grid g;
  CPathFinder pf;
  // A square ring of 600 cells around the destination.
  g.Row(100, 100, 250);
  g.Row(249, 100, 250);
  g.Column(100, 101, 248);
  g.Column(250, 101, 248);
  int cells = 0;
  for (uint16_t v : g.occ) cells += v != 0;
  ASSERT_EQ(cells, 151 * 2 + 148 * 2);
  SDetour d;
  d.mode = 7;
  pf.FindDetour(g.walk, 175, 260, 2, 175, 175, &d);
  EXPECT_EQ(d.mode, 0);
  EXPECT_EQ(Walk(g, pf, 175, 260, 175, 175), -1);
}

TEST(PathFind, WallAcrossTheMapFailsBothProbes) {
  Grid g;
  CPathFinder pf;
  g.Column(256, 0, kGridSide - 1);
  SDetour d;
  pf.FindDetour(g.walk, 257, 300, 7, 200, 300, &d);
  EXPECT_EQ(d.mode, 0);
}

TEST(PathFind, ProbeFailsAfterFiveHundredSteps) {
  // From the bottom of a deep cup towards a cell behind it: out over either rim and back
  // down the outside. Arms of 261 cells need more than 500 steps, arms of 201 fewer.
  struct Case {
    int top;
    bool passes;
  } cases[] = {{40, false}, {100, true}};
  for (const Case& c : cases) {
    Grid g;
    CPathFinder pf;
    g.Row(300, 240, 260);
    g.Column(240, c.top, 299);
    g.Column(260, c.top, 299);
    SDetour d;
    pf.FindDetour(g.walk, 250, 299, 6, 250, 400, &d);
    EXPECT_EQ(d.mode != 0, c.passes) << "top " << c.top;
    if (c.passes) EXPECT_GT(d.steps, 400);
  }
}

TEST(PathFind, BattleWindowBorderIsPartOfTheObstacle) {
  SCellRect window{87, 87, 113, 113};
  // A wall from border to border cannot be passed inside the window; without the
  // window it can.
  {
    Grid g;
    CPathFinder pf;
    g.Row(100, 88, 112);
    SDetour d;
    pf.FindDetour(g.walk, 100, 101, 2, 100, 90, &d);
    EXPECT_NE(d.mode, 0);
    g.walk.window = &window;
    pf.FindDetour(g.walk, 100, 101, 2, 100, 90, &d);
    EXPECT_EQ(d.mode, 0);
  }
  // A wall touching the right border: the way round runs left, and no probe cell lies
  // on or beyond the border.
  {
    Grid g;
    CPathFinder pf;
    g.walk.window = &window;
    g.Row(100, 97, 112);
    SDetour d;
    pf.FindDetour(g.walk, 100, 101, 2, 100, 90, &d);
    EXPECT_EQ(d.mode, 1);
    int x = 100, y = 101;
    for (int i = 0; i < d.steps; ++i) {
      x += kDirDX[d.dirs[i]];
      y += kDirDY[d.dirs[i]];
      EXPECT_TRUE(window.Contains(x, y) && !window.OnBorder(x, y)) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace kv
