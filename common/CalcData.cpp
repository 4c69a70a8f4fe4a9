/*
 * Derives a character's battle numbers from its record and the bonuses of its equipped items, then
 * builds the damage, hit, gauge, cost, reward-sharing and rating rules on them. BattleStats is the
 * hub: AttackValue, DefenceValue, CounterValue and Damage all call it, and Damage reaches it up to
 * three times (attacker, then the target twice), each time looking up every equipped item again.
 * Class divisors are held in tenths so that 4.5 and 4 sit in one table. Sums are widened to 64
 * bits and clamped back to int range at each result.
 */
#include "common/CalcData.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace kv {

namespace {

// Record values come from other clients and pack files; intermediate sums are kept in
// 64 bits and results are brought back into int range.
int ClampInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// A root taken in floating point and truncated; nothing below zero has one.
int64_t Root(int64_t v) {
  if (v <= 0) return 0;
  return static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
}

// Adds 0.5 and truncates toward zero, so 2.5 becomes 3 and 2.4 becomes 2.
int64_t Round(double v) {
  return static_cast<int64_t>(v + 0.5);
}

// rand() mod N for a value that may not be what rand() returns.
int64_t RandMod(int rnd, int64_t n) {
  // The remainder of % takes the sign of RND, so a negative value is folded back into 0 to N-1;
  // for example, -3 mod 10 gives -3, then 7. N must be above zero.
  int64_t m = static_cast<int64_t>(rnd) % n;
  return m < 0 ? m + n : m;
}

// (v / 4), (v × 10 / 45) and the like: DIV10 is the divisor times 10.
int64_t DivideBy(int64_t v, int div10) {
  // With 40, the value is divided by 4 exactly. With 45, it is multiplied by 10 and divided by 45,
  // so 90 gives 20.
  return div10 % 10 == 0 ? v / (div10 / 10) : v * 10 / div10;
}

// Attack divisor in tenths per class; classes 4, 6 and any other class divide by 5.
int AttackDivisor10(int cls) {
  switch (cls) {
    case 0:
      return 40;
    case 1:
      return 45;
    case 2:
      return 65;
    case 3:
      return 60;
    case 5:
      return 55;
    default:
      return 50;
  }
}

// Defence divisor in tenths per class; class 0, class 6 and any other class divide by 5.
int DefenceDivisor10(int cls) {
  switch (cls) {
    case 1:
      return 55;
    case 2:
      return 60;
    case 3:
      return 65;
    case 4:
      return 40;
    case 5:
      return 45;
    default:
      return 50;
  }
}

}  // namespace

// Empty slots, ids without a record and items whose category is outside 0 to 9 add nothing. An
// item has two bonus entries, and both count when both name the kind.
int EquipmentBonus(const CCharRecord& r, int bonusKind, const IItemSource& items) {
  int64_t sum = 0;
  for (int s = 0; s < kEquipmentSlots; ++s) {
    const SItemRecord* it = items.Item(r.Equipment(s));
    if (!it || it->slot < 0 || it->slot > 9) continue;
    for (int i = 0; i < 2; ++i)
      if (it->bonusKind[i] == bonusKind) sum += it->bonusValue[i];
  }
  return ClampInt(sum);
}

SBattleStats BattleStats(const CCharRecord& r, const IItemSource& items) {
  SBattleStats s;
  s.str = ClampInt(int64_t{r.Strength()} + EquipmentBonus(r, kBonusStrength, items));
  s.sin = ClampInt(int64_t{r.Sinew()} + EquipmentBonus(r, kBonusSinew, items));
  s.dex = ClampInt(int64_t{r.Dexterity()} + EquipmentBonus(r, kBonusDexterity, items));
  s.wis = ClampInt(int64_t{r.Wisdom()} + EquipmentBonus(r, kBonusWisdom, items));
  s.bra = ClampInt(int64_t{r.Brave()} + EquipmentBonus(r, kBonusBrave, items));
  const int cls = r.Class();
  // Example: dexterity 20, strength 30 and class 1 give (20 + 60) × 10 / 45 = 17, before the
  // items' attack bonus is added.
  s.attack = ClampInt(DivideBy(int64_t{s.dex} + 2 * int64_t{s.str}, AttackDivisor10(cls)) +
                      EquipmentBonus(r, kBonusAttack, items));
  s.defence = ClampInt(DivideBy(int64_t{s.dex} + 2 * int64_t{s.sin}, DefenceDivisor10(cls)) +
                       EquipmentBonus(r, kBonusDefence, items));
  return s;
}

int AttackValue(const CCharRecord& r, const IItemSource& items) {
  return BattleStats(r, items).attack;
}

int DefenceValue(const CCharRecord& r, const IItemSource& items) {
  return BattleStats(r, items).defence;
}

int CounterValue(const CCharRecord& r, uint32_t statusFlags, const IItemSource& items) {
  uint32_t flag = 0;
  int div10 = 0;
  // Classes 0 to 5 each pair one status bit with a divisor in tenths; any other class has no
  // counter.
  switch (r.Class()) {
    case 0:
      flag = 4, div10 = 50;
      break;
    case 1:
      flag = 4, div10 = 55;
      break;
    case 2:
      flag = 0x10, div10 = 65;
      break;
    case 3:
      flag = 0x10, div10 = 60;
      break;
    case 4:
      flag = 8, div10 = 40;
      break;
    case 5:
      flag = 8, div10 = 45;
      break;
    default:
      return 0;
  }
  // Without the class's bit the result is 0 and no stats are computed.
  if (!(statusFlags & flag)) return 0;
  const SBattleStats s = BattleStats(r, items);
  // Built like defence from Dexterity and Sinew, but without the items' defence bonus.
  return ClampInt(DivideBy(int64_t{s.dex} + 2 * int64_t{s.sin}, div10));
}

int ActionRadius(const CCharRecord& r) {
  return r.Equipment(5) == 90 ? 10 : 8;
}

bool WithinActionRadius(int dx, int dy, int radius) {
  const double d2 = static_cast<double>(dx) * dx + static_cast<double>(dy) * dy;
  // The distance is rounded to the nearest cell and must be strictly below the radius. For
  // example, dx 7 and dy 3 give √58 ≈ 7.6, which rounds to 8 and is outside radius 8.
  return static_cast<int64_t>(std::sqrt(d2) + 0.5) < radius;
}

int GaugeDrain(int figureType) {
  // Only figure types 0 to 2 drain the gauge; any other type drains 0.
  switch (figureType) {
    case 0:
      return 8;
    case 1:
      return 9;
    case 2:
      return 7;
    default:
      return 0;
  }
}

int GaugeFill(const CCharRecord& r) {
  int low = 0, high = 0;
  switch (r.FigureType()) {
    case 0:
      low = 6, high = 13;
      break;
    case 1:
      low = 4, high = 11;
      break;
    case 2:
      low = 5, high = 12;
      break;
    default:
      return 0;  // figures without a turn gauge
  }
  // Example: type 0 with dexterity 20 and brave 20 gives (20 + 60) / 4 = 20 and root 4. Then b =
  // max(13 − 4, 6) = 9, and the fill is round(1800 / 270) = 7.
  const int64_t b =
      std::max<int64_t>(high - Root((int64_t{r.Dexterity()} + 3 * int64_t{r.Brave()}) / 4), low);
  return static_cast<int>(std::max<int64_t>(Round(1800.0 / (30.0 * static_cast<double>(b))), 1));
}

int Damage(int type, const CCharRecord& attacker, const CCharRecord& target, uint32_t targetFlags,
           const IItemSource& items, int rnd) {
  const SBattleStats at = BattleStats(attacker, items);
  // The target's mitigation is half of its defence plus its counter, plus 1. For example, defence
  // 20 and counter 0 give 11.
  const int64_t a = (int64_t{DefenceValue(target, items)} + CounterValue(target, targetFlags, items)) / 2 + 1;
  const int64_t t = 5 * int64_t{at.bra};
  const int64_t str = at.str, sin = at.sin, w = at.wis, g = at.dex;

  if (type == kDamageMelee) {
    const int64_t attack = at.attack;
    const int64_t high = attack * 245 / 256 - a + 8;
    int64_t low = attack * 205 / 256 - a + 2;
    // Example: attack 100 against mitigation 11 gives high 95 − 11 + 8 = 92 and low 80 − 11 + 2 =
    // 71. Brave 50 raises low by half of the 21 gap to 81, so the blow is 81 plus RND mod 11.
    low += (high - low) * at.bra / 100;
    // A strong Brave can raise LOW to HIGH; a HIGH at or below zero would heal the
    // target, so the blow does 1 like every other weak blow.
    if (low >= high) return ClampInt(std::max<int64_t>(high, 1));
    return ClampInt(std::max<int64_t>(low + RandMod(rnd, high - low), 1));
  }

  int64_t base = 0;
  switch (type) {
    case 1:
    case 5:
      base = Root(15 * str + 10 * g + t) - a + 20;
      break;
    case 3:
      base = Root(15 * str + 10 * g + t) - a + 30;
      break;
    case 4:
      base = Root(15 * str + 10 * g + t) - a + 25;
      break;
    case 6:
      base = Root(12 * str + 12 * g + t) - a + 40;
      break;
    case 7:
      base =
          attacker.Class() == 5 ? Root(12 * sin + 12 * w + t) - a + 20 : Root(15 * sin + 10 * w + t) - a + 20;
      break;
    case 10:
      base = Root(15 * sin + 10 * w + t) - a + 15;
      break;
    // Type 12 is the only type that ignores the target's mitigation.
    case 12:
      base = Root(10 * w) + 15;
      break;
    case 13:
      base = attacker.Class() == 3 ? Root(12 * w + 12 * g + t) - a + 20 : Root(15 * w + 10 * g + t) - a + 20;
      break;
    case 16:
      base = Root(15 * w + 10 * g + t) - a + 15;
      break;
    case 17:
      // Types 17 and 18 scale the root plus its constant by 1.3 and 1.5, and floor the result
      // before the mitigation is subtracted.
      base =
          static_cast<int64_t>(std::floor((static_cast<double>(Root(12 * w + 12 * g + t)) + 25) * 1.3)) - a;
      break;
    case 18:
      base =
          static_cast<int64_t>(std::floor((static_cast<double>(Root(15 * w + 10 * g + t)) + 20) * 1.5)) - a;
      break;
    // Ability types without a formula start from 0 and get only the random part.
    default:
      base = 0;
      break;
  }
  // A negative base becomes 1 while zero stays 0; every ability type then adds RND mod 10.
  if (base < 0) base = 1;
  return ClampInt(base + RandMod(rnd, 10));
}

int HitChance(int attackerDex, int targetDex) {
  // Negative Dexterity counts as zero.
  const int64_t A = std::max(attackerDex, 0), T = std::max(targetDex, 0);
  // Two characters without any Dexterity: the blow lands.
  if (A + T == 0) return 100;
  // Example: A 30 and T 10 give (30 + 5) / 40 = 0.875; squared that is 0.766, times 150 is 114.
  // Equal Dexterity of 20 gives 84. A chance of 100 or more always passes HitCheck.
  const float x = static_cast<float>(static_cast<double>(A + (T + 1) / 2) / static_cast<double>(T + A));
  return static_cast<int>(std::floor(x * x * 150));
}

bool HitCheck(int attackerDex, int targetDex, int rnd) {
  return RandMod(rnd, 100) < HitChance(attackerDex, targetDex);
}

int AbilityMpCost(int type, int currentMp) {
  switch (type) {
    case 1:
    case 7:
    case 10:
    case 14:
    case 16:
    case 17:
    case 18:
      return 20;
    case 2:
    case 8:
      return 5;
    case 3:
    case 5:
    case 6:
      return 30;
    case 4:
    case 9:
    case 12:
    case 13:
      return 15;
    case 15:
    case 19:
      return 10;
    case 11:
      // Type 11 spends all of the current MP; unlisted types cost nothing.
      return currentMp;
    default:
      return 0;
  }
}

// Only ability type 0 costs HP.
int AbilityHpCost(int type) {
  return type == 0 ? 20 : 0;
}

int64_t ShareReward(int64_t e, int n, int64_t levelSum, int level) {
  if (n <= 1) return e;
  // Levels that sum to nothing leave no share to divide.
  if (levelSum <= 0) return 0;
  // H enlarges the pool by a tenth for each member beyond the first. Each member gets H/10 plus a
  // level-weighted part of H minus N tenths. Example: E 100 with levels 10 and 20 gives H 110, so
  // the level-10 member gets 88 × 10 / 30 + 11 = 40 and the level-20 member gets 69.
  const int64_t h = (n + 9) * e / 10;
  return (h - h * n / 10) * level / levelSum + h / 10;
}

namespace {
// X rises from 0 toward 1 as the ratings move apart; a gap of 40 gives 0.5.
double RatingX(int h, int o) {
  return 1.0 - 1.0 / (std::fabs(static_cast<double>(h) - o) / 40.0 + 1.0);
}
}  // namespace

int RatingGain(int h, int o) {
  const double x = RatingX(h, o);
  // A lower-rated winner gains close to 30 whatever the gap. A higher-rated winner gains less as
  // the gap widens: a gap of 40 gives 15. The result is capped at 30000.
  const int64_t step = h < o ? Round((1.0 - x / 100.0) * 30.0) : Round((1.0 - x) * 30.0);
  return ClampInt(std::min<int64_t>(int64_t{h} + step, 30000));
}

int RatingLoss(int h, int o) {
  const double x = RatingX(h, o);
  // A lower-rated loser loses less as the gap widens, while a higher-rated loser loses close to
  // 30. The result never drops below 0.
  const int64_t step = h < o ? Round((1.0 - x) * 30.0) : Round((1.0 - x / 100.0) * 30.0);
  return ClampInt(std::max<int64_t>(int64_t{h} - step, 0));
}

}  // namespace kv
