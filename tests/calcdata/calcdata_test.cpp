/*
 * Checks the battle rules in CalcData against hand-worked numbers, with the arithmetic beside most
 * table cases. Each test builds a character record from a few attributes with Make. Items come
 * either from CItems, an IItemSource backed by a map, or from the empty kNoItems. The random part
 * of a formula is passed in as an explicit integer, so every expected value is exact.
 */
#include "common/CalcData.h"

#include <gtest/gtest.h>

#include <map>

namespace kv {
namespace {

class CItems : public IItemSource {
 public:
  // Returns a pointer into the map, or null for an unknown id; entries are not moved by later
  // inserts into the std::map.
  const SItemRecord* Item(int id) const override {
    auto it = m.find(id);
    return it == m.end() ? nullptr : &it->second;
  }
  std::map<int, SItemRecord> m;
};

// The defaults are class 6 with every attribute zero. Brace order is cls, str, sin, dex, wis, bra,
// figure, so {0, 20, 30, 20} means class 0, Str 20, Sin 30, Dex 20.
struct SAttr {
  int cls = 6, str = 0, sin = 0, dex = 0, wis = 0, bra = 0, figure = 0;
};

CCharRecord Make(const SAttr& a) {
  CCharRecord r;
  r.Set32(recoff::kClass, a.cls);
  // The figure type is stored as a single byte; the other attributes are 32-bit values.
  r.b[recoff::kFigureType] = static_cast<uint8_t>(a.figure);
  r.Set32(recoff::kStrength, a.str);
  r.Set32(recoff::kSinew, a.sin);
  r.Set32(recoff::kDexterity, a.dex);
  r.Set32(recoff::kWisdom, a.wis);
  r.Set32(recoff::kBrave, a.bra);
  return r;
}

// No items at all, so every lookup returns null and no equipment adds anything.
const CItems kNoItems;

TEST(CalcDataTest, AttackAndDefenceDivisorPerClass) {
  // Dex 20, Str 20, Sin 30: the attack's sum is 60, the defence's 80.
  struct {
    int cls, attack, defence;
  } cases[] = {
      {0, 15, 16},  // /4, /5
      {1, 13, 14},  // ×10/45, ×10/55
      {2, 9, 13},   // ×10/65, /6
      {3, 10, 12},  // /6, ×10/65
      {4, 12, 20},  // /5, /4
      {5, 10, 17},  // ×10/55, ×10/45
      {6, 12, 16},  // /5, /5
      {120, 12, 16},
  };
  // Class 120 falls back to the same divisors as class 6, giving 12 and 16.
  for (const auto& c : cases) {
    CCharRecord r = Make({c.cls, 20, 30, 20, 0, 0});
    EXPECT_EQ(AttackValue(r, kNoItems), c.attack) << "class " << c.cls;
    EXPECT_EQ(DefenceValue(r, kNoItems), c.defence) << "class " << c.cls;
  }
}

// Only worn items in categories 0 to 9 count. The sword's attack 5 counts, but the ring's 100 does
// not, and the sword carried in the inventory adds nothing again. Defence adds both armour
// bonuses, 3 + 4 = 7, and the sword's 8 Dex lifts Dex from 20 to 28.
TEST(CalcDataTest, EquippedBonusesOfCategoriesZeroToNineOnly) {
  CItems items;
  SItemRecord sword;
  sword.slot = 0;
  sword.bonusKind[0] = kBonusDexterity, sword.bonusValue[0] = 8;
  sword.bonusKind[1] = kBonusAttack, sword.bonusValue[1] = 5;
  items.m[7] = sword;
  SItemRecord ring;  // category 10 gives nothing
  ring.slot = 10;
  ring.bonusKind[0] = kBonusAttack, ring.bonusValue[0] = 100;
  items.m[8] = ring;
  SItemRecord armour;
  armour.slot = 2;
  armour.bonusKind[0] = kBonusDefence, armour.bonusValue[0] = 3;
  armour.bonusKind[1] = kBonusDefence, armour.bonusValue[1] = 4;
  items.m[9] = armour;

  CCharRecord r = Make({0, 20, 30, 20, 0, 0});
  r.SetEquipment(0, 7);
  r.SetEquipment(3, 8);
  r.SetEquipment(1, 9);
  r.SetInventory(0, 7);  // carried, not worn: no bonus
  EXPECT_EQ(EquipmentBonus(r, kBonusAttack, items), 5);
  EXPECT_EQ(EquipmentBonus(r, kBonusDefence, items), 7);
  const SBattleStats s = BattleStats(r, items);
  EXPECT_EQ(s.dex, 28);
  EXPECT_EQ(s.str, 20);
  // Attack (28 + 2 × 20) / 4 = 17, plus 5 is 22. Defence (28 + 2 × 30) / 5 = 17, plus 7 is 24.
  EXPECT_EQ(s.attack, (28 + 40) / 4 + 5);
  EXPECT_EQ(s.defence, (28 + 60) / 5 + 7);
}

// Flags 4, 8 and 0x10 are the stances. Each class counts only its own flag, and 0x1C holds all
// three. The value uses the class's defence divisor on 80, e.g. class 0: 80 / 5 = 16. Classes 6
// and 150 never counter.
TEST(CalcDataTest, CounterValueNeedsTheClassStance) {
  // Dex 20 + 2 × Sin 30 = 80.
  struct {
    int cls;
    uint32_t flags;
    int counter;
  } cases[] = {
      {0, 4, 16},   {0, 8, 0},     {0, 0x10, 0},   {1, 4, 14},    {1, 0x10, 0}, {2, 0x10, 12},
      {2, 4, 0},    {3, 0x10, 13}, {3, 8, 0},      {4, 8, 20},    {4, 4, 0},    {5, 8, 17},
      {5, 0x10, 0}, {6, 0x1C, 0},  {150, 0x1C, 0}, {0, 0x1C, 16},
  };
  for (const auto& c : cases) {
    CCharRecord r = Make({c.cls, 0, 30, 20, 0, 0});
    EXPECT_EQ(CounterValue(r, c.flags, kNoItems), c.counter) << "class " << c.cls << " flags " << c.flags;
  }
}

TEST(CalcDataTest, GaugeRatesByFigureType) {
  struct {
    int figure, dex, bra, fill, drain;
  } cases[] = {
      {0, 20, 20, 7, 8},     // b = 13 - 4 = 9
      {1, 20, 20, 9, 9},     // b = 11 - 4 = 7: 8.57
      {2, 20, 20, 8, 7},     // b = 12 - 4 = 8: 7.5
      {0, 0, 0, 5, 8},       // b = 13: 4.6
      {0, 400, 400, 10, 8},  // root 20 leaves b below low 6: 10
      {1, 400, 400, 15, 9},  // low 4
      {2, 400, 400, 12, 7},  // low 5
      {3, 20, 20, 0, 0},     // no gauge
  };
  for (const auto& c : cases) {
    CCharRecord r = Make({0, 0, 0, c.dex, 0, c.bra, c.figure});
    EXPECT_EQ(GaugeFill(r), c.fill) << "figure " << c.figure << " dex " << c.dex;
    EXPECT_EQ(GaugeDrain(c.figure), c.drain) << "figure " << c.figure;
  }
}

TEST(CalcDataTest, GaugeFillIgnoresEquipmentAndNegativeValues) {
  // Dex and Brave of -500 give the same fill as zero, which the zero case in the previous test
  // gives as 5.
  CCharRecord r = Make({0, 0, 0, -500, 0, -500, 0});
  EXPECT_EQ(GaugeFill(r), 5);
}

TEST(CalcDataTest, ActionRadius) {
  // Radius 8 by default, and 10 with item 90 in equipment slot 5 but not in slot 4.
  CCharRecord r = Make({});
  EXPECT_EQ(ActionRadius(r), 8);
  r.SetEquipment(5, 90);
  EXPECT_EQ(ActionRadius(r), 10);
  r.SetEquipment(5, 0);
  r.SetEquipment(4, 90);
  EXPECT_EQ(ActionRadius(r), 8);

  // The distance is rounded and must stay below the radius: (8, 0) is 8 and fails, 7.07 rounds to
  // 7 and passes.
  EXPECT_FALSE(WithinActionRadius(8, 0, 8));
  EXPECT_TRUE(WithinActionRadius(0, -7, 8));
  EXPECT_TRUE(WithinActionRadius(5, 5, 8));    // 7.07
  EXPECT_FALSE(WithinActionRadius(6, 5, 8));   // 7.81 rounds to 8
  EXPECT_TRUE(WithinActionRadius(-6, 6, 10));  // 8.49
}

// Attacker: class 0, Str 20, Sin 30, Dex 40, Wis 50, Bra 10 (t = 50). Target: class 6,
// Dex 10, Sin 10: defence 6, a = 4.
TEST(CalcDataTest, DamageByAbilityType) {
  const CCharRecord attacker = Make({0, 20, 30, 40, 50, 10});
  const CCharRecord target = Make({6, 0, 10, 10, 0, 0});
  struct {
    // Each damage is the root of a stat sum, less a = 4, plus 20; e.g. type 1: 27 − 4 + 20 = 43.
    // Types 0, 2 and 11 do no damage.
    int type, damage;
  } cases[] = {
      {1, 43},                               // √750 = 27
      {5, 43},  {3, 53},  {4, 48}, {6, 63},  // √770 = 27
      {7, 47},                               // √1000 = 31
      {10, 42}, {12, 37},                    // √500 = 22
      {13, 50},                              // √1200 = 34
      {16, 45}, {17, 71},                    // (√1130 = 33 + 25) × 1.3 = 75.4
      {18, 77},                              // (34 + 20) × 1.5 = 81
      {2, 0},   {0, 0},   {11, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Damage(c.type, attacker, target, 0, kNoItems, 0), c.damage) << "type " << c.type;
    // The random argument 1009 adds 9 to every damaging type.
    EXPECT_EQ(Damage(c.type, attacker, target, 0, kNoItems, 1009), c.damage + 9) << "type " << c.type;
  }
}

TEST(CalcDataTest, DamageClassVariants) {
  const CCharRecord target = Make({6, 0, 10, 10, 0, 0});
  // Type 7 with Sin 100: class 5 uses 12 × Sin + 12 × Wis (√1850 = 43).
  EXPECT_EQ(Damage(7, Make({0, 20, 100, 40, 50, 10}), target, 0, kNoItems, 0), 45 - 4 + 20);
  EXPECT_EQ(Damage(7, Make({5, 20, 100, 40, 50, 10}), target, 0, kNoItems, 0), 43 - 4 + 20);
  // Type 13: class 3 uses 12 × Wis + 12 × Dex (√1130 = 33).
  EXPECT_EQ(Damage(13, Make({3, 20, 30, 40, 50, 10}), target, 0, kNoItems, 0), 33 - 4 + 20);
}

TEST(CalcDataTest, DamageCountsDefenceCounterAndFloor) {
  const CCharRecord attacker = Make({0, 20, 30, 40, 50, 10});
  // Class 0 target, Dex 10, Sin 45: defence 100 / 5 = 20, counter with flag 4 20.
  const CCharRecord target = Make({0, 0, 45, 10, 0, 0});
  // Defence 20 raises the deduction from 4 to 11, and the flag-4 counter adds 10 more, to 21.
  EXPECT_EQ(Damage(1, attacker, target, 0, kNoItems, 0), 27 - 11 + 20);
  EXPECT_EQ(Damage(1, attacker, target, 4, kNoItems, 0), 27 - 21 + 20);
  // Type 12 ignores both.
  EXPECT_EQ(Damage(12, attacker, target, 4, kNoItems, 0), 37);
  // A base below 0 counts as 1.
  const CCharRecord wall = Make({6, 0, 1000, 1000, 0, 0});
  // A random argument of 5 adds 5 to that floor of 1.
  EXPECT_EQ(Damage(1, attacker, wall, 0, kNoItems, 0), 1);
  EXPECT_EQ(Damage(1, attacker, wall, 0, kNoItems, 5), 6);
}

TEST(CalcDataTest, MeleeRange) {
  // Attack (40 + 40) / 4 = 20, a = 4: high 23, low 14 + 9 × 10 / 100 = 14.
  const CCharRecord attacker = Make({0, 20, 30, 40, 50, 10});
  const CCharRecord target = Make({6, 0, 10, 10, 0, 0});
  int lo = 1000, hi = -1000;
  for (int rnd = 0; rnd < 100; ++rnd) {
    const int d = Damage(kDamageMelee, attacker, target, 0, kNoItems, rnd);
    lo = std::min(lo, d), hi = std::max(hi, d);
  }
  EXPECT_EQ(lo, 14);
  EXPECT_EQ(hi, 22);
  // The random argument 13 gives 14 + 13 % 9 = 18. Over 0 to 99 the results span 14 to 22, so high
  // 23 itself is never reached below Brave 100.
  EXPECT_EQ(Damage(kDamageMelee, attacker, target, 0, kNoItems, 13), 14 + 13 % 9);
  // Brave lifts the low end: Bra 50 gives low 14 + 4 = 18.
  const CCharRecord brave = Make({0, 20, 30, 40, 50, 50});
  EXPECT_EQ(Damage(kDamageMelee, brave, target, 0, kNoItems, 0), 18);
  // Brave 100 or more: the damage is high itself.
  const CCharRecord fearless = Make({0, 20, 30, 40, 50, 100});
  for (int rnd : {0, 3, 77}) EXPECT_EQ(Damage(kDamageMelee, fearless, target, 0, kNoItems, rnd), 23);
}

TEST(CalcDataTest, MeleeAtLeastOneInBothBranches) {
  // Against this target every Brave level, below and above 100, floors at 1.
  const CCharRecord target = Make({6, 0, 1000, 1000, 0, 0});  // a = 301
  for (int bra : {0, 50, 99, 100, 250}) {
    const CCharRecord weak = Make({0, 1, 0, 1, 0, bra});
    for (int rnd : {0, 1, 12345})
      EXPECT_EQ(Damage(kDamageMelee, weak, target, 0, kNoItems, rnd), 1) << "brave " << bra;
  }
}

TEST(CalcDataTest, HitCheckEqualDexterityHits84In100) {
  for (int dex : {2, 20, 100, 65534}) {
    int hits = 0;
    for (int rnd = 0; rnd < 100; ++rnd) hits += HitCheck(dex, dex, rnd);
    EXPECT_EQ(hits, 84) << "dex " << dex;
    // rand() values beyond 100 are taken mod 100.
    EXPECT_EQ(HitCheck(dex, dex, 183), true);
    EXPECT_EQ(HitCheck(dex, dex, 184), false);
  }
}

TEST(CalcDataTest, HitChanceTable) {
  struct {
    int a, t, chance;
  } cases[] = {
      {10, 30, 58},                // (10 + 15) / 40 = 0.625
      {30, 10, 114},               // 0.875: always hits
      {0, 10, 37},                 // 5 / 10
      {10, 0, 150},  {1, 1, 150},  // (1 + 1) / 2
      {0, 0, 100},                 // nothing to divide by: hits
  };
  for (const auto& c : cases) EXPECT_EQ(HitChance(c.a, c.t), c.chance) << c.a << " vs " << c.t;
  // With chance 100 every value from 0 to 99 hits.
  for (int rnd = 0; rnd < 100; ++rnd) EXPECT_TRUE(HitCheck(0, 0, rnd));
}

TEST(CalcDataTest, AbilityCosts) {
  struct {
    int type, mp, hp;
  } cases[] = {{0, 0, 20},  {1, 20, 0},  {7, 20, 0},  {10, 20, 0}, {14, 20, 0}, {16, 20, 0}, {17, 20, 0},
               {18, 20, 0}, {2, 5, 0},   {8, 5, 0},   {3, 30, 0},  {5, 30, 0},  {6, 30, 0},  {4, 15, 0},
               {9, 15, 0},  {12, 15, 0}, {13, 15, 0}, {15, 10, 0}, {19, 10, 0}, {11, 77, 0}, {20, 0, 0}};
  for (const auto& c : cases) {
    // The second argument, 77, is what type 11 costs. Type 0 costs 20 HP and no MP, and type 20
    // costs nothing.
    EXPECT_EQ(AbilityMpCost(c.type, 77), c.mp) << "type " << c.type;
    EXPECT_EQ(AbilityHpCost(c.type), c.hp) << "type " << c.type;
  }
}

TEST(CalcDataTest, ShareReward) {
  struct {
    int64_t e;
    int n;
    int64_t sum;
    int level;
    int64_t share;
  } cases[] = {
      {100, 3, 30, 10, 40},                         // h = 120: 84 × 10 / 30 + 12
      {100, 1, 10, 10, 100}, {100, 2, 40, 10, 33},  // h = 110: 88 × 10 / 40 + 11
      {100, 2, 40, 30, 77},  {100, 3, 0, 10, 0},
      {0, 3, 30, 10, 0},     {4000000000LL, 7, 70, 10, 914285714LL},  // h = 6.4e9: 1.92e9 × 10 / 70 + 6.4e8
  };
  // The cases fit h = e × (1 + (n − 1) / 10) and share = h × (1 − n / 10) × level / sum + h / 10.
  // A sum or e of 0 gives 0. The last case needs 64-bit values, since 1.92e9 × 10 exceeds 32 bits.
  for (const auto& c : cases)
    EXPECT_EQ(ShareReward(c.e, c.n, c.sum, c.level), c.share) << c.e << " " << c.n << " " << c.sum;
}

TEST(CalcDataTest, Rating) {
  struct {
    int h, o, gain, loss;
  } cases[] = {
      {1000, 1000, 1030, 970},  {1000, 1040, 1030, 985},  // x = 0.5
      {1040, 1000, 1055, 1010}, {1000, 1400, 1030, 997},  // x = 10 / 11
      {1400, 1000, 1403, 1370}, {29990, 29990, 30000, 29960}, {10, 10, 40, 0}, {0, 0, 30, 0},
  };
  for (const auto& c : cases) {
    // Gain is capped at 30000 (29990 gains only 10) and loss is floored at 0 (10 loses only 10).
    EXPECT_EQ(RatingGain(c.h, c.o), c.gain) << c.h << " vs " << c.o;
    EXPECT_EQ(RatingLoss(c.h, c.o), c.loss) << c.h << " vs " << c.o;
  }
}

}  // namespace
}  // namespace kv
