/*
 * Computes what a character record holds only indirectly: slot counts, HP and MP maxima, carrying
 * limits, level from attributes, attributes with equipment, and the sound file names for a figure.
 * Item data comes only through IItemSource, so callers choose the item table.
 * PrepareTemplateRecord writes several of these values back into the record it reads: maxima,
 * level, speed, the monster's name and the starting items.
 */
#include "common/CharRecord.h"

#include <cmath>

namespace kv {

int CCharRecord::InventoryCount(int reserved) const {
  int n = 0;
  for (int i = 0; i < kInventorySlots; ++i)
    if (Inventory(i) || i == reserved) ++n;
  return n;
}

int CCharRecord::FirstFreeSlot(int reserved) const {
  for (int i = 0; i < kInventorySlots; ++i)
    if (!Inventory(i) && i != reserved) return i;
  return -1;
}

int MaxHP(const CCharRecord& r) {
  // Base values for figure types 0 to 2; type 3 and any type from 4 on add nothing. Example: sinew
  // 30 with type 0 gives 30 × 5 / 3 + 200 = 250.
  static const int kBase[4] = {200, 80, 80, 0};
  int t = r.FigureType();
  return r.Sinew() * 5 / 3 + (t < 4 ? kBase[t] : 0);
}

int MaxMP(const CCharRecord& r) {
  // Example: wisdom 25 with type 1 gives 25 × 7 / 5 + 120 = 155.
  static const int kBase[4] = {50, 120, 120, 0};
  int t = r.FigureType();
  return r.Wisdom() * 7 / 5 + (t < 4 ? kBase[t] : 0);
}

int CarryCapacity(const CCharRecord& r) {
  bool first = r.FigureType() == kFigureWarrior;
  // Warriors scale Strength by 600 and give back 150; other figures scale it by 1000. Strength 60
  // gives a warrior √36000 → 189 + 500 − 150 = 539, and any other figure √60000 → 244 + 500 = 744.
  // Negative Strength counts as 0.
  double s = double(r.Strength()) * (first ? 600.0 : 1000.0);
  int cap = int(std::floor(std::sqrt(s > 0 ? s : 0.0))) + 500;
  return first ? cap - 150 : cap;
}

int ClassBaseSum(int cls) {
  return cls == 6 ? 139 : 45;
}

namespace {
int AttributeSum(const CCharRecord& r) {
  return r.Strength() + r.Dexterity() + r.Wisdom() + r.Sinew() + r.Brave();
}
}  // namespace

int ComputeLevel(const CCharRecord& r, int* rest) {
  int cls = r.Class();
  if (cls < 0 || cls > 6) {
    if (rest) *rest = 0;
    return r.Level();
  }
  // Example: attributes summing to 72 in class 0 give 72 − 45 = 27, so the level is 27 / 5 + 1 = 6
  // and the rest is 2.
  int a = AttributeSum(r) - ClassBaseSum(cls);
  if (rest) *rest = a % 5;
  return a / 5 + 1;
}

int ExperienceForRemain(const CCharRecord& r) {
  // The class is not range-checked here; every class other than 6 uses 45. Example: remain 3 with
  // sum 72 in class 0 gives a = 30, so 900 / 4 + 30 = 255. A negative a gives 30.
  int a = r.Remain() + AttributeSum(r) - ClassBaseSum(r.Class());
  return a < 0 ? 30 : a * a / 4 + 30;
}

int AttributeWithBonus(const CCharRecord& r, int kind, const IItemSource& items) {
  int v = 0;
  switch (kind) {
    case kBonusStrength:
      v = r.Strength();
      break;
    case kBonusSinew:
      v = r.Sinew();
      break;
    case kBonusDexterity:
      v = r.Dexterity();
      break;
    case kBonusWisdom:
      v = r.Wisdom();
      break;
    case kBonusBrave:
      v = r.Brave();
      break;
    default:
      return 0;
  }
  // Uses the same category filter as EquipmentBonus, but sums in int without clamping.
  for (int s = 0; s < kEquipmentSlots; ++s) {
    const SItemRecord* it = items.Item(r.Equipment(s));
    if (!it || it->slot < 0 || it->slot > 9) continue;
    for (int i = 0; i < 2; ++i)
      if (it->bonusKind[i] == kind) v += it->bonusValue[i];
  }
  return v;
}

ECarry CheckCarry(const CCharRecord& r, int item, const IItemSource& items, int carriedSlot, int carriedItem) {
  // The count is checked first, so a full inventory reports TooMany even when the weight would
  // also fail.
  if (r.InventoryCount(carriedSlot) >= kCarryItemLimit) return ECarry::TooMany;
  long long w = 0;
  auto weigh = [&](int id) {
    if (const SItemRecord* it = items.Item(id)) w += it->weight;
  };
  for (int i = 0; i < kInventorySlots; ++i) weigh(r.Inventory(i));
  for (int i = 0; i < kEquipmentSlots; ++i) weigh(r.Equipment(i));
  weigh(item);
  weigh(carriedItem);
  // A weight equal to the capacity is still allowed.
  return w > CarryCapacity(r) ? ECarry::TooHeavy : ECarry::Ok;
}

void PrepareTemplateRecord(CCharRecord* r) {
  int type = r->FigureType();
  // Monsters keep the HP already stored; every other figure starts at MaxHP.
  if (type != kFigureMonster) r->Set32(recoff::kHp, MaxHP(*r));
  r->Set32(recoff::kMp, MaxMP(*r));
  r->Set32(recoff::kAge, 0);
  r->Set32(recoff::kHonour, 100);
  r->Set16(recoff::kRating, 1000);
  r->Set32(recoff::kExperience, 0);
  r->Set32(recoff::kLevel, ComputeLevel(*r));
  // Classes outside 0 to 6 keep the speed already stored.
  switch (r->Class()) {
    case 1:
      r->Set32(recoff::kSpeed, 8);
      break;
    case 4:
    case 5:
      r->Set32(recoff::kSpeed, 6);
      break;
    case 6:
      r->Set32(recoff::kSpeed, 9);
      break;
    case 0:
    case 2:
    case 3:
      r->Set32(recoff::kSpeed, 7);
      break;
    default:
      break;
  }
  if (type == kFigureMonster) {
    // The monster's name is its 16-byte figure name; it runs past the 12-byte name
    // field into the 5 bytes kept after it, always NUL-terminated within the 17.
    uint8_t name[recoff::kFigureNameSize];
    std::memcpy(name, r->b + recoff::kFigureName, sizeof name);
    std::memset(r->b + recoff::kName, 0, 17);
    // The copy stops at the first NUL, so the rest of the cleared 17 bytes stays zero.
    for (int i = 0; i < recoff::kFigureNameSize && name[i]; ++i) r->b[recoff::kName + i] = name[i];
  }
  static const uint16_t kStart[3][5] = {{96, 1, 2, 3, 60}, {96, 1, 2, 3, 97}, {96, 1, 2, 3, 73}};
  // Only figure types 0 to 2 get starting items, in inventory slots 0 to 4.
  if (type >= 0 && type < 3)
    for (int i = 0; i < 5; ++i) r->SetInventory(i, kStart[type][i]);
}

SFigureSounds FigureSounds(const CCharRecord& r) {
  SFigureSounds s;
  int type = r.FigureType();
  if (type == kFigureMonster) {
    struct Row {
      const char *attack, *hit, *death;
      int loudUpTo, loud;  // the reaction is `loud` for sub-classes up to loudUpTo, else 8
    };
    static const Row kRows[16] = {
        {"remorattr.wav", "remorahit.wav", "remoradie.wav", 6, 32},
        {"satirosatt.wav", "satiroshit.wav", "", 2, 32},
        {"behimosatt.wav", "behimoshit.wav", "behimosdie.wav", 1, 32},
        {"brakatt.wav", "burakhit.wav", "burakdie.wav", 0, 8},
        {"crocotatt.wav", "crocotahit.wav", "crocotadie.wav", 0, 8},
        {"kabunkleatt.wav", "kabunklehit.wav", "kabumkledie.wav", 0, 8},
        {"", "32.wav", "", 0, 8},
        {"", "32.wav", "", 2, 32},
        {"", "15.wav", "", 1, 15},
        {"simurgatt.wav", "simurghit.wav", "simurgdie.wav", 0, 8},
        {"katoblepasatt.wav", "katoblepashit.wav", "katoblepasdie.wav", 0, 8},
        {"", "15.wav", "", 1, 15},
        {"", "32.wav", "", 1, 32},
        {"", "32.wav", "", 2, 32},
        {"", "15.wav", "", 1, 15},
        {"", "15.wav", "", 1, 15},
    };
    int cls = r.Class();
    // The class holds the kind in its hundreds and the sub-class in the rest: 305 is kind 3,
    // sub-class 5. An out-of-range kind or sub-class leaves every sound empty.
    int kind = cls / 100, sub = cls % 100;
    if (kind < 1 || kind > 16 || sub < 1 || sub > 10) return s;
    const Row& row = kRows[kind - 1];
    s.attack = row.attack;
    s.hit = row.hit;
    s.death = row.death;
    // Example: row 1 with sub-class 4 gives 32.wav because 4 ≤ 6; sub-class 7 gives 8.wav.
    s.reaction = std::to_string(sub <= row.loudUpTo ? row.loud : 8) + ".wav";
    return s;
  }
  // For other figures only the hit sound depends on the template number, plus the reaction for
  // types 0 and 2. Type 1 and any other type have no reaction.
  int t = r.TemplateNo();
  switch (type) {
    case 0:
      s.hit = s.reaction = t != 0 ? "29.wav" : "30.wav";
      break;
    case 1:
      s.hit = t == 2 ? "34.wav" : "35.wav";
      break;
    case 2:
      s.hit = s.reaction = t == 4 ? "31.wav" : "33.wav";
      break;
    default:
      break;
  }
  return s;
}

}  // namespace kv
