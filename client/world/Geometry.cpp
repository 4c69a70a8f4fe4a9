/*
 * Implements the grid geometry. It covers picking a cell from a pixel with a 64 x 32 lookup table,
 * the direction helpers, the per-speed step tables, a Bresenham cell line, the fixed stage tables
 * and the light-spot table. The lookup tables are function-local statics, built on their first use
 * and shared after that. WorldToCell splits a pixel into a 64 x 32 block and an offset within it,
 * and the table corrects the cell that the block alone gives. StepPair and StepMove read the step
 * table by speed and frame, and AddLightSpot-style callers pair LightSpotCells with
 * LightSpotCount.
 */
#include "client/world/Geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace kv {

const int kDirDX[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
const int kDirDY[8] = {0, -1, -1, -1, 0, 1, 1, 1};

namespace {

// Which diamond a pixel of the 64 x 32 block belongs to, relative to the block's own.
struct SPickTable {
  // Holds offsets added to the block's base cell (b + a, b - a). That cell's diamond centre lies
  // on the block's left edge at mid-height, so pixels to its right and above or below belong to a
  // neighbour.
  int8_t dx[32][64];
  int8_t dy[32][64];
  SPickTable() {
    for (int v = 0; v < 32; ++v) {
      for (int u = 0; u < 64; ++u) {
        int ax = 0, ay = 0;
        if (v < 15) {
          if (u < 2 * v + 2) {
          } else if (u > 61 - 2 * v) {
            ax = 1, ay = -1;
          } else {
            ay = -1;
          }
        } else if (v == 15) {
          if (u >= 32) ax = 1, ay = -1;
        } else if (v < 31) {
          if (u < 62 - 2 * v) {
          } else if (u > 1 + 2 * v) {
            ax = 1, ay = -1;
          } else {
            ax = 1;
          }
        } else {
          ax = 1;
        }
        dx[v][u] = int8_t(ax);
        dy[v][u] = int8_t(ay);
      }
    }
  }
};

const SPickTable& PickTable() {
  static const SPickTable t;
  return t;
}

// Rounds toward negative infinity for positive b. For example, FloorDiv(-1, 64) is -1, which puts
// world pixel -1 at offset 63 of block -1.
int FloorDiv(int a, int b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Frames per diagonal or vertical step: 16 at speed 0, down to 4 at speed 12.
constexpr int kStepFramesBySpeed[kSpeeds] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4};

// Spreads 32 and 16 pixels over n frames: frame f gets the difference of two rounded-down
// shares, so every frame gets the floor or the ceiling and the totals are exact.
struct SStepTables {
  SStepPair pairs[kSpeeds][16];
  SStepTables() {
    for (int s = 0; s < kSpeeds; ++s) {
      int n = kStepFramesBySpeed[s];
      for (int f = 0; f < n; ++f) {
        // For n = 12, a runs 2, 3, 3, 2, ... and sums to exactly 32 over the 12 frames.
        pairs[s][f].a = int8_t(32 * (f + 1) / n - 32 * f / n);
        pairs[s][f].b = int8_t(16 * (f + 1) / n - 16 * f / n);
      }
    }
  }
};

const SStepTables& StepTables() {
  static const SStepTables t;
  return t;
}

const SStageExit kExits[] = {
    {0, 185, 187, 374, 376, {1, 163, 136}}, {0, 318, 320, 291, 293, {2, 85, 117}},
    {1, 161, 163, 111, 113, {0, 188, 361}}, {1, 177, 179, 384, 384, {4, 28, 216}},
    {2, 67, 72, 106, 108, {0, 303, 287}},   {4, 26, 32, 228, 229, {1, 177, 366}},
};

const char* const kMusic[12] = {"Ext.mid",         "Ext.mid",         "Ext.mid",     "Summer2.mid",
                                "Summer1.mid",     "Winter1.mid",     "Winter2.mid", "Outer.mid",
                                "summcombat1.mid", "wintcombat1.mid", "Simul.mid",   "Combat.mid"};

// Cumulative cell counts of rings 0..22.
constexpr int kRingEnds[kLightRings] = {1,   5,   21,  37,  61,  97,  137,  177,  221,  293,  349, 421,
                                        489, 569, 665, 749, 861, 973, 1085, 1201, 1313, 1457, 1597};

struct SLightTable {
  std::array<SLightCell, kLightSpotCells> cells{};
  SLightTable() {
    struct P {
      int dx, dy, d2;
      double angle;
    };
    std::vector<P> all;
    for (int dy = -24; dy <= 24; ++dy)
      for (int dx = -24; dx <= 24; ++dx)
        all.push_back({dx, dy, dx * dx + dy * dy, std::atan2(double(dy), double(dx))});
    // Sorts by squared distance, and breaks ties by angle so the order is fixed. Two distinct
    // cells cannot share both values.
    std::sort(all.begin(), all.end(), [](const P& a, const P& b) {
      if (a.d2 != b.d2) return a.d2 < b.d2;
      return a.angle < b.angle;
    });
    int ring = 0;
    for (int i = 0; i < kLightSpotCells; ++i) {
      while (i >= kRingEnds[ring]) ++ring;
      cells[size_t(i)] = {int8_t(all[size_t(i)].dx), int8_t(all[size_t(i)].dy), uint8_t(ring)};
    }
  }
};

}  // namespace

// For example, world pixel (32, 16) is block (0, 0) at offset (32, 16). The table gives +1 in x,
// so the result is cell (1, 0), whose CellCentre is exactly (32, 16).
SCell WorldToCell(int wx, int wy) {
  int a = FloorDiv(wx, kCellWidth), b = FloorDiv(wy, kCellHeight);
  int u = wx - a * kCellWidth, v = wy - b * kCellHeight;
  const SPickTable& t = PickTable();
  return {b + a + t.dx[v][u], b - a + t.dy[v][u]};
}

// Returns the index into kDirDX and kDirDY. The result is -1 for (0, 0) and for anything more than
// one cell away.
int DirectionOfStep(int dx, int dy) {
  for (int d = 0; d < 8; ++d)
    if (kDirDX[d] == dx && kDirDY[d] == dy) return d;
  return -1;
}

int DirectionTo(int ax, int ay, int bx, int by) {
  // Equal x is answered directly: 2 when b is above, 10 when b is below or at the same point.
  if (ax == bx) return by < ay ? 2 : 10;
  double theta = std::atan2(double(by - ay), double(bx - ax));
  // Splits -pi..pi into 32 half-sectors and rounds to 16 sectors rotated by 14. A target straight
  // right gives theta 0, k 16 and result 6. A target straight up gives k 8 and result 2, which
  // matches the shortcut above.
  int k = int(std::floor((theta + M_PI) * 16.0 / M_PI));
  return ((k + 1) / 2 + 14) % 16;
}

int ClampSpeed(int speed) {
  return speed < 0 ? 0 : speed >= kSpeeds ? kSpeeds - 1 : speed;
}

int StepFrames(int speed) {
  return kStepFramesBySpeed[ClampSpeed(speed)];
}

int StepFramesFor(int speed, int dir) {
  return IsHorizontalDir(dir) ? 2 * StepFrames(speed) : StepFrames(speed);
}

SStepPair StepPair(int speed, int frame) {
  int s = ClampSpeed(speed);
  int n = kStepFramesBySpeed[s];
  // A negative frame moves nothing. Larger frames wrap modulo n, so a horizontal step of 2n frames
  // runs the table twice.
  if (frame < 0) return {};
  return StepTables().pairs[s][frame % n];
}

SPixel StepMove(int speed, int dir, int frame) {
  SStepPair p = StepPair(speed, frame);
  // The screen direction of each grid direction: x sign and y sign of its pixel move.
  static const int kSX[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
  static const int kSY[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
  dir = DirWrap(dir);
  // Horizontal steps move only in x, by a sum of 64 over 2n frames. Vertical steps move only in y,
  // by 32. Diagonal steps move (32, 16). For example, direction 4 gives (+32, +16), which is
  // CellToWorld's difference for (x + 1, y).
  if (IsHorizontalDir(dir)) return {kSX[dir] * p.a, 0};
  if (IsVerticalDir(dir)) return {0, kSY[dir] * p.a};
  return {kSX[dir] * p.a, kSY[dir] * p.b};
}

void CCellLine::Start(int x0, int y0, int x1, int y1) {
  m_x = x0, m_y = y0, m_x1 = x1, m_y1 = y1;
  m_dx = x1 > x0 ? x1 - x0 : x0 - x1;
  // m_dy is kept negative so that a single error term covers every octant of the line.
  m_dy = -(y1 > y0 ? y1 - y0 : y0 - y1);
  m_sx = x0 < x1 ? 1 : -1;
  m_sy = y0 < y1 ? 1 : -1;
  m_err = m_dx + m_dy;
}

// The start cell is never returned, and the end cell is returned last. Each call moves x, y or
// both by one, so consecutive cells are always neighbours. If Start was given the same cell twice,
// the first call returns false.
bool CCellLine::Next(int* x, int* y) {
  if (Done()) return false;
  int e2 = 2 * m_err;
  if (e2 >= m_dy) {
    m_err += m_dy;
    m_x += m_sx;
  }
  if (e2 <= m_dx) {
    m_err += m_dx;
    m_y += m_sy;
  }
  *x = m_x;
  *y = m_y;
  return true;
}

bool InSanctuary(int stage, int x, int y) {
  // Covers stage 0 only, with x from 190 through 207 and y from 238 through 249.
  return stage == 0 && x >= 190 && x < 208 && y >= 238 && y < 250;
}

const SStageExit* FindStageExit(int stage, int x, int y) {
  // Returns the first matching entry in table order.
  for (const SStageExit& e : kExits)
    if (e.stage == stage && x >= e.x0 && x <= e.x1 && y >= e.y0 && y <= e.y1) return &e;
  return nullptr;
}

int StageMinLevel(int stage) {
  if (stage < 0 || stage >= kStages) return 0;
  // Stage 4 needs level 15, and any other stage in range needs level 1.
  return stage == 4 ? 15 : 1;
}

const char* StageMapFile(int stage) {
  static const char* const kMaps[kStages] = {"1stage.map", "2stage.map", "3stage.map", nullptr, "5stage.map"};
  return stage >= 0 && stage < kStages ? kMaps[stage] : nullptr;
}

const char* StageMusic(int stage) {
  return stage >= 0 && stage < 12 ? kMusic[stage] : nullptr;
}

const SLightCell* LightSpotCells() {
  static const SLightTable t;
  return t.cells.data();
}

int LightSpotCount(int k) {
  k = std::clamp(k, 0, 19);
  // Rings 0..k+3 end at kRingEnds[k + 3]. For example, k = 0 uses 37 cells and k = 19 uses all
  // 1597.
  return kRingEnds[k + 3];
}

}  // namespace kv
