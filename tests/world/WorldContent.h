// Object files for a small world, written with the sprite writer: figures with all the
// bound animations, items with pictures, a building. Used by the world's tests, fuzz
// targets and benchmarks.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "client/gfx/SpriteWriter.h"
#include "client/world/ObjectCatalog.h"
#include "common/Records.h"
#include "common/TextCode.h"

namespace kv::test {

// A figure picture: w x h of colour c with its anchor at the bottom centre.
inline SFrameDesc Picture(int w, int h, uint8_t c, bool hit = false) {
  std::vector<uint8_t> px(size_t(w * h), c);
  SFrameDesc f = MakeFrame(px.data(), w, h);
  f.points[0] = {w / 2, h - 4};
  if (hit) f.rects[0] = {1, 1, w - 1, h - 1};
  return f;
}

inline SAnimation Anim(const std::string& name, uint8_t flag, std::vector<int> frames) {
  SAnimation a;
  std::snprintf(a.name, sizeof a.name, "%s", name.c_str());
  a.flag = flag;
  for (int f : frames) {
    SAnimStep s;
    s.frame = f;
    a.steps.push_back(s);
  }
  return a;
}

// A figure set: frame 0 standing, 1 walking, 2 striking (hit rectangle), and every one
// of the 84 bound names.
inline SAnimSetDesc FigureSet(const std::string& name, uint8_t colour) {
  SAnimSetDesc d;
  d.name = name;
  d.frames.push_back(Picture(20, 40, colour));
  d.frames.push_back(Picture(20, 40, uint8_t(colour + 1)));
  d.frames.push_back(Picture(24, 40, uint8_t(colour + 2), true));
  const char* names = BoundAnimationNames();
  for (int i = 0; i < kBoundAnimations; ++i) {
    std::string n(names + 32 * i);
    if (i < 8)
      d.anims.push_back(Anim(n, 3, {1, 0}));
    else if (i >= kAnimAttack && i < kAnimAttack + 8) {
      d.anims.push_back(Anim(n, 2, {0, 2, 0}));
      std::snprintf(d.anims.back().steps[1].text, sizeof d.anims.back().steps[1].text, "swing");
    }
    else
      d.anims.push_back(Anim(n, 6, {0}));
  }
  return d;
}

struct STemplateDesc {
  int number, cls, figureType;
  std::string set;
  int strength = 20, sinew = 30, wisdom = 10, dexterity = 10, brave = 5;
  const char* figureName = "";
};

inline std::vector<uint8_t> TemplateRecord(const STemplateDesc& t) {
  std::vector<uint8_t> rec(size_t(CObrFile::kCharacterRecordSize), 0);
  SetRecordText(rec.data(), 0, 32, t.set);
  uint8_t* b = rec.data() + 36;
  SetTemplateNumber(b, t.number);
  SetRecordI32(b, recoff::kClass, t.cls);
  b[recoff::kFigureType] = uint8_t(t.figureType);
  SetRecordText(b, recoff::kFigureName, 17, t.figureName);
  SetRecordI32(b, recoff::kStrength, t.strength);
  SetRecordI32(b, recoff::kSinew, t.sinew);
  SetRecordI32(b, recoff::kWisdom, t.wisdom);
  SetRecordI32(b, recoff::kDexterity, t.dexterity);
  SetRecordI32(b, recoff::kBrave, t.brave);
  SetRecordI32(b, recoff::kSpeed, 5);
  return rec;
}

struct SItemDesc {
  const char* ko;
  const char* en;
  int weight, slot, transfer, picture;
  int minLevel = 0, restriction = 0;
};

// Item 0 is the empty id; then the items the tests use.
inline const std::vector<SItemDesc>& TestItems() {
  static const std::vector<SItemDesc> items = {
      {"", "", 0, 0, 0, 0},
      {"검", "Sword", 10, 1, 0, 0},     // 1: any transfer
      {"방패", "Shield", 20, 2, 2, 1},  // 2: give only
      {"물약", "Potion", 1, 9, 3, 0},   // 3: drop only
      {"반지", "Ring", 1, 5, 7, 1},     // 4: neither
      {"바위", "Rock", 5000, 0, 0, 0},  // 5: very heavy
      {"투구", "Helmet", 3, 0, 0, 0, 5},     // 6: worn from level 5
      {"활", "Bow", 2, 1, 0, 0, 0, 1},       // 7: only templates 4 and 5
  };
  return items;
}

inline std::vector<uint8_t> ItemFile() {
  SObrDesc d;
  d.kind = CObrFile::kItem;
  for (const SItemDesc& it : TestItems()) {
    SItemRecord r;
    r.name = Utf8ToCp949(it.ko);
    r.nameEn = it.en;
    r.weight = it.weight;
    r.slot = it.slot;
    r.transfer = it.transfer;
    r.picture = it.picture;
    r.minLevel = it.minLevel;
    r.restriction = it.restriction;
    r.spriteSet = "itemset";
    std::vector<uint8_t> rec(kItemRecordSize);
    EncodeItemRecord(r, rec.data());
    d.records.push_back(rec);
  }
  SAnimSetDesc s;
  s.name = "itemset";
  for (int i = 0; i < 4; ++i) s.frames.push_back(Picture(16, 12, uint8_t(40 + i)));
  d.animSets.push_back(s);
  return WriteObr(d);
}

inline std::vector<uint8_t> FigureFile() {
  SObrDesc d;
  d.kind = CObrFile::kCharacter;
  std::vector<STemplateDesc> ts = {
      {0, 0, 0, "hero"},
      {1, 1, 0, "hero"},
      {4, 4, 2, "hero"},
      {101, 101, 3, "beast", 20, 30, 10, 10, 5, "Remora"},
      {1001, 1001, 3, "beast", 20, 30, 10, 10, 5, "Simurg"},
      {9001, 9001, 0, "shop"},
      {50, 50, 0, "shop"},
      {51, 51, 0, "shop"},
      {52, 52, 0, "shop"},
      {54, 54, 0, "shop"},
      {55, 55, 0, "shop"},
      {60, 60, 3, "mark", 1, 1, 1, 1, 1, "Battle"},
      {61, 61, 3, "mark", 1, 1, 1, 1, 1, "DeathMatch"},
  };
  for (const auto& t : ts) d.records.push_back(TemplateRecord(t));
  d.animSets.push_back(FigureSet("hero", 60));
  d.animSets.push_back(FigureSet("beast", 80));
  d.animSets.push_back(FigureSet("shop", 100));
  d.animSets.push_back(FigureSet("mark", 120));
  return WriteObr(d);
}

// A building: one frame 128 pixels wide.
inline std::vector<uint8_t> BuildingFile() {
  SObrDesc d;
  d.kind = CObrFile::kBuilding;
  SPlacedSetDesc s;
  s.name = "house";
  s.frames.push_back(Picture(128, 96, 150));
  d.placedSets.push_back(s);
  return WriteObr(d);
}

}  // namespace kv::test
