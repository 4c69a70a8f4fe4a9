// The item file: item records from a table and two pictures per item (the icon of the
// inventory and the pointer, and the smaller picture lying on the ground).
#include <cmath>

#include "client/gfx/SpriteWriter.h"
#include "common/Records.h"
#include "common/TextCode.h"
#include "tools/content/Canvas.h"

namespace kv::content {
namespace {

// Shapes are drawn on a 36-pixel grid and scaled by k = size / 36, so one drawing serves both
// sizes; at size 24, k is about 0.667 and the potion body centred at (18, 23) lands near (12,
// 15.3). A shape name that matches no branch gets only a small steel dot. The item's ramp colours
// the main part, while fixed ramps such as steel, dirt, gold and sand colour the fittings.
CCanvas DrawIcon(const CContent& c, const std::string& shape, const SRamp& r, int size) {
  CCanvas cv(size, size);
  const double k = size / 36.0;
  // Converts a grid point to canvas pixels, for the calls that take SPt points.
  auto P = [&](double x, double y) { return SPt{x * k, y * k}; };
  const SRamp& steel = c.Ramp("steel");
  const SRamp& wood = c.Ramp("dirt");
  if (shape == "potion") {
    cv.ShadeEllipse(18 * k, 23 * k, 10 * k, 10 * k, r, 0.3);
    cv.FillRect(int(15 * k), int(7 * k), int(6 * k), int(8 * k), uint8_t(c.Ramp("steel").At(0.8)));
    cv.FillRect(int(14 * k), int(5 * k), int(8 * k), int(3 * k), uint8_t(wood.At(0.5)));
    // A small ellipse of index 15 over the shaded body, drawn last so it stays on top.
    cv.FillEllipse(14 * k, 19 * k, 2 * k, 3 * k, 15);
  } else if (shape == "herb") {
    for (int i = 0; i < 5; ++i) {
      // Five blades fan out from the base between -2.4 and -0.6 radians; every sine there is
      // negative, so all point upward, and each blade is 0.1 lighter on the ramp than the one
      // before.
      const double a = -2.4 + i * 0.45;
      cv.Line(P(18, 32), P(18 + std::cos(a) * 14, 30 + std::sin(a) * 22), 3 * k,
              uint8_t(r.At(0.4 + i * 0.1)));
    }
  } else if (shape == "sword" || shape == "dagger") {
    // The blade rises at 45 degrees; for a sword its tip is at (8 + 18.2, 28 - 18.2) = (26.2,
    // 9.8). A thin index-15 line runs along it, then the gold guard is drawn across it and the
    // grip runs down to the corner.
    const double len = shape == "sword" ? 26 : 16;
    cv.Line(P(8, 28), P(8 + len * 0.7, 28 - len * 0.7), 3.5 * k, uint8_t(r.At(0.85)));
    cv.Line(P(9, 27), P(8 + len * 0.7, 28 - len * 0.7), 1.2 * k, 15);
    cv.Line(P(4, 24), P(12, 32), 3 * k, uint8_t(c.Ramp("gold").At(0.6)));
    cv.Line(P(3, 33), P(8, 28), 3 * k, uint8_t(wood.At(0.4)));
  } else if (shape == "axe") {
    cv.Line(P(8, 32), P(26, 6), 3 * k, uint8_t(wood.At(0.5)));
    cv.ShadeEllipse(25 * k, 10 * k, 8 * k, 6 * k, r, 0.3);
  } else if (shape == "staff") {
    cv.Line(P(8, 33), P(26, 8), 3 * k, uint8_t(wood.At(0.55)));
    cv.ShadeEllipse(27 * k, 7 * k, 5 * k, 5 * k, r, 0.4);
  } else if (shape == "whip") {
    cv.Line(P(5, 32), P(12, 24), 4 * k, uint8_t(wood.At(0.4)));
    for (int i = 0; i < 40; ++i) {
      const double t = i / 39.0, a = t * 5.5;
      // Forty dots trace a spiral of up to 5.5 radians, moving up and to the right while the
      // sideways swing shrinks to half by the tip.
      cv.FillEllipse((12 + 12 * t + std::cos(a) * 8 * (1 - t * 0.5)) * k, (24 - 16 * t + std::sin(a) * 6) * k,
                     1.3 * k, 1.3 * k, uint8_t(r.At(0.55)));
    }
  } else if (shape == "helmet") {
    cv.ShadeEllipse(18 * k, 20 * k, 13 * k, 12 * k, r, 0.3);
    // Resets everything from grid row 20 down to kKey, which cuts the ellipse to a dome before the
    // brim is drawn across it.
    cv.FillRect(0, int(20 * k), size, int(14 * k), kKey);
    cv.FillRect(int(5 * k), int(19 * k), int(26 * k), int(4 * k), uint8_t(r.At(0.45)));
  } else if (shape == "shield") {
    cv.FillPolygon({P(6, 5), P(30, 5), P(30, 18), P(18, 33), P(6, 18)}, uint8_t(r.At(0.45)));
    cv.FillPolygon({P(9, 8), P(27, 8), P(27, 17), P(18, 29), P(9, 17)}, uint8_t(r.At(0.7)));
    cv.Line(P(18, 8), P(18, 28), 2 * k, uint8_t(c.Ramp("gold").At(0.7)));
  } else if (shape == "armour") {
    cv.FillPolygon({P(8, 6), P(14, 4), P(18, 8), P(22, 4), P(28, 6), P(33, 16), P(27, 18), P(27, 33),
                    P(9, 33), P(9, 18), P(3, 16)},
                   uint8_t(r.At(0.55)));
    cv.Line(P(18, 8), P(18, 32), 1.2 * k, uint8_t(r.At(0.3)));
  } else if (shape == "gloves") {
    cv.ShadeEllipse(18 * k, 20 * k, 9 * k, 11 * k, r, 0.3);
    cv.ShadeBar(P(10, 14), P(5, 8), 2.5 * k, r);
    cv.FillRect(int(10 * k), int(28 * k), int(16 * k), int(5 * k), uint8_t(r.At(0.3)));
  } else if (shape == "belt") {
    cv.FillRect(int(2 * k), int(15 * k), int(32 * k), int(7 * k), uint8_t(r.At(0.45)));
    cv.FrameRect(int(14 * k), int(13 * k), int(9 * k), int(11 * k), uint8_t(c.Ramp("gold").At(0.8)));
  } else if (shape == "boots") {
    cv.FillPolygon({P(10, 6), P(20, 6), P(20, 24), P(32, 28), P(32, 33), P(10, 33)}, uint8_t(r.At(0.5)));
    cv.FillRect(int(10 * k), int(30 * k), int(22 * k), int(3 * k), uint8_t(r.At(0.2)));
  } else if (shape == "ring" || shape == "amulet") {
    if (shape == "amulet") cv.Line(P(8, 4), P(18, 18), 1.2 * k, uint8_t(c.Ramp("gold").At(0.7)));
    if (shape == "amulet") cv.Line(P(28, 4), P(18, 18), 1.2 * k, uint8_t(c.Ramp("gold").At(0.7)));
    cv.FillEllipse(18 * k, 22 * k, 10 * k, 10 * k, uint8_t(c.Ramp("gold").At(0.65)));
    // The ring's hole is set back to kKey. Its stone sits at the top, at grid row 12, while the
    // amulet's stone covers the centre of the disc where the two chain lines meet.
    if (shape == "ring") cv.FillEllipse(18 * k, 22 * k, 6 * k, 6 * k, kKey);
    cv.ShadeEllipse(18 * k, (shape == "ring" ? 12 : 22) * k, 5 * k, 5 * k, r, 0.4);
  } else if (shape == "scroll") {
    cv.FillRect(int(6 * k), int(8 * k), int(24 * k), int(20 * k), uint8_t(c.Ramp("sand").At(0.85)));
    cv.ShadeBar(P(5, 8), P(31, 8), 3 * k, c.Ramp("sand"));
    cv.ShadeBar(P(5, 28), P(31, 28), 3 * k, c.Ramp("sand"));
    for (int i = 0; i < 3; ++i) cv.Line(P(10, 14 + i * 5), P(26, 14 + i * 5), 1, uint8_t(r.At(0.4)));
  } else {
    cv.FillEllipse(18 * k, 18 * k, 3 * k, 3 * k, uint8_t(steel.At(0.5)));
  }
  // The outline comes last so it surrounds whatever the branch drew.
  cv.Outline(uint8_t(c.Ramp("dark").At(0.05)));
  return cv;
}

}  // namespace

// Each row of items.txt yields one encoded record and two frames, 36 and then 24 pixels. All
// frames go into one set, so item n's frames sit at positions 2n and 2n + 1. The set is added to
// the file only after the last row.
void BuildItems(CContent& c, const fs::path& dir) {
  SObrDesc d;
  d.kind = CObrFile::kItem;
  SAnimSetDesc set;
  set.name = "item";
  int expect = 0;
  for (const SLine& l : ReadTable(dir / "items.txt")) {
    // Ids must count up from 0 with no gaps, so expect equals the row's id and becomes its picture
    // number.
    if (l.Int(0) != expect) l.Fail("item ids must run 0, 1, 2 ... in order");
    SItemRecord it;
    const std::string& shape = l[1];
    const SRamp& ramp = c.Ramp(l[2]);
    it.slot = l.Int(3);
    it.restriction = l.Int(4);
    it.minLevel = l.Int(5);
    it.weight = l.Int(6);
    it.price = l.Int(7);
    it.bonusKind[0] = l.Int(8);
    it.bonusValue[0] = l.Int(9);
    it.bonusKind[1] = l.Int(10);
    it.bonusValue[1] = l.Int(11);
    it.transfer = l.Int(12);
    // The name is converted to CP949 before the 31-byte check, so the limit counts encoded bytes:
    // a Hangul syllable takes two.
    it.name = Utf8ToCp949(l[13]);
    it.nameEn = l[14];
    if (it.name.size() > 31 || it.nameEn.size() > 31) l.Fail("item names hold 31 bytes");
    it.picture = expect;
    it.spriteSet = set.name;
    std::vector<uint8_t> rec(kItemRecordSize);
    EncodeItemRecord(it, rec.data());
    d.records.push_back(rec);
    for (int size : {36, 24}) {
      CCanvas cv = DrawIcon(c, shape, ramp, size);
      SFrameDesc f = MakeFrame(cv.px.data(), cv.width, cv.height);
      // The anchor is the icon's centre: (18, 18) for the large picture and (12, 12) for the small
      // one.
      f.points[0] = {size / 2, size / 2};
      f.rects[0] = {0, 0, size, size};
      set.frames.push_back(f);
    }
    ++expect;
  }
  d.animSets.push_back(set);
  c.Add("data\\item.obr", WriteObr(d));
}

}  // namespace kv::content
