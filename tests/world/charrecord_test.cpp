/*
 * Checks rules computed from a character record: hit and magic point maxima, carrying capacity and
 * limits, age, level and experience. It also covers equipment bonuses, template preparation and
 * figure sounds. A small map-backed item source supplies weights, slots and bonuses to the
 * functions that need them. Figure builds a record from its type byte and 32-bit attribute fields.
 * Most tests are case tables, each traced through one function.
 */
#include "common/CharRecord.h"

#include <gtest/gtest.h>

#include <map>

namespace kv {
namespace {

struct Items : IItemSource {
  std::map<int, SItemRecord> items;
  const SItemRecord* Item(int id) const override {
    auto it = items.find(id);
    return it == items.end() ? nullptr : &it->second;
  }
  // Only the first bonus pair is filled, so each test item adds at most one attribute bonus.
  void Add(int id, int weight, int slot = 0, int bonusKind = 0, int bonusValue = 0) {
    SItemRecord r;
    r.weight = weight;
    r.slot = slot;
    r.bonusKind[0] = bonusKind;
    r.bonusValue[0] = bonusValue;
    items[id] = r;
  }
};

CCharRecord Figure(int type, int cls, int str, int dex, int wis, int sin, int brave) {
  CCharRecord r;
  r.b[recoff::kFigureType] = uint8_t(type);
  r.Set32(recoff::kClass, cls);
  r.Set32(recoff::kStrength, str);
  r.Set32(recoff::kDexterity, dex);
  r.Set32(recoff::kWisdom, wis);
  r.Set32(recoff::kSinew, sin);
  r.Set32(recoff::kBrave, brave);
  return r;
}

TEST(CharRecord, Maxima) {
  struct Case {
    int type, sinew, wisdom, strength;
    int hp, mp, capacity;
  } cases[] = {
      {0, 30, 10, 100, 250, 64, 594},   // sqrt(60000) = 244.9
      {1, 30, 10, 100, 130, 134, 816},  // sqrt(100000) = 316.2
      {2, 3, 5, 0, 85, 127, 500},
      {3, 60, 50, 10, 100, 70, 600},
  };
  for (const Case& c : cases) {
    CCharRecord r = Figure(c.type, 0, c.strength, 0, c.wisdom, c.sinew, 0);
    EXPECT_EQ(MaxHP(r), c.hp) << "type " << c.type;
    EXPECT_EQ(MaxMP(r), c.mp) << "type " << c.type;
    EXPECT_EQ(CarryCapacity(r), c.capacity) << "type " << c.type;
  }
}

// Age counts 240 units per month and 2880 per year, starting at 17 years and month 1. Month 12
// wraps back to 1 at 2880.
TEST(CharRecord, AgeAndMonth) {
  EXPECT_EQ(AgeYears(0), 17);
  EXPECT_EQ(AgeYears(2879), 17);
  EXPECT_EQ(AgeYears(2880), 18);
  EXPECT_EQ(AgeMonth(0), 1);
  EXPECT_EQ(AgeMonth(239), 1);
  EXPECT_EQ(AgeMonth(240), 2);
  EXPECT_EQ(AgeMonth(240 * 12), 1);
}

TEST(CharRecord, LevelAndExperience) {
  struct Case {
    int cls, sum;  // the five attributes add up to sum (all in Strength)
    int storedLevel;
    int level, rest, exp;
  } cases[] = {
      {0, 45, 0, 1, 0, 30},
      {0, 52, 0, 2, 2, 7 * 7 / 4 + 30},
      {5, 95, 0, 11, 0, 50 * 50 / 4 + 30},
      {6, 139, 0, 1, 0, 30},
      {6, 150, 0, 3, 1, 11 * 11 / 4 + 30},
      {0, 40, 0, 0, 0, 30},
      {9001, 60, 33, 33, 0, 15 * 15 / 4 + 30},
  };
  // Take base 45 for classes 0 and 5 and 139 for class 6. Then level is 1 + (sum - base) / 5 and
  // rest is the remainder: sum 52 is 7 over, giving level 2, rest 2. Below the base the level is
  // 0, and class 9001 keeps its stored level. Experience is d*d/4 + 30, with d the amount over the
  // base (45 for class 9001).
  for (const Case& c : cases) {
    CCharRecord r = Figure(0, c.cls, c.sum, 0, 0, 0, 0);
    r.Set32(recoff::kLevel, c.storedLevel);
    int rest = -1;
    EXPECT_EQ(ComputeLevel(r, &rest), c.level) << "class " << c.cls << " sum " << c.sum;
    EXPECT_EQ(rest, c.rest) << "class " << c.cls << " sum " << c.sum;
    EXPECT_EQ(ExperienceForRemain(r), c.exp) << "class " << c.cls << " sum " << c.sum;
  }
  // Remain counts towards the experience rule.
  CCharRecord r = Figure(0, 0, 45, 0, 0, 0, 0);
  r.Set32(recoff::kRemain, 4);
  EXPECT_EQ(ExperienceForRemain(r), 4 * 4 / 4 + 30);
}

TEST(CharRecord, AttributeBonusesOfEquippedItems) {
  Items items;
  items.Add(10, 1, 1, kBonusStrength, 5);
  items.Add(11, 1, 3, kBonusDexterity, 7);
  items.Add(12, 1, 9, kBonusStrength, 2);
  items.Add(13, 1, 10, kBonusStrength, 100);  // not a wearable slot: no bonus
  CCharRecord r = Figure(0, 0, 20, 30, 0, 0, 0);
  r.SetEquipment(0, 10);
  r.SetEquipment(1, 11);
  r.SetEquipment(2, 12);
  r.SetEquipment(3, 13);
  r.SetInventory(0, 10);  // carried, not worn
  // 20 + 5 from slot 1 + 2 from slot 9; the slot-10 item and the carried copy add nothing.
  EXPECT_EQ(AttributeWithBonus(r, kBonusStrength, items), 27);
  EXPECT_EQ(AttributeWithBonus(r, kBonusDexterity, items), 37);
  EXPECT_EQ(AttributeWithBonus(r, kBonusWisdom, items), 0);
}

TEST(CharRecord, CarryingRules) {
  Items items;
  items.Add(1, 10);
  items.Add(2, 300);
  items.Add(4, 16);
  items.Add(5, 17);
  CCharRecord r = Figure(1, 1, 100, 0, 0, 0, 0);  // capacity 816
  for (int i = 0; i < 50; ++i) r.SetInventory(i, 1);
  r.SetEquipment(3, 2);  // 800 carried
  // 50 items of weight 10 plus the worn 300 make 800, so weight 16 reaches 816 exactly and 17 goes
  // over.
  EXPECT_EQ(CheckCarry(r, 1, items), ECarry::Ok);
  EXPECT_EQ(CheckCarry(r, 4, items), ECarry::Ok);  // exactly the capacity
  EXPECT_EQ(CheckCarry(r, 5, items), ECarry::TooHeavy);
  r.SetEquipment(3, 0);
  EXPECT_EQ(CheckCarry(r, 5, items), ECarry::Ok);
  // Items without a record weigh nothing, but they count.
  for (int i = 0; i < 80; ++i) r.SetInventory(i, 3);
  // With 80 items carried, one more is TooMany; emptying slot 79 makes room again.
  EXPECT_EQ(CheckCarry(r, 1, items), ECarry::TooMany);
  r.SetInventory(79, 0);
  EXPECT_EQ(CheckCarry(r, 1, items), ECarry::Ok);
}

TEST(CharRecord, TemplatePreparation) {
  struct Case {
    int type, cls, speedIn;
    int speed;
    uint16_t fifth;  // inventory slot 4 after preparation
  } cases[] = {
      {0, 0, 3, 7, 60}, {0, 1, 3, 8, 60}, {1, 2, 3, 7, 97},  {2, 4, 3, 6, 73},
      {2, 5, 3, 6, 73}, {0, 6, 3, 9, 60}, {3, 105, 3, 3, 0}, {3, 9001, 11, 11, 0},
  };
  // Player types get a speed set by class, while both type-3 cases keep the speed they came in
  // with. Age, honour, rating, experience and MP are reset in every case.
  for (const Case& c : cases) {
    CCharRecord r = Figure(c.type, c.cls, 50, 0, 20, 30, 0);
    r.Set32(recoff::kSpeed, c.speedIn);
    r.Set32(recoff::kAge, 99);
    r.Set32(recoff::kHp, 1);
    r.Set32(recoff::kExperience, 500);
    SetRecordText(r.b, recoff::kFigureName, recoff::kFigureNameSize + 1, "Remora the Long");
    r.SetName("player");
    PrepareTemplateRecord(&r);
    EXPECT_EQ(r.Speed(), c.speed) << "class " << c.cls;
    EXPECT_EQ(r.Inventory(4), c.fifth) << "class " << c.cls;
    EXPECT_EQ(r.Age(), 0);
    EXPECT_EQ(r.Get32(recoff::kHonour), 100);
    EXPECT_EQ(r.Get16(recoff::kRating), 1000);
    EXPECT_EQ(r.Get32(recoff::kExperience), 0);
    EXPECT_EQ(r.MP(), MaxMP(r));
    // Monsters keep their HP and figure name; other types get full HP, keep the player name and
    // receive item 96 in the first slot.
    if (c.type == kFigureMonster) {
      EXPECT_EQ(r.HP(), 1);
      EXPECT_EQ(RecordText(r.b, 0, 17), "Remora the Long");
    } else {
      EXPECT_EQ(r.HP(), MaxHP(r));
      EXPECT_EQ(r.Name(), "player");
      EXPECT_EQ(r.Inventory(0), 96);
    }
  }
}

TEST(CharRecord, FigureSounds) {
  struct Case {
    int type, cls, templ;
    const char *attack, *hit, *death, *reaction;
  } cases[] = {
      {3, 101, 0, "remorattr.wav", "remorahit.wav", "remoradie.wav", "32.wav"},
      {3, 107, 0, "remorattr.wav", "remorahit.wav", "remoradie.wav", "8.wav"},
      {3, 202, 0, "satirosatt.wav", "satiroshit.wav", "", "32.wav"},
      {3, 203, 0, "satirosatt.wav", "satiroshit.wav", "", "8.wav"},
      {3, 601, 0, "kabunkleatt.wav", "kabunklehit.wav", "kabumkledie.wav", "8.wav"},
      {3, 901, 0, "", "15.wav", "", "15.wav"},
      {3, 902, 0, "", "15.wav", "", "8.wav"},
      {3, 1402, 0, "", "32.wav", "", "32.wav"},
      {3, 1610, 0, "", "15.wav", "", "8.wav"},
      {3, 1611, 0, "", "", "", ""},
      {0, 0, 0, "", "30.wav", "", "30.wav"},
      {0, 1, 1, "", "29.wav", "", "29.wav"},
      {1, 2, 2, "", "34.wav", "", ""},
      {1, 3, 3, "", "35.wav", "", ""},
      {2, 4, 4, "", "31.wav", "", "31.wav"},
      {2, 5, 5, "", "33.wav", "", "33.wav"},
  };
  // Monster rows vary by class with template 0, while player rows set class and template alike. An
  // empty expected name stands for no sound.
  for (const Case& c : cases) {
    CCharRecord r = Figure(c.type, c.cls, 0, 0, 0, 0, 0);
    SetTemplateNumber(r.b, c.templ);
    SFigureSounds s = FigureSounds(r);
    EXPECT_EQ(s.attack, c.attack) << c.cls;
    EXPECT_EQ(s.hit, c.hit) << c.cls;
    EXPECT_EQ(s.death, c.death) << c.cls;
    EXPECT_EQ(s.reaction, c.reaction) << c.cls;
  }
}

}  // namespace
}  // namespace kv
