// Cell geometry of the stage maps: cells are 64 x 32-pixel diamonds on a 512 x 512 grid.
// World pixels are those of CellToWorld; screen pixels are world pixels minus the view
// origin. Also the per-speed step tables, the eight directions and the fixed places.
#pragma once

#include <cstdint>

namespace kv {

constexpr int kGridSide = 512;
constexpr int kGridCells = kGridSide * kGridSide;
constexpr int kCellWidth = 64;
constexpr int kCellHeight = 32;
// The part of the screen that shows the map; the interface owns the rest.
constexpr int kMapViewWidth = 800;
constexpr int kMapViewHeight = 448;
constexpr int kStages = 5;

struct SCell {
  int x = 0, y = 0;
  bool operator==(const SCell&) const = default;
};

struct SPixel {
  int x = 0, y = 0;
  bool operator==(const SPixel&) const = default;
};

inline int GridIndex(int x, int y) {
  return y * kGridSide + x;
}
inline bool InGrid(int x, int y) {
  return x >= 0 && y >= 0 && x < kGridSide && y < kGridSide;
}

// Top-left corner of the cell's bounding box in world pixels.
inline SPixel CellToWorld(int x, int y) {
  return {32 * x - 32 * y - 32, 16 * x + 16 * y};
}
// The centre of the cell's diamond: where a character standing on it has its feet.
inline SPixel CellCentre(int x, int y) {
  return {32 * x - 32 * y, 16 * x + 16 * y + 16};
}
// The cell whose diamond holds world pixel (wx, wy); one table lookup.
SCell WorldToCell(int wx, int wy);

// Directions number the neighbours clockwise from the upper left of the screen:
// 0 (x-1, y), 1 (x-1, y-1), 2 (x, y-1), 3 (x+1, y-1), 4 (x+1, y), 5 (x+1, y+1),
// 6 (x, y+1), 7 (x-1, y+1).
extern const int kDirDX[8];
extern const int kDirDY[8];
inline int DirWrap(int d) {
  return d & 7;
}
// The direction of a neighbouring cell, -1 when (dx, dy) is not one.
int DirectionOfStep(int dx, int dy);
// Directions 3 and 7 lie 64 pixels apart on the screen and take twice the frames.
inline bool IsHorizontalDir(int d) {
  return d == 3 || d == 7;
}
// Directions 1 and 5 move straight up or down on the screen.
inline bool IsVerticalDir(int d) {
  return d == 1 || d == 5;
}

// 0..15 from pixel (ax, ay) towards (bx, by); a character uses half of it.
int DirectionTo(int ax, int ay, int bx, int by);

// Walking speeds 0..12. A diagonal or vertical step takes StepFrames(speed) frames, a
// horizontal one twice as many.
constexpr int kSpeeds = 13;
int ClampSpeed(int speed);
int StepFrames(int speed);
// Pixel pair of frame f (0..StepFrames-1) of a step: a sums to 32 and b to 16 over the
// step, each within one of the even share.
struct SStepPair {
  int8_t a = 0, b = 0;
};
SStepPair StepPair(int speed, int frame);
// The world-pixel move of frame f of a step in direction d; horizontal steps run the
// table twice.
SPixel StepMove(int speed, int dir, int frame);
int StepFramesFor(int speed, int dir);

// A straight line of cells (Bresenham), one neighbour at a time.
class CCellLine {
 public:
  void Start(int x0, int y0, int x1, int y1);
  // The next cell on the line; false once the end is reached.
  bool Next(int* x, int* y);
  bool Done() const { return m_x == m_x1 && m_y == m_y1; }
  int X() const { return m_x; }
  int Y() const { return m_y; }

 private:
  int m_x = 0, m_y = 0, m_x1 = 0, m_y1 = 0;
  int m_dx = 0, m_dy = 0, m_sx = 0, m_sy = 0, m_err = 0;
};

// Fixed places of the world.
struct SPlace {
  int stage, x, y;
};
constexpr SPlace kStartPlace{0, 175, 298};
constexpr SPlace kHospitalPlace{0, 184, 274};
constexpr SPlace kKingdomReturnPlace{0, 219, 314};
bool InSanctuary(int stage, int x, int y);

// Stage exits: an area of cells (inclusive bounds) and where it leads.
struct SStageExit {
  int stage;
  int x0, x1, y0, y1;
  SPlace to;
};
// The exit whose area holds the cell, or null.
const SStageExit* FindStageExit(int stage, int x, int y);
// Lowest level that may enter a stage; 0 for a stage index outside 0..4.
int StageMinLevel(int stage);
const char* StageMapFile(int stage);  // "1stage.map" ..., null for stage 3
const char* StageMusic(int stage);    // also entries 5..11 of the music table

// The light-spot table: cells ordered by distance from the centre in rings.
constexpr int kLightRings = 23;
constexpr int kLightSpotCells = 1597;
struct SLightCell {
  int8_t dx, dy;
  uint8_t ring;
};
const SLightCell* LightSpotCells();
// Cells used by light spot k (0..19): those of rings 0..k+3.
int LightSpotCount(int k);

}  // namespace kv
