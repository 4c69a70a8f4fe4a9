// kvtool map render: a stage map drawn as the client draws it (tiles, then the map
// objects back to front), for checking maps by eye.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/gfx/ByteSource.h"
#include "client/gfx/SpriteWriter.h"
#include "client/gfx/SpritesEx.h"
#include "common/MapFile.h"
#include "common/Png.h"
#include "common/ResFile.h"
#include "tools/Tool.h"

namespace kv::tool {
namespace {

// Renders a stage map into an indexed PNG that uses the pack's palette. Render opens the pack and
// loads the map from disk or from the pack. It decodes tile pictures on demand through a cache. It
// then either paints one small block per cell and object, or draws full-size tiles in diagonal
// order followed by depth-sorted object sprites. MapMain only parses arguments and hands over the
// area. PackOpen must succeed before any resource read, since the map, palette, tile sets and
// object files may all come from the pack.
const char kUsage[] =
    "usage: kvtool map render MAP OUT.png [--pack PACK] [--area X0,Y0,X1,Y1]\n"
    "\n"
    "  MAP is a map file on disk or a map resource of the pack (1stage.map ...); tiles,\n"
    "  objects and the palette come from the pack (default Resource.dat). With --area the\n"
    "  cells X0..X1, Y0..Y1 are drawn at full size; without it the whole map is drawn\n"
    "  small, one colour per cell.\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// Reads a whole pack resource into out; false when it cannot be opened or when fewer bytes than
// its reported length arrive.
bool ReadResource(const std::string& name, std::vector<uint8_t>* out) {
  CResFile f;
  if (!f.Open(name.c_str())) return false;
  out->resize(f.GetLength());
  return f.Read(out->data(), out->size()) == out->size();
}

// A decoded sprite frame: w by h palette indices stored row by row.
struct SPicture {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  SPoint point;
};

// False for a null frame as well as for a failed decode, so callers treat a missing frame like a
// bad one.
bool Decode(const CSpriteFrame* f, SPicture* p) {
  return f && DecodeRle(f->picture.data(), f->picture.size(), &p->px, &p->w, &p->h);
}

// An 8-bit indexed canvas with pixels stored row by row, w per row.
class CImage {
 public:
  CImage(int w, int h, uint8_t fill) : w(w), h(h), px(size_t(w) * size_t(h), fill) {}
  // Copies p with its top-left corner at (x, y), clipping rows and columns that fall outside the
  // canvas and skipping index 255, which acts as the transparent colour; later blits cover earlier
  // ones.
  void Blit(const SPicture& p, int x, int y) {
    for (int j = 0; j < p.h; ++j) {
      const int yy = y + j;
      if (yy < 0 || yy >= h) continue;
      for (int i = 0; i < p.w; ++i) {
        const int xx = x + i;
        const uint8_t c = p.px[size_t(j) * size_t(p.w) + size_t(i)];
        if (xx >= 0 && xx < w && c != 255) px[size_t(yy) * size_t(w) + size_t(xx)] = c;
      }
    }
  }
  int w, h;
  std::vector<uint8_t> px;
};

int Render(const std::string& mapName, const std::string& out, const std::string& pack, const int* area) {
  PackSetPath(pack.c_str());
  if (PackOpen() != 0) {
    std::fprintf(stderr, "kvtool map: cannot open the pack %s\n", pack.c_str());
    return 1;
  }
  std::vector<uint8_t> data;
  // A file on disk takes precedence; only when it cannot be opened is the name looked up in the
  // pack.
  std::ifstream disk(mapName, std::ios::binary);
  if (disk) {
    data.assign(std::istreambuf_iterator<char>(disk), std::istreambuf_iterator<char>());
  } else if (!ReadResource(mapName, &data)) {
    std::fprintf(stderr, "kvtool map: no map %s on disk or in the pack\n", mapName.c_str());
    return 1;
  }
  SMapFile map;
  if (ReadMapFile(data.data(), data.size(), &map) != 0) {
    std::fprintf(stderr, "kvtool map: %s is not a valid map file\n", mapName.c_str());
    return 1;
  }
  std::vector<uint8_t> palFile;
  // The palette is taken from bytes 40..807 of the palette resource; if the resource is missing or
  // shorter than 808 bytes, the PNG is written with the zero-filled palette.
  uint8_t pal[768] = {};
  if (ReadResource("data\\Korvan.PAL", &palFile) && palFile.size() >= 808)
    std::memcpy(pal, palFile.data() + 40, 768);
  const SMapBackground& bg = map.background;
  // Tile pictures, decoded once per (set, frame).
  std::vector<std::unique_ptr<CTileSet>> sets(kMapTileSetSlots);
  // Slots with an empty name are skipped; a set that fails to load leaves its slot null, so cells
  // using it fall back to the dark fill or the diamond.
  for (int i = 0; i < kMapTileSetSlots; ++i) {
    if (bg.tileSets[i].empty()) continue;
    auto s = std::make_unique<CTileSet>();
    if (s->LoadCheckedByName(("data\\" + bg.tileSets[i] + ".tle").c_str()) == 0)
      sets[size_t(i)] = std::move(s);
    else
      std::fprintf(stderr, "kvtool map: tile set %s is missing\n", bg.tileSets[i].c_str());
  }
  std::map<std::pair<int, int>, SPicture> tiles;
  // Returns the decoded picture for cell index at, or null when the cell lacks the tile flag or
  // its set failed to load. Successful decodes are cached per (set, frame); failures are not
  // cached and are retried for every cell that uses them.
  auto tile = [&](size_t at) -> const SPicture* {
    if (!(bg.flags[at] & kCellTile) || !sets[bg.tileSet[at]]) return nullptr;
    auto key = std::make_pair(int(bg.tileSet[at]), int(bg.tileFrame[at]));
    auto it = tiles.find(key);
    if (it == tiles.end()) {
      SPicture p;
      if (!Decode(sets[bg.tileSet[at]]->GetFrame(bg.tileFrame[at]), &p)) return nullptr;
      it = tiles.emplace(key, p).first;
    }
    return &it->second;
  };
  const uint8_t dark = 36;
  int x0 = 0, y0 = 0, x1 = bg.width - 1, y1 = bg.height - 1;
  if (!area) {
    // One colour per cell: the tile's centre pixel, blocked cells darker by a grid.
    const int scale = 4;
    // For a 100x100 map with scale 4 the canvas is 800 by 404 pixels.
    CImage img((bg.width + bg.height) * scale, (bg.width + bg.height) * scale / 2 + scale, 0);
    for (int y = 0; y < bg.height; ++y)
      for (int x = 0; x < bg.width; ++x) {
        const SPicture* t = tile(bg.At(x, y));
        // The sample is pixel (32, 16), the centre of a 64x32 tile; smaller pictures and cells
        // without a tile get the dark index.
        uint8_t c = t && t->w > 32 && t->h > 16 ? t->px[size_t(16) * size_t(t->w) + 32] : dark;
        const int cx = (x - y + bg.height) * scale / 2 * 2 / 2, cy = (x + y) * scale / 2;
        for (int j = 0; j < scale / 2; ++j)
          for (int i = 0; i < scale; ++i) img.px[size_t(cy + j) * size_t(img.w) + size_t(cx + i)] = c;
      }
    for (const SMapObject& o : map.objects.objects) {
      // Each object marks its cell with the fixed index 114, painted over the cell colours because
      // objects come after all cells.
      const int cx = (int(o.x) - int(o.y) + bg.height) * scale / 2, cy = (int(o.x) + int(o.y)) * scale / 2;
      for (int j = 0; j < scale / 2; ++j)
        for (int i = 0; i < scale; ++i)
          if (cx + i < img.w && cy + j < img.h) img.px[size_t(cy + j) * size_t(img.w) + size_t(cx + i)] = 114;
    }
    return PngWriteIndexed(out, img.px.data(), img.w, img.h, img.w, pal) ? 0 : 1;
  }
  // Clamping keeps the area on the map and forces x1 >= x0 and y1 >= y0. For --area 5,5,2,9 on a
  // 10x10 map, the area becomes column 5, rows 5..9.
  x0 = std::clamp(area[0], 0, bg.width - 1);
  y0 = std::clamp(area[1], 0, bg.height - 1);
  x1 = std::clamp(area[2], x0, bg.width - 1);
  y1 = std::clamp(area[3], y0, bg.height - 1);
  // World pixel of a cell's bounding box: (32x - 32y - 32, 16x + 16y).
  const int left = 32 * x0 - 32 * y1 - 32, top = 16 * x0 + 16 * y0 - 160;
  const int width = 32 * (x1 - x0) + 32 * (y1 - y0) + 64, height = 16 * (x1 - x0) + 16 * (y1 - y0) + 32 + 160;
  // Rejects canvases above 64 Mi pixels before allocating one byte per pixel.
  if (int64_t(width) * height > 64ll << 20) {
    std::fprintf(stderr, "kvtool map: the area is too large to draw\n");
    return 1;
  }
  CImage img(width, height, 0);
  // Drawn for cells without a usable tile: a 64x32 diamond in the dark index, with index 255
  // outside it so neighbours show through.
  SPicture diamond;
  diamond.w = 64;
  diamond.h = 32;
  diamond.px.assign(64 * 32, 255);
  for (int j = 0; j < 32; ++j)
    for (int i = 0; i < 64; ++i)
      if (std::abs(i - 31.5) / 32 + std::abs(j - 15.5) / 16 <= 1)
        diamond.px[size_t(j) * 64 + size_t(i)] = dark;
  // Walks diagonals of constant x + y from the back, so a nearer cell drawn later covers the
  // overlapping edges of farther ones.
  for (int s = x0 + y0; s <= x1 + y1; ++s)
    for (int x = x0; x <= x1; ++x) {
      const int y = s - x;
      if (y < y0 || y > y1) continue;
      const SPicture* t = tile(bg.At(x, y));
      img.Blit(t ? *t : diamond, 32 * x - 32 * y - 32 - left, 16 * x + 16 * y - top);
    }
  // Map objects back to front by the far corner of their footprint.
  std::map<std::string, std::unique_ptr<CObrFile>> files;
  std::vector<std::pair<int, const SMapObject*>> order;
  // Only map-object entries within four cells of the area are kept. Depth is x + y, as for the
  // tiles, and the stable sort keeps file order among equal depths.
  for (const SMapObject& o : map.objects.objects)
    if (o.type == kMapObject && int(o.x) >= x0 - 4 && int(o.x) <= x1 + 4 && int(o.y) >= y0 - 4 &&
        int(o.y) <= y1 + 4)
      order.push_back({int(o.x + o.y), &o});
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [depth, o] : order) {
    // Each .obr file is loaded once per sprite name; the entry stays in the map even after a
    // failed load, so the missing-file message appears only once per name.
    auto& f = files[o->sprite];
    if (!f) {
      f = std::make_unique<CObrFile>();
      if (f->LoadByName(("data\\" + o->sprite + ".obr").c_str()) != 0) {
        std::fprintf(stderr, "kvtool map: object file %s.obr is missing\n", o->sprite.c_str());
        continue;
      }
    }
    CSpriteSet* set = f->FindSet(o->sprite.c_str());
    SPicture p;
    if (!set || !Decode(set->GetFrame(0), &p)) continue;
    // Frame 0's first point is the anchor: subtracting it puts that pixel of the sprite at the
    // corner of the object cell's box.
    const SPoint pt = set->GetFrame(0)->GetPoint(0);
    img.Blit(p, 32 * int(o->x) - 32 * int(o->y) - 32 - pt.x - left,
             16 * int(o->x) + 16 * int(o->y) - pt.y - top);
  }
  if (!PngWriteIndexed(out, img.px.data(), img.w, img.h, img.w, pal)) {
    std::fprintf(stderr, "kvtool map: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

// --pack and --area take the next argument; everything else is positional and must be render MAP
// OUT. area reaches Render only when --area parsed four integers.
int MapMain(const std::vector<std::string>& args) {
  std::vector<std::string> pos;
  std::string pack = kPackDefaultPath;
  int area[4];
  bool haveArea = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (args[i] == "--pack" && i + 1 < args.size()) {
      pack = args[++i];
    } else if (args[i] == "--area" && i + 1 < args.size()) {
      if (std::sscanf(args[++i].c_str(), "%d,%d,%d,%d", &area[0], &area[1], &area[2], &area[3]) != 4) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      haveArea = true;
    } else {
      pos.push_back(args[i]);
    }
  }
  if (pos.size() != 3 || pos[0] != "render") {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return Render(pos[1], pos[2], pack, haveArea ? area : nullptr);
}

}  // namespace

KV_TOOL("map", "draw a stage map with its tiles and objects into a PNG", MapMain);

}  // namespace kv::tool
