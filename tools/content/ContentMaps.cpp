// Stage maps painted from a short list of terrain, road and object lines, then checked:
// every named place must be walkable and reachable from the first one.
#include <algorithm>
#include <cmath>
#include <deque>

#include "common/MapFile.h"
#include "common/TextCode.h"
#include "tools/content/Content.h"

namespace kv::content {
namespace {

// Applies a map's lines in order, with later painting over earlier. m_reserved marks cells that
// roads, plazas and exits must keep walkable, and m_object marks object footprints. Run ends with
// a flood fill from the first place.
class CMapPainter {
 public:
  // The random source is seeded from the source file's name, so a given file always scatters the
  // same objects. The stage's tile-set names fill the slots in order; a stage with none, or with
  // more than the slots hold, is rejected.
  CMapPainter(const CContent& c, int stage, const std::string& source)
      : m_c(c), m_stage(stage), m_rnd(source) {
    const auto& sets = c.stageTileSets[stage];
    if (sets.empty() || sets.size() > size_t(kMapTileSetSlots))
      throw CContentError(source + ": stage has no tile sets");
    for (size_t i = 0; i < sets.size(); ++i) m_map.background.tileSets[i] = sets[i];
  }

  void Run(const std::vector<SLine>& lines);
  SMapFile& Map() { return m_map; }

 private:
  SMapBackground& Bg() { return m_map.background; }
  // Returns the slot holding the named tile set; a name not in the stage's list fails the line.
  int SetIndex(const SLine& l, const std::string& name) {
    for (int i = 0; i < kMapTileSetSlots; ++i)
      if (Bg().tileSets[i] == name) return i;
    l.Fail("tile set " + name + " is not in this stage's list");
  }
  // The frame comes from a hash of the text "x,y" seeded with the slot, so a cell keeps the same
  // variant however often it is repainted. Water, deep water, lava and cliff block a cell only
  // when it is not reserved, so painting water over a road leaves the road open; any other kind
  // clears the block.
  void Paint(int x, int y, int set) {
    if (!Bg().Inside(x, y)) return;
    const size_t at = Bg().At(x, y);
    Bg().tileSet[at] = uint8_t(set);
    const int frames = m_c.tileFrames.at(Bg().tileSets[set]);
    Bg().tileFrame[at] =
        uint16_t(HashName(std::to_string(x) + "," + std::to_string(y), uint64_t(set)) % uint64_t(frames));
    Bg().flags[at] |= kCellTile;
    const std::string& kind = m_c.tileKinds.at(Bg().tileSets[set]);
    const bool blocks = kind == "water" || kind == "deepwater" || kind == "lava" || kind == "cliff";
    if (blocks && !m_reserved[at])
      Bg().flags[at] |= kCellBlocked;
    else if (!blocks)
      Bg().flags[at] &= uint8_t(~kCellBlocked);
  }
  // Reserves the cell and paints it. If the tile already there is water, deep water or lava and a
  // bridge set was named, the bridge is painted instead. Cliff does not count as wet, so a road
  // across a cliff gets the road set. Paint leaves the flag untouched when a blocking kind lands
  // on a reserved cell, so the flag is cleared around it to leave the cell open.
  void Keep(int x, int y, int set) {
    if (!Bg().Inside(x, y)) return;
    const size_t at = Bg().At(x, y);
    m_reserved[at] = 1;
    const std::string& kind = m_c.tileKinds.at(Bg().tileSets[Bg().tileSet[at]]);
    const bool wet = kind == "water" || kind == "deepwater" || kind == "lava";
    Bg().flags[at] &= uint8_t(~kCellBlocked);
    Paint(x, y, wet && m_bridge >= 0 ? m_bridge : set);
    Bg().flags[at] &= uint8_t(~kCellBlocked);
  }
  // Checks the footprint grown by ring cells on every side; a 2 x 1 footprint at (10, 10) with
  // ring 1 covers x 9 to 12 and y 9 to 11. A cell within two of the map's edge, or one that is
  // reserved, blocked or already under an object, rejects the spot.
  bool FreeFor(int ax, int ay, int fx, int fy, int ring) const {
    for (int y = ay - ring; y < ay + fy + ring; ++y)
      for (int x = ax - ring; x < ax + fx + ring; ++x) {
        if (x < 2 || y < 2 || x >= m_map.background.width - 2 || y >= m_map.background.height - 2)
          return false;
        const size_t at = m_map.background.At(x, y);
        if (m_reserved[at] || (m_map.background.flags[at] & kCellBlocked) || m_object[at]) return false;
      }
    return true;
  }
  void PlaceObject(const SLine& l, const std::string& name, int ax, int ay, const std::string& instance);

  const CContent& m_c;
  int m_stage;
  CRandom m_rnd;
  SMapFile m_map;
  std::vector<uint8_t> m_reserved, m_object;
  int m_bridge = -1;
  // Named places in the order they were read; the first is the start of the reachability check.
  std::vector<std::pair<std::string, std::pair<int, int>>> m_places;
};

// The object must be known and listed for this stage. Its footprint is blocked and each cell
// records its offset from the anchor. An object line is not checked against roads or other
// objects; only scatter checks for free ground.
void CMapPainter::PlaceObject(const SLine& l, const std::string& name, int ax, int ay,
                              const std::string& instance) {
  auto it = m_c.objects.find(name);
  if (it == m_c.objects.end() || std::find(m_c.stageObjects[m_stage].begin(), m_c.stageObjects[m_stage].end(),
                                           name) == m_c.stageObjects[m_stage].end())
    l.Fail("object " + name + " is not in this stage's list");
  const int fx = it->second.footX, fy = it->second.footY;
  for (int dy = 0; dy < fy; ++dy)
    for (int dx = 0; dx < fx; ++dx) {
      if (!Bg().Inside(ax + dx, ay + dy)) l.Fail("object " + name + " reaches outside the map");
      const size_t at = Bg().At(ax + dx, ay + dy);
      Bg().flags[at] |= kCellBlocked;
      Bg().owner[at] = SMapBackground::OwnerOffset(dx, dy);
      m_object[at] = 1;
    }
  SMapObject o;
  o.sprite = name;
  o.x = uint32_t(ax);
  o.y = uint32_t(ay);
  o.instance = instance;
  m_map.objects.objects.push_back(o);
}

void CMapPainter::Run(const std::vector<SLine>& lines) {
  for (const SLine& l : lines) {
    const std::string& k = l[0];
    if (k == "size") {
      const int w = l.Int(1), h = l.Int(2);
      // A map must be sized before any other line, because that sizes the reserve and object grids
      // used by every later step.
      if (w < 16 || h < 16 || w > kMapMaxSide || h > kMapMaxSide) l.Fail("a map is 16 to 512 cells a side");
      Bg().Resize(w, h);
      m_reserved.assign(size_t(w) * size_t(h), 0);
      m_object.assign(size_t(w) * size_t(h), 0);
      continue;
    }
    if (Bg().width == 0) l.Fail("the first line must give the size");
    if (k == "title") {
      m_map.objects.title = Utf8ToCp949(l[1]);
    } else if (k == "text") {
      m_map.objects.text = Utf8ToCp949(l[1]);
    } else if (k == "fill") {
      const int s = SetIndex(l, l[1]);
      for (int y = 0; y < Bg().height; ++y)
        for (int x = 0; x < Bg().width; ++x) Paint(x, y, s);
    } else if (k == "noise") {
      const int s = SetIndex(l, l[1]);
      const double scale = l.Num(2), level = l.Num(3);
      // The seed mixes the set's name with the line number, so two noise lines for the same set
      // give different patterns.
      const uint64_t seed = HashName(l[1] + std::to_string(l.line));
      for (int y = 0; y < Bg().height; ++y)
        for (int x = 0; x < Bg().width; ++x)
          if (ValueNoise(x * scale, y * scale, seed) > level) Paint(x, y, s);
    } else if (k == "lake") {
      const int s = SetIndex(l, l[1]);
      const double cx = l.Num(2), cy = l.Num(3), rx = l.Num(4), ry = l.Num(5);
      // The loop covers the ellipse's box plus 4 cells. Noise moves the edge: for noise between 0
      // and 1 the radius varies from 0.825 to 1.175 times the given one.
      const uint64_t seed = HashName("lake" + std::to_string(l.line));
      for (int y = int(cy - ry - 4); y <= int(cy + ry + 4); ++y)
        for (int x = int(cx - rx - 4); x <= int(cx + rx + 4); ++x) {
          const double dx = (x - cx) / rx, dy = (y - cy) / ry;
          const double edge = 1.0 + 0.35 * (ValueNoise(x * 0.15, y * 0.15, seed) - 0.5);
          if (dx * dx + dy * dy <= edge * edge) Paint(x, y, s);
        }
    } else if (k == "cliff") {
      const int s = SetIndex(l, l[1]);
      // Fields 2 to 5 are x0 y0 x1 y1, and both corners are included.
      for (int y = l.Int(3); y <= l.Int(5); ++y)
        for (int x = l.Int(2); x <= l.Int(4); ++x) Paint(x, y, s);
    } else if (k == "bridge") {
      m_bridge = SetIndex(l, l[1]);
    } else if (k == "road") {
      const int s = SetIndex(l, l[1]);
      const int width = l.Int(2);
      // Needs a set, a width and an even count of two or more coordinates; "road dirt 3 10 10 40
      // 20" has 7 fields and makes one segment.
      if (l.Size() < 7 || (l.Size() - 3) % 2) l.Fail("road SET WIDTH and two or more points");
      // Each pair of consecutive points is joined by a Bresenham line, and a square of side width
      // is stamped at every step: width 3 covers offsets -1 to 1, width 2 covers 0 to 1, width 1
      // covers 0 alone.
      for (size_t i = 3; i + 3 < l.Size(); i += 2) {
        int x0 = l.Int(i), y0 = l.Int(i + 1);
        const int x1 = l.Int(i + 2), y1 = l.Int(i + 3);
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1,
                  sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
          for (int oy = -(width - 1) / 2; oy <= width / 2; ++oy)
            for (int ox = -(width - 1) / 2; ox <= width / 2; ++ox) Keep(x0 + ox, y0 + oy, s);
          if (x0 == x1 && y0 == y1) break;
          const int e2 = 2 * err;
          if (e2 >= dy) {
            err += dy;
            x0 += sx;
          }
          if (e2 <= dx) {
            err += dx;
            y0 += sy;
          }
        }
      }
    } else if (k == "plaza" || k == "exit") {
      int s = -1;
      if (k == "plaza") s = SetIndex(l, l[1]);
      // A plaza's corners follow its set; an exit has no set, so its corners start at field 1.
      const size_t o = k == "plaza" ? 2 : 1;
      for (int y = l.Int(o + 1); y <= l.Int(o + 3); ++y)
        for (int x = l.Int(o); x <= l.Int(o + 2); ++x) {
          if (!Bg().Inside(x, y)) l.Fail("outside the map");
          int set = s;
          if (set < 0) {
            set = Bg().tileSet[Bg().At(x, y)];
            // An exit uses the stage's arrow_s slot if it has one, and otherwise keeps the cell's
            // current set while still reserving it.
            for (int i = 0; i < kMapTileSetSlots; ++i)
              if (Bg().tileSets[i] == "arrow_s") set = i;
          }
          Keep(x, y, set);
        }
    } else if (k == "border") {
      // Border cells lose their reservation first, so a blocking border also closes roads that ran
      // to the edge.
      const int s = SetIndex(l, l[1]), n = l.Int(2);
      for (int y = 0; y < Bg().height; ++y)
        for (int x = 0; x < Bg().width; ++x)
          if (x < n || y < n || x >= Bg().width - n || y >= Bg().height - n) {
            m_reserved[Bg().At(x, y)] = 0;
            Paint(x, y, s);
          }
    } else if (k == "object") {
      PlaceObject(l, l[1], l.Int(2), l.Int(3), l.Size() > 4 ? l[4] : "");
    } else if (k == "scatter") {
      std::vector<std::string> names;
      // Splits the comma list; an empty item, as in "a,,b", gives an empty name that fails the
      // lookup below.
      for (size_t a = 0, b; a <= l[1].size(); a = b + 1) {
        b = l[1].find(',', a);
        if (b == std::string::npos) b = l[1].size();
        names.push_back(l[1].substr(a, b - a));
      }
      const int count = l.Int(2), x0 = l.Int(3), y0 = l.Int(4), x1 = l.Int(5), y1 = l.Int(6);
      // Tries stop at six times the count, so a crowded area can get fewer objects than asked for
      // without any error.
      for (int placed = 0, tries = 0; placed < count && tries < count * 6; ++tries) {
        const std::string& name = names[size_t(m_rnd.Range(0, int(names.size()) - 1))];
        auto it = m_c.objects.find(name);
        if (it == m_c.objects.end()) l.Fail("no object " + name);
        const int ax = m_rnd.Range(x0, x1), ay = m_rnd.Range(y0, y1);
        if (!FreeFor(ax, ay, it->second.footX, it->second.footY, 1)) continue;
        // Only the anchor cell's terrain kind is checked, not the rest of the footprint.
        const std::string& kind = m_c.tileKinds.at(Bg().tileSets[Bg().tileSet[Bg().At(ax, ay)]]);
        if (kind != "grass" && kind != "ground" && kind != "deco" && kind != "mud") continue;
        PlaceObject(l, name, ax, ay, "");
        ++placed;
      }
    } else if (k == "place") {
      const int x = l.Int(2), y = l.Int(3);
      if (!Bg().Inside(x, y)) l.Fail("place outside the map");
      // A place is checked only for lying inside the map here; whether it can be walked is checked
      // after the last line.
      m_places.push_back({l[1], {x, y}});
    } else {
      l.Fail("unknown map line " + k);
    }
  }
  // Every place must be walkable and connected to the first.
  if (m_places.empty()) throw CContentError("a map needs at least one place");
  // Open cells must carry a tile and no block, and the outermost ring of the map never counts. If
  // the first place is not open, nothing is reached and every place fails, the first included.
  std::vector<uint8_t> seen(Bg().flags.size(), 0);
  std::deque<std::pair<int, int>> q;
  auto open = [&](int x, int y) {
    return x >= 1 && y >= 1 && x < Bg().width - 1 && y < Bg().height - 1 &&
           (Bg().flags[Bg().At(x, y)] & kCellTile) && !(Bg().flags[Bg().At(x, y)] & kCellBlocked);
  };
  const auto first = m_places[0].second;
  if (open(first.first, first.second)) {
    seen[Bg().At(first.first, first.second)] = 1;
    q.push_back(first);
  }
  while (!q.empty()) {
    const auto [x, y] = q.front();
    q.pop_front();
    for (int d = 0; d < 8; ++d) {
      // Eight directions, so two blocked cells that touch only at a corner do not cut a path.
      static const int kDx[8] = {-1, -1, 0, 1, 1, 1, 0, -1}, kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
      const int nx = x + kDx[d], ny = y + kDy[d];
      if (open(nx, ny) && !seen[Bg().At(nx, ny)]) {
        seen[Bg().At(nx, ny)] = 1;
        q.push_back({nx, ny});
      }
    }
  }
  for (const auto& [name, at] : m_places)
    if (!Bg().Inside(at.first, at.second) || !seen[Bg().At(at.first, at.second)])
      throw CContentError("stage " + std::to_string(m_stage) + ": place " + name + " is blocked or cut off");
}

}  // namespace

// Each maps.txt line names a stage from 0 to 4, the output file and the source file. The source
// name also seeds the painter and prefixes its errors.
void BuildMaps(CContent& c, const fs::path& dir) {
  for (const SLine& l : ReadTable(dir / "maps.txt")) {
    const int stage = l.Int(0);
    if (stage < 0 || stage >= 5) l.Fail("stage index 0..4");
    CMapPainter p(c, stage, l[2]);
    p.Run(ReadTable(dir / l[2]));
    c.Add("data\\" + l[1], WriteMapFile(p.Map()));
  }
}

}  // namespace kv::content
