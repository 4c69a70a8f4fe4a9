// Tile sets: 64 x 32 diamonds drawn from a kind and a palette ramp.
#include <algorithm>
#include <cmath>

#include "client/gfx/SpriteWriter.h"
#include "tools/content/Canvas.h"

namespace kv::content {
namespace {

// Every drawing loop below walks this whole box but writes only pixels that CCanvas::InDiamond
// accepts, so the corners outside the diamond are never written.
constexpr int kW = 64, kH = 32;
constexpr double kPi = 3.14159265358979323846;

// One row of tiles.txt. The kind picks the drawing branch in DrawTile, and ramp names the palette
// ramp. A row may leave out frames and tone, which then stay 4 and 0.5; tone is a position on the
// ramp passed to SRamp::At.
struct STileSource {
  std::string name, kind, ramp;
  int frames = 4;
  double tone = 0.5;
};

// Water bands run along X + 2Y with a period that divides the 64-pixel step between
// neighbouring cells, so that tiles meet without seams while the palette cycles.
int Band(int x, int y, int period, int colours) {
  // The bend is at most 2.5 pixels. Its periods of 16 rows and 32 columns divide the tile's height
  // and width, so it repeats from one cell to the next.
  const double wobble = 1.5 * std::sin(2 * kPi * y / 16.0) + 1.0 * std::sin(2 * kPi * x / 32.0);
  // Example: period 16 and 4 colours at x + 2y = 10 with no wobble gives floor(10 * 4 / 16) = 2,
  // so each colour covers a band 4 pixels wide.
  int v = int(std::floor((x + 2 * y + wobble) * colours / period));
  // The double modulo keeps the result in 0..colours-1 even when v is negative: v = -1 with 4
  // colours gives ((-1 % 4) + 4) % 4 = 3.
  return ((v % colours) + colours) % colours;
}

// The random stream is seeded from the tile name and frame + 1. Each branch draws from it in a
// fixed order, so adding or removing a draw moves every later random position in that frame.
CCanvas DrawTile(const CContent& c, const STileSource& t, int frame) {
  CCanvas cv(kW, kH);
  CRandom rnd(t.name, uint64_t(frame) + 1);
  const SRamp& ramp = c.Ramp(t.ramp);
  // Fills every diamond pixel with the ramp colour at tone plus a jitter of up to spread / 2
  // either way. It takes one random draw per pixel before anything else is placed.
  auto ground = [&](double tone, double spread) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        if (!CCanvas::InDiamond(x, y, kW, kH)) continue;
        const double n = (rnd.Unit() - 0.5) * spread;
        cv.Put(x, y, uint8_t(ramp.At(tone + n)));
      }
  };
  const std::string& k = t.kind;
  // Writes raw palette indices from the cycling ramp. The band period is 4 pixels per colour, for
  // example 16 pixels with 4 colours.
  if (k == "water" || k == "deepwater") {
    const SRamp& cyc = c.Ramp(k == "water" ? "water" : "deepwater");
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (CCanvas::InDiamond(x, y, kW, kH))
          cv.Put(x, y, cyc.idx[size_t(Band(x, y, 16 * cyc.Count() / 4, cyc.Count()))]);
    // A few fixed highlights: foam that stays while the waves move under it.
    for (int i = 0; i < 3 + frame; ++i) {
      // The number of foam points grows with the frame: 3 on frame 0 and 6 on frame 3.
      const int x = rnd.Range(12, 50), y = rnd.Range(10, 22);
      if (CCanvas::InDiamond(x, y, kW, kH)) cv.Put(x, y, 20);
    }
  } else if (k == "lava") {
    const SRamp& lava = c.Ramp("lava");
    const SRamp& glow = c.Ramp("glow");
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (CCanvas::InDiamond(x, y, kW, kH)) cv.Put(x, y, lava.idx[size_t(Band(x, y, 16, lava.Count()))]);
    // Glowing cracks.
    for (int i = 0; i < 3; ++i) {
      double x = rnd.Range(16, 48), y = rnd.Range(10, 22);
      // Each crack is a 14-step random walk. Its colour steps through the glow ramp with s,
      // wrapping at the ramp's count.
      for (int s = 0; s < 14; ++s) {
        const int gx = int(x), gy = int(y);
        if (CCanvas::InDiamond(gx, gy, kW, kH)) cv.Put(gx, gy, glow.idx[size_t(s % glow.Count())]);
        x += rnd.Range(-1, 2);
        y += rnd.Range(-1, 1) * 0.5;
      }
    }
  } else if (k == "cliff") {
    // Cliff ground sits 0.1 darker than the row's tone.
    ground(t.tone - 0.1, 0.25);
    // Boulders lit from the upper left with dark cracks between them.
    for (int i = 0; i < 7; ++i) {
      const double x = rnd.Range(10, 54), y = rnd.Range(8, 24), r = rnd.Range(4, 8);
      // Each boulder is shaded on its own blank canvas. Only pixels that are no longer kKey are
      // copied, clipped to the diamond, so later boulders cover earlier ones.
      CCanvas b(kW, kH);
      b.ShadeEllipse(x, y, r, r * 0.7, c.Ramp("stone"), 0.15);
      for (int yy = 0; yy < kH; ++yy)
        for (int xx = 0; xx < kW; ++xx)
          if (b.Get(xx, yy) != kKey && CCanvas::InDiamond(xx, yy, kW, kH)) cv.Put(xx, yy, b.Get(xx, yy));
    }
    for (int i = 0; i < 4; ++i) {
      double x = rnd.Range(8, 56), y = rnd.Range(6, 26);
      for (int s = 0; s < 10; ++s) {
        if (CCanvas::InDiamond(int(x), int(y), kW, kH))
          cv.Put(int(x), int(y), uint8_t(c.Ramp("dark").At(0.1)));
        x += rnd.Range(-1, 1);
        y += rnd.Range(0, 1);
      }
    }
  } else if (k == "paving" || k == "line" || k == "stairs") {
    // These three kinds share the ground and the stone joints. Stairs keep only the joints along
    // one axis.
    ground(t.tone, 0.12);
    // Stones in rows along the diamond's edges, mortar between them.
    const uint8_t mortar = uint8_t(ramp.At(t.tone - 0.3));
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        if (!CCanvas::InDiamond(x, y, kW, kH)) continue;
        // The +64 keeps v positive, since x / 2 is at most 31. Example: x = 62, y = 0 gives u = 31
        // and v = 33, so % never sees a negative number.
        const int u = x / 2 + y, v = y - x / 2 + 64;  // the cell's own axes
        // For paving, the v joints shift by 4 for each row of stones (u / 8), which staggers them
        // like bricks.
        const bool joint = k == "stairs" ? (u % 8 == 0) : (u % 8 == 0 || (v + (u / 8) * 4) % 8 == 0);
        if (joint) cv.Put(x, y, mortar);
      }
    // Paints sand on a strip about 4 pixels wide along one edge: the pixels whose shift by (-4,
    // +2) falls outside the diamond.
    if (k == "line")
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          if (CCanvas::InDiamond(x, y, kW, kH) && !CCanvas::InDiamond(x - 4, y + 2, kW, kH))
            cv.Put(x, y, uint8_t(c.Ramp("sand").At(0.85)));
  } else if (k == "planks") {
    // Planks always use the dirt ramp, whatever ramp the row names. Every sixth diagonal (u % 6 ==
    // 0) is a dark seam at 0.2.
    const SRamp& wood = c.Ramp("dirt");
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        if (!CCanvas::InDiamond(x, y, kW, kH)) continue;
        const int u = x / 2 - y + 64;
        const double shade = (u % 6 == 0) ? 0.2 : t.tone + 0.1 * std::sin(x * 0.7 + u);
        cv.Put(x, y, uint8_t(wood.At(shade)));
      }
  } else if (k == "arrow") {
    // The arrow ignores the row's tone and draws a fixed polygon pointing up.
    ground(0.55, 0.1);
    const uint8_t gold = uint8_t(ramp.At(0.8));
    cv.FillPolygon({{32, 6}, {44, 16}, {36, 16}, {36, 26}, {28, 26}, {28, 16}, {20, 16}}, gold);
  } else {
    // Every kind not matched above lands here, including mud and any unlisted name, and is drawn
    // as speckled ground.
    const bool grass = k == "grass" || k == "deco" || k == "shadow";
    ground(t.tone, k == "mud" ? 0.18 : 0.28);
    if (grass) {
      // Grass uses the row's own ramp. Deco and shadow use it only when it is sand or stone, and
      // otherwise take the grass ramp.
      const SRamp& g = k == "grass" ? ramp : c.Ramp(t.ramp == "sand" || t.ramp == "stone" ? t.ramp : "grass");
      for (int i = 0; i < 40; ++i) {
        const int x = rnd.Range(4, 60), y = rnd.Range(3, 29);
        // A blade needs both its foot and the pixel two rows above inside the diamond.
        if (!CCanvas::InDiamond(x, y, kW, kH) || !CCanvas::InDiamond(x, y - 2, kW, kH)) continue;
        cv.Put(x, y, uint8_t(g.At(t.tone + 0.3)));
        cv.Put(x, y - 1, uint8_t(g.At(t.tone + 0.2)));
      }
    }
    if (k == "deco") {
      static const char* kFlowers[] = {"red", "gold", "purple", "rose"};
      for (int i = 0; i < 6; ++i) {
        const int x = rnd.Range(8, 56), y = rnd.Range(6, 26);
        if (!CCanvas::InDiamond(x, y, kW, kH)) continue;
        // Odd draws become pebbles and even draws flowers. A position outside the diamond still
        // uses up its slot among the six.
        if (i % 2) {
          cv.FillEllipse(x, y, 2.2, 1.5, uint8_t(c.Ramp("stone").At(0.6)));
          cv.Put(x - 1, y - 1, uint8_t(c.Ramp("stone").At(0.9)));
        } else {
          const uint8_t col = uint8_t(c.Ramp(kFlowers[rnd.Range(0, 3)]).At(0.8));
          cv.Put(x, y, col);
          cv.Put(x + 1, y, col);
          cv.Put(x, y - 1, col);
        }
      }
    }
    if (k == "shadow") {
      // The shade falls to the lower right of whatever stands on the neighbouring cell.
      const double cx = 26 + rnd.Range(-4, 4), cy = 14;
      // The shade is an ellipse with radii 24 by 10, centred near the upper-middle of the tile.
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          if (!CCanvas::InDiamond(x, y, kW, kH)) continue;
          const double dx = (x - cx) / 24, dy = (y - cy) / 10;
          if (dx * dx + dy * dy < 1) cv.Put(x, y, uint8_t(ramp.At(t.tone - 0.35 + (rnd.Unit() - 0.5) * 0.1)));
        }
    }
  }
  return cv;
}

}  // namespace

// Reads the tile recipes keyed by name, so a later row with the same name replaces an earlier one.
// Then it collects the tile sets the stages ask for and draws and adds only those.
void BuildTiles(CContent& c, const fs::path& dir) {
  std::map<std::string, STileSource> sources;
  for (const SLine& l : ReadTable(dir / "tiles.txt")) {
    STileSource t;
    t.name = l[0];
    t.kind = l[1];
    t.ramp = l[2];
    if (l.Size() > 3) t.frames = l.Int(3);
    if (l.Size() > 4) t.tone = l.Num(4);
    if (t.frames < 1 || t.frames > 64) l.Fail("1 to 64 frames");
    c.Ramp(t.ramp);
    sources[t.name] = t;
  }
  // Keeps first-seen order across all stages, so a set listed by several stages is drawn and added
  // once.
  std::vector<std::string> wanted;
  for (const SLine& l : ReadTable(dir / "stages.txt")) {
    // Column 1 holds the stage index and columns 2 onward hold the tile source names.
    const int stage = l.Int(1);
    if (stage < 0 || stage >= 5) l.Fail("stage index 0..4");
    for (size_t i = 2; i < l.Size(); ++i) {
      if (!sources.count(l[i])) l.Fail("no tile source for " + l[i]);
      c.stageTileSets[stage].push_back(l[i]);
      if (std::find(wanted.begin(), wanted.end(), l[i]) == wanted.end()) wanted.push_back(l[i]);
    }
  }
  for (const std::string& name : wanted) {
    const STileSource& t = sources[name];
    STileSetDesc d;
    d.name = name;
    for (int f = 0; f < t.frames; ++f) {
      CCanvas cv = DrawTile(c, t, f);
      d.frames.push_back(MakeFrame(cv.px.data(), cv.width, cv.height));
    }
    c.tileKinds[name] = t.kind;
    c.tileFrames[name] = t.frames;
    // The resource name uses a backslash as its folder separator.
    c.Add("data\\" + name + ".tle", WriteTle(d));
  }
}

}  // namespace kv::content
