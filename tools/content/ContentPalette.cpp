// Palettes and the translucency table.
#include <cmath>

#include "client/gfx/Palette.h"
#include "client/gfx/SpriteWriter.h"
#include "tools/content/Content.h"

namespace kv::content {
namespace {

// Builds the game palettes from text definitions. Each line of palettes.txt names a source file
// and an output file. The first palette also becomes the main palette, supplies the named ramps
// and the translucency table, and each later one overwrites the intro palette, so the last one
// wins. ReadPalette fills the 768 RGB bytes in line order: "base" reads another file first, "set"
// writes one entry, "group" names a list of indices, and "ramp" interpolates colour stops across
// an index range.
uint8_t Channel(const SLine& l, size_t i) {
  const int v = l.Int(i);
  if (v < 0 || v > 255) l.Fail("colour channel outside 0..255");
  return uint8_t(v);
}

int Index(const SLine& l, size_t i) {
  const int v = l.Int(i);
  if (v < 0 || v > 255) l.Fail("palette index outside 0..255");
  return v;
}

void ReadPalette(const fs::path& path, uint8_t* rgb, std::map<std::string, SRamp>* ramps) {
  for (const SLine& l : ReadTable(path)) {
    if (l[0] == "base") {
      // A base file is read at the point where its line appears, so lines after it can overwrite
      // its entries and ramps.
      ReadPalette(path.parent_path() / l[1], rgb, ramps);
    } else if (l[0] == "set") {
      const int i = Index(l, 1);
      for (int k = 0; k < 3; ++k) rgb[i * 3 + k] = Channel(l, 2 + size_t(k));
    } else if (l[0] == "group") {
      SRamp r;
      for (size_t k = 2; k < l.Size(); ++k) r.idx.push_back(uint8_t(Index(l, k)));
      (*ramps)[l[1]] = r;
    } else if (l[0] == "ramp") {
      const int first = Index(l, 2), last = Index(l, 3);
      const size_t stops = (l.Size() - 4) / 3;
      if (last < first || stops < 2 || (l.Size() - 4) % 3)
        l.Fail("a ramp needs FIRST <= LAST and two or more stops");
      SRamp r;
      for (int i = first; i <= last; ++i) {
        // The index's position along the stops. For FIRST=10, LAST=14 and three stops, index 12
        // lands exactly on the middle stop. The min clamp keeps index 14 on the last segment with
        // u=1, so it takes the final stop and never reads past it.
        const double t = last == first ? 0 : double(i - first) / (last - first) * double(stops - 1);
        const size_t s = std::min(size_t(t), stops - 2);
        const double u = t - double(s);
        for (int k = 0; k < 3; ++k) {
          const double a = Channel(l, 4 + s * 3 + size_t(k)), b = Channel(l, 4 + (s + 1) * 3 + size_t(k));
          rgb[i * 3 + k] = uint8_t(std::lround(a + (b - a) * u));
        }
        r.idx.push_back(uint8_t(i));
      }
      (*ramps)[l[1]] = r;
    } else {
      l.Fail("unknown palette line " + l[0]);
    }
  }
}

}  // namespace

void BuildPalettes(CContent& c, const fs::path& dir) {
  bool first = true;
  for (const SLine& l : ReadTable(dir / "palettes.txt")) {
    // Entries a palette never sets stay black.
    uint8_t rgb[768] = {};
    std::map<std::string, SRamp> ramps;
    ReadPalette(dir / l[0], rgb, &ramps);
    c.Add(l[1], WritePaletteFile(rgb));
    if (first) {
      std::copy(rgb, rgb + 768, c.palette);
      c.ramps = ramps;
      c.Add("data\\TransTable.tbl", MakeTransTableFile(rgb));
      first = false;
    } else {
      std::copy(rgb, rgb + 768, c.introPalette);
    }
  }
  if (first) throw CContentError("palettes.txt names no palette");
}

}  // namespace kv::content
