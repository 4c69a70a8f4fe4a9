// Finding a way around an obstacle: the obstacle is the 4-connected group of taken cells
// that blocks a straight walk (a scan-line flood fill marks it), and two wall-following
// probes walk around it, one keeping it on the right (turning left) and one keeping it on
// the left (turning right), until the straight line to the destination is clear.
#pragma once

#include <cstdint>
#include <memory>

#include "client/world/Geometry.h"

namespace kv {

constexpr int kMaxProbeSteps = 500;

// Inclusive cell rectangle.
struct SCellRect {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool Contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
  bool OnBorder(int x, int y) const { return Contains(x, y) && (x == x0 || x == x1 || y == y0 || y == y1); }
};

// What the walker stands on: the occupancy grid (0 free; anything else taken) and the
// walker's own value there, which counts as free.
struct SWalkGrid {
  const uint16_t* occupancy = nullptr;  // kGridCells entries
  uint16_t self = 0;
  // Cells a probe may visit; leaving them fails the probe.
  SCellRect area;
  // In battle: the probe window, whose border counts as part of every obstacle.
  const SCellRect* window = nullptr;

  bool Free(int x, int y) const {
    if (!InGrid(x, y)) return false;
    if (window && (!window->Contains(x, y) || window->OnBorder(x, y))) return false;
    uint16_t v = occupancy[GridIndex(x, y)];
    return v == 0 || v == self;
  }
};

struct SDetour {
  int mode = 0;  // 0 none (both probes failed), 1 left, 2 right
  int steps = 0;
  uint8_t dirs[kMaxProbeSteps] = {};
};

class CPathFinder {
 public:
  CPathFinder();

  // Marks the obstacle that holds (x, y); returns the number of cells marked.
  int MarkObstacle(const SWalkGrid& g, int x, int y);
  bool InObstacle(const SWalkGrid& g, int x, int y) const;
  // Whether the straight line from (x0, y0) to (x1, y1), start excluded, meets the obstacle.
  bool LineCrosses(const SWalkGrid& g, int x0, int y0, int x1, int y1) const;
  // One probe from (x, y) heading dir; the number of steps until the line to (tx, ty) is
  // clear, or -1. The directions taken go to dirs (kMaxProbeSteps entries).
  int Probe(const SWalkGrid& g, int x, int y, int dir, bool right, int tx, int ty, uint8_t* dirs) const;
  // Walking from (x, y) in direction dir met a taken cell there: marks its obstacle and
  // runs both probes; the shorter succeeds, the right one on a tie.
  void FindDetour(const SWalkGrid& g, int x, int y, int dir, int tx, int ty, SDetour* out);

 private:
  std::unique_ptr<uint32_t[]> m_mark;
  uint32_t m_stamp = 0;
  std::unique_ptr<int32_t[]> m_stack;
};

}  // namespace kv
