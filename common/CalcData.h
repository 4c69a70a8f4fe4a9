// The battle's numbers, shared by the client and the reference server: derived
// attributes, the turn gauge, the damage and hit rules, ability costs, the sharing of
// experience and money, and the Death Match rating. Integer divisions unless a root or
// the rating is involved; roots are taken in floating point and truncated.
//
// Every rule that draws a random number takes it as RND, a value as rand() gives
// (0 to RAND_MAX); the caller owns the generator, so client, server and tests can each
// use their own.
#pragma once

#include <cstdint>

#include "common/CharRecord.h"

namespace kv {

// Ability types whose damage the table covers; melee is the hand-to-hand blow.
constexpr int kDamageMelee = -1;

// Attributes with the bonuses of the equipped items.
struct SBattleStats {
  int str = 0, sin = 0, dex = 0, wis = 0, bra = 0;
  int attack = 0, defence = 0;
};

// B(k): the bonus sum of the equipped items for bonus kind K (items of categories 0
// to 9 only).
int EquipmentBonus(const CCharRecord& r, int bonusKind, const IItemSource& items);
SBattleStats BattleStats(const CCharRecord& r, const IItemSource& items);
int AttackValue(const CCharRecord& r, const IItemSource& items);
int DefenceValue(const CCharRecord& r, const IItemSource& items);
// From the character's status flags (classes 0 to 6); 0 without the class's stance.
int CounterValue(const CCharRecord& r, uint32_t statusFlags, const IItemSource& items);
// 10 cells with item 90 in equipment slot 5, else 8.
int ActionRadius(const CCharRecord& r);
// ⌊√(dx² + dy²) + 0.5⌋ < radius.
bool WithinActionRadius(int dx, int dy, int radius);

int GaugeDrain(int figureType);
int GaugeFill(const CCharRecord& r);
constexpr int kGaugeFull = 1800;

// TYPE is kDamageMelee or an ability type.
int Damage(int type, const CCharRecord& attacker, const CCharRecord& target, uint32_t targetFlags,
           const IItemSource& items, int rnd);
// Stored Dexterity values (no item bonuses).
bool HitCheck(int attackerDex, int targetDex, int rnd);
// The hit chance in percent that HitCheck compares rand() mod 100 with.
int HitChance(int attackerDex, int targetDex);

int AbilityMpCost(int type, int currentMp);
int AbilityHpCost(int type);

// Experience or money E shared by a side of N characters whose levels sum to LEVELSUM,
// as the one of level LEVEL receives it.
int64_t ShareReward(int64_t e, int n, int64_t levelSum, int level);

// Death Match rating of the winner (own H, loser's O) and of the loser (own H, the
// killer's O).
int RatingGain(int h, int o);
int RatingLoss(int h, int o);

}  // namespace kv
