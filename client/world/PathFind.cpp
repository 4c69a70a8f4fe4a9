/*
 * Marks the obstacle ahead of a walker and probes a way around it. MarkObstacle stamps the
 * obstacle's cells in m_mark with the current m_stamp. InObstacle and LineCrosses read that
 * marking until the next MarkObstacle call, and Probe uses them to follow the obstacle's edge.
 * FindDetour runs these steps in that order.
 */
#include "client/world/PathFind.h"

namespace kv {

namespace {

// Cells outside the grid and cells holding the walker's own value are never taken.
bool Taken(const SWalkGrid& g, int x, int y) {
  if (!InGrid(x, y)) return false;
  uint16_t v = g.occupancy[GridIndex(x, y)];
  return v != 0 && v != g.self;
}

}  // namespace

// m_mark starts zeroed; the stack is always written before it is read.
CPathFinder::CPathFinder() : m_mark(new uint32_t[kGridCells]()), m_stack(new int32_t[kGridCells]) {}

int CPathFinder::MarkObstacle(const SWalkGrid& g, int x, int y) {
  // A fresh stamp per obstacle, so nothing needs clearing; on wrap-around the grid is.
  if (++m_stamp == 0) {
    for (int i = 0; i < kGridCells; ++i) m_mark[size_t(i)] = 0;
    m_stamp = 1;
  }
  // A free start cell marks nothing, so afterwards only the window border counts as obstacle.
  if (!Taken(g, x, y)) return 0;
  uint32_t* mark = m_mark.get();
  int marked = 0;
  int top = 0;
  m_stack[top++] = GridIndex(x, y);
  while (top > 0) {
    int i = m_stack[--top];
    int sy = i / kGridSide, sx = i % kGridSide;
    if (mark[i] == m_stamp) continue;
    int l = sx, r = sx;
    while (l > 0 && mark[size_t(GridIndex(l - 1, sy))] != m_stamp && Taken(g, l - 1, sy)) --l;
    while (r < kGridSide - 1 && mark[size_t(GridIndex(r + 1, sy))] != m_stamp && Taken(g, r + 1, sy)) ++r;
    for (int cx = l; cx <= r; ++cx) mark[size_t(GridIndex(cx, sy))] = m_stamp;
    marked += r - l + 1;
    // Pushes one seed per run of unmarked taken cells in the rows above and below. Diagonal cells
    // are not followed, so the fill is 4-connected, and seeds beyond kGridCells are dropped.
    for (int ny = sy - 1; ny <= sy + 1; ny += 2) {
      if (ny < 0 || ny >= kGridSide) continue;
      bool inRun = false;
      for (int cx = l; cx <= r; ++cx) {
        bool open = mark[size_t(GridIndex(cx, ny))] != m_stamp && Taken(g, cx, ny);
        if (open && !inRun && top < kGridCells) m_stack[top++] = GridIndex(cx, ny);
        inRun = open;
      }
    }
  }
  return marked;
}

bool CPathFinder::InObstacle(const SWalkGrid& g, int x, int y) const {
  if (!InGrid(x, y)) return false;
  if (g.window && g.window->OnBorder(x, y)) return true;
  return m_mark[size_t(GridIndex(x, y))] == m_stamp;
}

bool CPathFinder::LineCrosses(const SWalkGrid& g, int x0, int y0, int x1, int y1) const {
  CCellLine line;
  line.Start(x0, y0, x1, y1);
  int x, y;
  while (line.Next(&x, &y))
    if (InObstacle(g, x, y)) return true;
  return false;
}

int CPathFinder::Probe(const SWalkGrid& g, int x, int y, int dir, bool right, int tx, int ty,
                       uint8_t* dirs) const {
  // The left probe sweeps counter-clockwise from d - 3, the right one clockwise from
  // d + 3: through the back, then the side the obstacle is on, so the first free cell
  // after an obstacle cell hugs the wall.
  int inc = right ? 1 : -1;
  int d = DirWrap(dir);
  for (int step = 0; step < kMaxProbeSteps; ++step) {
    int first = DirWrap(d + 3 * inc);
    int prev = first;
    int next = -1;
    for (int k = 1; k <= 8; ++k) {
      int c = DirWrap(first + k * inc);
      // A direction is taken when the one before it in the sweep points into the obstacle and it
      // leads to a free cell. With wrap, a right probe heading 0 tries 4, 5, 6, 7, 0, 1, 2, 3.
      if (InObstacle(g, x + kDirDX[prev], y + kDirDY[prev]) && g.Free(x + kDirDX[c], y + kDirDY[c])) {
        next = c;
        break;
      }
      prev = c;
    }
    if (next < 0) return -1;
    x += kDirDX[next];
    y += kDirDY[next];
    if (!g.area.Contains(x, y)) return -1;
    // Written before the line test, so the returned count includes the step just taken.
    dirs[step] = uint8_t(next);
    d = next;
    if (!LineCrosses(g, x, y, tx, ty)) return step + 1;
  }
  return -1;
}

void CPathFinder::FindDetour(const SWalkGrid& g, int x, int y, int dir, int tx, int ty, SDetour* out) {
  out->mode = 0;
  out->steps = 0;
  MarkObstacle(g, x + kDirDX[DirWrap(dir)], y + kDirDY[DirWrap(dir)]);
  uint8_t left[kMaxProbeSteps];
  int nl = Probe(g, x, y, dir, false, tx, ty, left);
  // The right probe writes straight into out->dirs; the left one's directions are copied only when
  // it is chosen. With nl = 7 and nr = 7 the right probe wins; with nl = 5 and nr = 9 the left one
  // does.
  int nr = Probe(g, x, y, dir, true, tx, ty, out->dirs);
  if (nr >= 0 && (nl < 0 || nr <= nl)) {
    out->mode = 2;
    out->steps = nr;
    return;
  }
  if (nl >= 0) {
    out->mode = 1;
    out->steps = nl;
    for (int i = 0; i < nl; ++i) out->dirs[i] = left[i];
  }
}

}  // namespace kv
