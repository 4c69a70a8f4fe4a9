// Map objects: building object files with one placed set each, drawn in the cell
// geometry from a kind, a footprint and two palette ramps.
#include <algorithm>
#include <cmath>

#include "client/gfx/SpriteWriter.h"
#include "tools/content/Canvas.h"

namespace kv::content {
namespace {

// Draws the map objects as paletted isometric pictures and packs each one into an .obr building
// file. BuildObjects reads the object sources from objects.txt and the per-stage object lists from
// stages.txt, then draws each listed object once. The object is drawn onto a canvas sized to its
// footprint and height, outlined, cropped to what was drawn, and stored with an anchor point and
// footprint grids. DrawObject chooses the shapes by kind, places them through SGeo's footprint
// corners, and colours them from the object's body and trim ramps.
constexpr double kPi = 3.14159265358979323846;

struct SObjectSource {
  // body and trim name palette ramps. trim is the same as body when objects.txt leaves it out.
  std::string name, kind, body, trim;
  // Footprint in cells, 1..15 each way, and the nominal height in pixels.
  int fx = 1, fy = 1, height = 40;
};

// Local picture geometry: T is the anchor cell's top corner.
struct SGeo {
  double ox, oy;  // T in the picture
  int fx, fy, h;
  SPt At(double wx, double wy) const { return {ox + wx, oy + wy}; }
  SPt T(double up = 0) const { return At(0, -up); }
  SPt R(double up = 0) const { return At(32.0 * fx, 16.0 * fx - up); }
  SPt L(double up = 0) const { return At(-32.0 * fy, 16.0 * fy - up); }
  SPt B(double up = 0) const { return At(32.0 * (fx - fy), 16.0 * (fx + fy) - up); }
  SPt C(double up = 0) const { return At(16.0 * (fx - fy), 8.0 * (fx + fy) - up); }
};

// Linear interpolation: t=0 gives a and t=1 gives b.
SPt Mix(SPt a, SPt b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}
SPt Up(SPt a, double up) {
  return {a.x, a.y - up};
}

// An upright box on the ground quad (t, r, b, l) of HEIGHT; the roof stays open to the
// caller.
void Box(CCanvas& cv, SPt t, SPt r, SPt b, SPt l, double h, const SRamp& body, const SRamp& top) {
  // The left face (l to b) is shaded darker than the right face (b to r), and both are drawn
  // before the lifted top quad. The line marks the front vertical edge at b.
  cv.FillPolygon({l, b, Up(b, h), Up(l, h)}, uint8_t(body.At(0.35)));
  cv.FillPolygon({b, r, Up(r, h), Up(b, h)}, uint8_t(body.At(0.6)));
  cv.FillPolygon({Up(t, h), Up(r, h), Up(b, h), Up(l, h)}, uint8_t(top.At(0.75)));
  cv.Line(Up(b, 0), Up(b, h), 1, uint8_t(body.At(0.8)));
}

// Windows along a wall from a to b (ground points), at heights within h.
void Windows(CCanvas& cv, SPt a, SPt b, double h, int n, uint8_t c) {
  for (int i = 0; i < n; ++i) {
    const SPt p = Mix(a, b, (i + 0.5) / n);
    for (int row = 0; row < (h > 70 ? 2 : 1); ++row) {
      const double y0 = h * (0.35 + 0.35 * row);
      cv.FillPolygon({Up(Mix(a, b, (i + 0.3) / n), y0 + 10), Up(Mix(a, b, (i + 0.7) / n), y0 + 10),
                      Up(Mix(a, b, (i + 0.7) / n), y0), Up(Mix(a, b, (i + 0.3) / n), y0)},
                     c);
    }
    (void)p;
  }
}

// Seven ellipses scattered within 0.45r of c, squashed vertically by 0.8, plus a final one up and
// to the left. The random values come from the caller's generator, so the same generator gives the
// same clump.
void Foliage(CCanvas& cv, SPt c, double r, const SRamp& leaf, CRandom& rnd) {
  for (int i = 0; i < 7; ++i) {
    const double a = rnd.Unit() * 2 * kPi, d = r * 0.45 * rnd.Unit();
    cv.ShadeEllipse(c.x + std::cos(a) * d, c.y + std::sin(a) * d * 0.8, r * 0.62, r * 0.55, leaf, 0.2);
  }
  cv.ShadeEllipse(c.x - r * 0.15, c.y - r * 0.2, r * 0.55, r * 0.5, leaf, 0.35);
}

void DrawObject(const CContent& c, const SObjectSource& o, const SGeo& g, CCanvas& cv) {
  const SRamp& body = c.Ramp(o.body);
  const SRamp& trim = c.Ramp(o.trim);
  const SRamp& dark = c.Ramp("dark");
  // All random choices below draw from this generator, which is built from the object's name.
  CRandom rnd(o.name);
  const double h = o.height;
  const std::string& k = o.kind;
  // Every object stands on a soft shadow.
  {
    const SPt cc = g.C();
    // A dark ellipse shifted right and down from the footprint centre. It grows with fx+fy and is
    // drawn first, so everything else covers it.
    cv.FillEllipse(cc.x + 6, cc.y + 2, 14.0 * (g.fx + g.fy) + 4, 7.0 * (g.fx + g.fy) + 2,
                   uint8_t(dark.At(0.45)));
  }
  if (k == "house" || k == "tower" || k == "wall" || k == "gate") {
    SPt t = g.T(), r = g.R(), b = g.B(), l = g.L();
    // A tower moves each corner 20% in along the diagonals, so its body stands on the middle 60%
    // of the footprint.
    if (k == "tower") {  // a slimmer body inside the footprint
      t = Mix(t, b, 0.2);
      b = Mix(g.T(), b, 0.8);
      r = Mix(r, l, 0.2);
      l = Mix(g.R(), l, 0.8);
    }
    if (k == "gate") {
      // A gate is two posts, each 22% of the footprint wide along the t to r direction, and a
      // lintel box from h-14 up to h+4 that spans both.
      const double pw = 0.22;
      Box(cv, t, Mix(t, r, pw), Mix(l, b, pw), l, h, body, body);
      Box(cv, Mix(t, r, 1 - pw), r, b, Mix(l, b, 1 - pw), h, body, body);
      Box(cv, Up(t, h - 14), Up(r, h - 14), Up(b, h - 14), Up(l, h - 14), 18, trim, trim);
      return;
    }
    Box(cv, t, r, b, l, h, body, k == "wall" ? body : trim);
    if (k == "wall") {
      // Battlements along the front-left face: 2*max(fx,fy) blocks, each a quarter of its slot
      // wide and 7 px tall, standing on top of the wall.
      for (int i = 0; i < 2 * std::max(g.fx, g.fy); ++i) {
        const double s = (i + 0.25) / (2 * std::max(g.fx, g.fy));
        const SPt a = Mix(l, b, s), bb = Mix(l, b, s + 0.25 / std::max(g.fx, g.fy));
        cv.FillPolygon({Up(a, h), Up(bb, h), Up(bb, h + 7), Up(a, h + 7)}, uint8_t(body.At(0.45)));
      }
      return;
    }
    // Roof: a ridge along the longer side.
    const double rh = k == "tower" ? h * 0.45 : 26 + 6 * std::min(g.fx, g.fy);
    const SPt top = Up(Mix(t, b, 0.5), h + rh);
    const SRamp& roof = trim;
    cv.FillPolygon({Up(l, h), Up(b, h), top}, uint8_t(roof.At(0.4)));
    cv.FillPolygon({Up(b, h), Up(r, h), top}, uint8_t(roof.At(0.6)));
    cv.FillPolygon({Up(t, h), Up(r, h), top}, uint8_t(roof.At(0.75)));
    cv.FillPolygon({Up(t, h), Up(l, h), top}, uint8_t(roof.At(0.55)));
    // Window counts follow the length of each wall: fy windows on the left face and fx on the
    // right.
    Windows(cv, l, b, h, std::max(1, g.fy), uint8_t(c.Ramp("gold").At(0.55)));
    Windows(cv, b, r, h, std::max(1, g.fx), uint8_t(c.Ramp("gold").At(0.75)));
    if (k == "house") {  // a door on the right wall
      // The door takes the middle 16% of the right face and is 22 px tall.
      const SPt d0 = Mix(b, r, 0.42), d1 = Mix(b, r, 0.58);
      cv.FillPolygon({d0, d1, Up(d1, 22), Up(d0, 22)}, uint8_t(c.Ramp("dirt").At(0.2)));
    }
    return;
  }
  const SPt base = g.C();
  if (k == "tree" || k == "pine") {
    // The trunk is a larger share of the height on a tree than on a pine. The trunk bar widens
    // with fx.
    const double trunkH = k == "tree" ? h * 0.45 : h * 0.3;
    cv.ShadeBar(base, Up(base, trunkH + 4), 2.5 + g.fx, body);
    if (k == "tree") {
      Foliage(cv, Up(base, trunkH + (h - trunkH) * 0.5), (h - trunkH) * 0.55 + 4 * g.fx, trim, rnd);
    } else {
      for (int i = 0; i < 3; ++i) {
        // A pine has three tiers, starting at 60% of the trunk height and stacked a third of the
        // remaining height apart. Each tier spans half that height and is 25% narrower than the
        // one below, with its left half drawn darker.
        const double y0 = trunkH * 0.6 + (h - trunkH * 0.6) * i / 3.0, w = (16 + 6 * g.fx) * (1 - i * 0.25);
        const SPt a = Up(base, y0), top = Up(base, y0 + (h - trunkH * 0.6) / 2.0);
        cv.FillPolygon({{a.x - w, a.y}, {a.x, a.y + 4}, top}, uint8_t(trim.At(0.3)));
        cv.FillPolygon({{a.x + w, a.y}, {a.x, a.y + 4}, top}, uint8_t(trim.At(0.6)));
      }
    }
    return;
  }
  if (k == "bush") {
    Foliage(cv, Up(base, h * 0.45), h * 0.55, body, rnd);
    for (int i = 0; i < 6; ++i) {
      // Six 1.5 px dots in the trim colour, scattered within h/2 sideways and from 4 to 0.8h above
      // the base.
      const int dx = rnd.Range(-int(h / 2), int(h / 2));
      const int dy = rnd.Range(4, int(h * 0.8));
      cv.FillEllipse(base.x + dx, base.y - dy, 1.5, 1.5, uint8_t(trim.At(0.8)));
    }
    return;
  }
  if (k == "post") {
    cv.ShadeBar(base, Up(base, h), 2.5, body);
    const SPt top = Up(base, h);
    // Posts whose name starts with "arrow" get a flat sign pointing right. Any other post gets a
    // round knob.
    if (o.name.rfind("arrow", 0) == 0) {
      cv.FillPolygon({{top.x - 14, top.y + 4},
                      {top.x + 8, top.y + 4},
                      {top.x + 16, top.y + 10},
                      {top.x + 8, top.y + 16},
                      {top.x - 14, top.y + 16}},
                     uint8_t(trim.At(0.6)));
    } else {
      cv.ShadeEllipse(top.x, top.y, 6, 6, trim, 0.4);
    }
    return;
  }
  if (k == "board") {
    // The board's legs sit at fixed offsets from T rather than scaling with the footprint. The
    // face runs from 0.35h to h+4, with four text strokes of alternating length on the paper.
    const SPt a = g.At(-4, 14), b = g.At(48, 38);
    cv.ShadeBar(a, Up(a, h), 2.5, body);
    cv.ShadeBar(b, Up(b, h), 2.5, body);
    std::vector<SPt> face = {Up(a, h + 4), Up(b, h + 4), Up(b, h * 0.35), Up(a, h * 0.35)};
    cv.FillPolygon(face, uint8_t(body.At(0.35)));
    std::vector<SPt> paper = {Up(Mix(a, b, 0.08), h), Up(Mix(a, b, 0.92), h), Up(Mix(a, b, 0.92), h * 0.42),
                              Up(Mix(a, b, 0.08), h * 0.42)};
    cv.FillPolygon(paper, uint8_t(trim.At(0.85)));
    for (int i = 0; i < 4; ++i) {
      const double y = h * (0.9 - 0.12 * i);
      cv.Line(Up(Mix(a, b, 0.15), y), Up(Mix(a, b, 0.8 - 0.1 * (i % 2)), y), 1, uint8_t(dark.At(0.3)));
    }
    return;
  }
  if (k == "fountain" || k == "well") {
    const double rx = 14.0 * (g.fx + g.fy), ry = 7.0 * (g.fx + g.fy);
    cv.FillEllipse(base.x, base.y, rx, ry, uint8_t(body.At(0.4)));
    // Two basin ellipses 8 px apart give the rim its depth. The water then fills a smaller ellipse
    // inside the upper one.
    cv.FillEllipse(base.x, base.y - 8, rx, ry, uint8_t(body.At(0.7)));
    const SRamp& water = c.Ramp("water");
    for (int y = -int(ry); y <= int(ry); ++y)
      for (int x = -int(rx); x <= int(rx); ++x) {
        const double dx = x / (rx - 4), dy = y / (ry - 3);
        if (dx * dx + dy * dy <= 1)
          cv.Put(int(base.x) + x, int(base.y - 8) + y, water.idx[size_t(((x + 2 * y) / 3 % 4 + 4) % 4)]);
      }
    if (k == "fountain") {
      cv.ShadeBar(Up(base, 8), Up(base, h), 3, body);
      cv.FillEllipse(base.x, base.y - h, 5, 3, 20);
    } else {
      // A well gets two posts at the rim edges and a triangular roof above them.
      const SPt a = {base.x - rx + 3, base.y - 8}, b = {base.x + rx - 3, base.y - 8};
      cv.ShadeBar(a, Up(a, h), 1.5, c.Ramp("dirt"));
      cv.ShadeBar(b, Up(b, h), 1.5, c.Ramp("dirt"));
      cv.FillPolygon({{a.x - 4, a.y - h}, {b.x + 4, b.y - h}, {base.x, base.y - h - 12}},
                     uint8_t(c.Ramp("red").At(0.5)));
    }
    return;
  }
  if (k == "ship") {
    const SPt l = g.L(), r = g.R(), b = g.B();
    // The mast stands at the midpoint of l and r. The hull narrows from the deck, 20 px up along l
    // to r, down to the midpoints of the two front edges.
    const SPt bow = Mix(l, r, 0.5);
    cv.FillPolygon({Up(l, 20), Up(r, 20), Up(Mix(b, r, 0.5), 0), Up(Mix(l, b, 0.5), 0)},
                   uint8_t(body.At(0.35)));
    cv.FillPolygon({Up(l, 20), Up(r, 20), Up(r, 24), Up(l, 24)}, uint8_t(body.At(0.65)));
    cv.ShadeBar(Up(bow, 20), Up(bow, h + 20), 2, c.Ramp("dirt"));
    cv.FillPolygon({Up(bow, h + 14), {bow.x + 30, bow.y - 40}, Up(bow, 34)}, uint8_t(trim.At(0.85)));
    return;
  }
  if (k == "windmill") {
    // The windmill body uses the middle half of the footprint and is 0.7h tall. The hub sits on
    // its front-right face, at 0.75h.
    SPt t = Mix(g.T(), g.B(), 0.25), b = Mix(g.T(), g.B(), 0.75), r = Mix(g.R(), g.L(), 0.25),
        l = Mix(g.R(), g.L(), 0.75);
    Box(cv, t, r, b, l, h * 0.7, body, trim);
    const SPt hub = Up(Mix(b, r, 0.5), h * 0.75);
    for (int i = 0; i < 4; ++i) {
      // The sails start at 45 degrees, and the name's last character minus '0' turns them by 0.2
      // rad per step, so a name ending in '3' turns them by 0.6 rad. Each sail is a line plus a
      // triangle pushed about a quarter turn sideways by 7 px.
      const double a = kPi / 4 + i * kPi / 2 + (o.name.back() - '0') * 0.2;
      const SPt tip = {hub.x + std::cos(a) * h * 0.45, hub.y + std::sin(a) * h * 0.45};
      cv.Line(hub, tip, 2, uint8_t(trim.At(0.3)));
      cv.FillPolygon(
          {Mix(hub, tip, 0.3), tip, {tip.x + std::cos(a + 1.57) * 7, tip.y + std::sin(a + 1.57) * 7}},
          uint8_t(c.Ramp("sand").At(0.85)));
    }
    cv.FillEllipse(hub.x, hub.y, 3, 3, uint8_t(dark.At(0.3)));
    return;
  }
  if (k == "pipe") {
    // One thick bar of width 0.35h, lifted to 0.4h, from the middle of the back-left edge to the
    // middle of the front-right edge.
    cv.ShadeBar(Up(Mix(g.L(), g.T(), 0.5), h * 0.4), Up(Mix(g.B(), g.R(), 0.5), h * 0.4), h * 0.35, body);
    return;
  }
  if (k == "pyramid") {
    // The apex is above the footprint centre at h plus 3.2 px per footprint cell. Only the two
    // front faces are drawn, crossed by seven course lines at each eighth of the way up.
    const SPt top = g.C(h + 16.0 * (g.fx + g.fy) * 0.2);
    cv.FillPolygon({g.L(), g.B(), top}, uint8_t(body.At(0.45)));
    cv.FillPolygon({g.B(), g.R(), top}, uint8_t(body.At(0.7)));
    for (int i = 1; i < 8; ++i) {
      const double s = i / 8.0;
      cv.Line(Mix(g.L(), top, s), Mix(g.B(), top, s), 1, uint8_t(body.At(0.3)));
      cv.Line(Mix(g.B(), top, s), Mix(g.R(), top, s), 1, uint8_t(body.At(0.5)));
    }
    return;
  }
  if (k == "doll") {
    // The body, head and hat are stacked ellipses, with the head taking colours from the "skin"
    // ramp.
    cv.ShadeEllipse(base.x, base.y - h * 0.35, h * 0.22, h * 0.35, body, 0.3);
    cv.ShadeEllipse(base.x, base.y - h * 0.82, h * 0.16, h * 0.16, c.Ramp("skin"), 0.3);
    cv.FillEllipse(base.x, base.y - h * 0.95, h * 0.18, h * 0.07, uint8_t(trim.At(0.7)));
    return;
  }
  // stone: a standing stone or a headstone with a rounded top.
  cv.FillPolygon({{base.x - 9, base.y},
                  {base.x + 9, base.y},
                  {base.x + 9, base.y - h + 8},
                  {base.x - 9, base.y - h + 8}},
                 uint8_t(body.At(0.55)));
  cv.ShadeEllipse(base.x, base.y - h + 8, 9, 8, body, 0.4);
  cv.FillPolygon({{base.x + 5, base.y + 2},
                  {base.x + 9, base.y},
                  {base.x + 9, base.y - h + 8},
                  {base.x + 5, base.y - h + 10}},
                 uint8_t(body.At(0.35)));
  // Any kind not matched above falls through to this stone: an 18 px slab with a rounded top, a
  // darker strip on its right side and one short incised line at 0.6h.
  cv.Line({base.x - 4, base.y - h * 0.6}, {base.x + 2, base.y - h * 0.6}, 1, uint8_t(body.At(0.25)));
}

}  // namespace

void BuildObjects(CContent& c, const fs::path& dir) {
  std::map<std::string, SObjectSource> sources;
  for (const SLine& l : ReadTable(dir / "objects.txt")) {
    SObjectSource o;
    o.name = l[0];
    o.kind = l[1];
    o.fx = l.Int(2);
    o.fy = l.Int(3);
    o.height = l.Int(4);
    o.body = l[5];
    // A row may give five fields, and then the trim ramp is the body ramp.
    o.trim = l.Size() > 6 ? l[6] : l[5];
    if (o.fx < 1 || o.fy < 1 || o.fx > 15 || o.fy > 15) l.Fail("footprints are 1 to 15 cells a side");
    c.Ramp(o.body);
    c.Ramp(o.trim);
    sources[o.name] = o;
  }
  std::vector<std::string> wanted;
  // Each stages.txt row is a label, a stage index 0..4 and then object names. Every name must
  // already be in objects.txt.
  for (const SLine& l : ReadTable(dir / "stages.txt")) {
    const int stage = l.Int(1);
    if (stage < 0 || stage >= 5) l.Fail("stage index 0..4");
    for (size_t i = 2; i < l.Size(); ++i) {
      if (!sources.count(l[i])) l.Fail("no object source for " + l[i]);
      c.stageObjects[stage].push_back(l[i]);
      // wanted keeps the first-seen order without duplicates, so an object listed for several
      // stages is drawn and written once. stageObjects still records each listing.
      if (std::find(wanted.begin(), wanted.end(), l[i]) == wanted.end()) wanted.push_back(l[i]);
    }
  }
  for (const std::string& name : wanted) {
    const SObjectSource& o = sources[name];
    const int margin = 24;
    SGeo g;
    g.fx = o.fx;
    g.fy = o.fy;
    g.h = o.height;
    // The canvas is the footprint diamond's width, from L at -32*fy to R at +32*fx, plus margins.
    // Its height adds 60 px of headroom above the height for roofs and sails. For fx=fy=1 and
    // height 40 this gives 112 by 180, with T at (56,124).
    const int w = 32 * (o.fx + o.fy) + 2 * margin;
    const int hgt = o.height + 60 + 16 * (o.fx + o.fy) + 2 * margin;
    g.ox = 32.0 * o.fy + margin;
    g.oy = o.height + 60 + margin;
    CCanvas cv(w, hgt);
    DrawObject(c, o, g, cv);
    // Outlining happens before cropping, so the outline pixels count toward the bounds.
    cv.Outline(uint8_t(c.Ramp("dark").At(0.05)));
    // Trim to what was drawn; the anchor point moves with the picture.
    int x0, y0, x1, y1;
    if (!cv.Bounds(&x0, &y0, &x1, &y1)) throw CContentError("object " + name + " drew nothing");
    CCanvas pic(x1 - x0 + 1, y1 - y0 + 1);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) pic.Put(x - x0, y - y0, cv.Get(x, y));
    SPlacedSetDesc set;
    set.name = name;
    SFrameDesc f = MakeFrame(pic.px.data(), pic.width, pic.height);
    // The point is where the anchor cell's bounding-box corner (CellToWorld) lies in
    // the picture: the picture is drawn at CellToWorld(anchor) minus the point.
    f.points[0] = {int32_t(std::lround(g.ox - 32 - x0)), int32_t(std::lround(g.oy - y0))};
    set.frames.push_back(f);
    set.points[0] = f.points[0];
    set.points[1] = {o.fx, o.fy};
    set.columns = o.fx;
    set.rows = o.fy;
    // Every footprint cell is marked in the first two grids, and the third grid is left all zero.
    set.grids[0].assign(size_t(o.fx * o.fy), 1);  // covered
    set.grids[1].assign(size_t(o.fx * o.fy), 1);  // blocked
    set.grids[2].assign(size_t(o.fx * o.fy), 0);
    SObrDesc d;
    d.kind = CObrFile::kBuilding;
    std::vector<uint8_t> rec(size_t(CObrFile::kBuildingRecordSize), 0);
    // The record is zero-filled and starts with the object's name.
    std::copy(name.begin(), name.end(), rec.begin());
    d.records.push_back(rec);
    d.placedSets.push_back(set);
    // The footprint is kept by name for use elsewhere in the content build.
    c.objects[name] = {o.fx, o.fy};
    c.Add("data\\" + name + ".obr", WriteObr(d));
  }
}

}  // namespace kv::content
