// The character record as the world uses it (436 bytes, the same in memory, in the
// object files and on the wire), and the values derived from it and from the items.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "common/Records.h"

namespace kv {

// Carrying this many items or more refuses another.
constexpr int kCarryItemLimit = 80;

struct CCharRecord {
  uint8_t b[kCharacterRecordSize] = {};

  int32_t Get32(int off) const { return RecordI32(b, off); }
  void Set32(int off, int32_t v) { SetRecordI32(b, off, v); }
  uint16_t Get16(int off) const { return RecordU16(b, off); }
  void Set16(int off, uint16_t v) { SetRecordU16(b, off, v); }

  std::string Name() const { return RecordText(b, recoff::kName, recoff::kNameSize); }
  void SetName(const std::string& s) { SetRecordText(b, recoff::kName, recoff::kNameSize, s); }
  std::string FigureName() const { return RecordText(b, recoff::kFigureName, recoff::kFigureNameSize); }
  int TemplateNo() const { return TemplateNumber(b); }

  int Class() const { return Get32(recoff::kClass); }
  int FigureType() const { return b[recoff::kFigureType]; }
  int Age() const { return Get32(recoff::kAge); }
  int Level() const { return Get32(recoff::kLevel); }
  int HP() const { return Get32(recoff::kHp); }
  int MP() const { return Get32(recoff::kMp); }
  int Remain() const { return Get32(recoff::kRemain); }
  int Wisdom() const { return Get32(recoff::kWisdom); }
  int Strength() const { return Get32(recoff::kStrength); }
  int Sinew() const { return Get32(recoff::kSinew); }
  int Dexterity() const { return Get32(recoff::kDexterity); }
  int Brave() const { return Get32(recoff::kBrave); }
  int Speed() const { return Get32(recoff::kSpeed); }
  int Look() const { return Get32(recoff::kLook); }
  int Money() const { return Get32(recoff::kMoney); }

  uint16_t Inventory(int slot) const { return Get16(recoff::kInventory + 2 * slot); }
  void SetInventory(int slot, uint16_t item) { Set16(recoff::kInventory + 2 * slot, item); }
  uint16_t Equipment(int slot) const { return Get16(recoff::kEquipment + 2 * slot); }
  void SetEquipment(int slot, uint16_t item) { Set16(recoff::kEquipment + 2 * slot, item); }
  // Slot `reserved` (an item on the pointer came from it) counts as holding an item.
  int InventoryCount(int reserved = -1) const;
  // First empty inventory slot, -1 when all 100 hold an item.
  int FirstFreeSlot(int reserved = -1) const;
};

// Item lookup by id; null for 0 or an id without a record.
class IItemSource {
 public:
  virtual ~IItemSource() = default;
  virtual const SItemRecord* Item(int id) const = 0;
};

inline int AgeYears(int ageCounter) {
  return ageCounter / 2880 + 17;
}
inline int AgeMonth(int ageCounter) {
  return ageCounter / 240 % 12 + 1;
}
int MaxHP(const CCharRecord& r);
int MaxMP(const CCharRecord& r);
int CarryCapacity(const CCharRecord& r);
// 45 for classes 0 to 5, 139 for class 6.
int ClassBaseSum(int cls);
// The attribute rule for classes 0 to 6 (remainder to *rest); the stored level otherwise.
int ComputeLevel(const CCharRecord& r, int* rest = nullptr);
int ExperienceForRemain(const CCharRecord& r);
// The stored attribute plus the bonuses of the equipped items of its kind.
int AttributeWithBonus(const CCharRecord& r, int bonusKind, const IItemSource& items);

enum class ECarry { Ok, TooMany, TooHeavy };
// An item on the pointer taken from inventory slot carriedSlot still counts, by place and
// by weight.
ECarry CheckCarry(const CCharRecord& r, int item, const IItemSource& items, int carriedSlot = -1,
                  int carriedItem = 0);

// What a template's record becomes when the template is loaded: maxima, age, honour,
// rating, experience, level, speed by class, the monster's name, the starting items.
void PrepareTemplateRecord(CCharRecord* r);

// The sounds a figure plays when it attacks, is hit, dies and reacts; empty for none.
struct SFigureSounds {
  std::string attack, hit, death, reaction;
};
SFigureSounds FigureSounds(const CCharRecord& r);

}  // namespace kv
