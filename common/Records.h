// Layouts of the records the object files carry: the 436-byte character record inside
// the 596-byte template block, and the 188-byte item record. All little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

constexpr int kCharacterRecordSize = 436;
constexpr int kTemplateBlockSize = 596;
// A template as an object record: sprite-set name, 4 skipped bytes, the block.
constexpr int kTemplateRecordSize = 32 + 4 + kTemplateBlockSize;
constexpr int kItemRecordSize = 188;
constexpr int kInventorySlots = 100;
constexpr int kEquipmentSlots = 8;

// Byte offsets of the character record's fields.
namespace recoff {
constexpr int kName = 0, kNameSize = 12;
constexpr int kTemplateText = 17, kTemplateTextSize = 35;
constexpr int kClass = 52, kFigureType = 56;
constexpr int kFigureName = 57, kFigureNameSize = 16;
constexpr int kAge = 124, kLevel = 128, kHp = 132, kMp = 136, kRemain = 140;
constexpr int kWisdom = 144, kStrength = 148, kSinew = 152, kDexterity = 156, kBrave = 160;
constexpr int kExperience = 172, kTurnGauge = 180, kLook = 184, kSpeed = 188, kValue24 = 192;
constexpr int kHonour = 200, kMoney = 208;
constexpr int kRating = 212, kWins = 214, kLosses = 216, kEscapes = 218;  // 16-bit
constexpr int kInventory = 220, kEquipment = 420;                         // 16-bit ids
}  // namespace recoff

// Figure types at record offset 56.
enum EFigureType { kFigureWarrior = 0, kFigureEsper = 1, kFigureWhip = 2, kFigureMonster = 3 };

int32_t RecordI32(const uint8_t* rec, int offset);
void SetRecordI32(uint8_t* rec, int offset, int32_t value);
uint16_t RecordU16(const uint8_t* rec, int offset);
void SetRecordU16(uint8_t* rec, int offset, uint16_t value);
// A NUL-terminated text field of WIDTH bytes (a full field has no NUL).
std::string RecordText(const uint8_t* rec, int offset, int width);
// Cut to WIDTH - 1 bytes so that a NUL always follows; the rest of the field is zeroed.
void SetRecordText(uint8_t* rec, int offset, int width, const std::string& text);

// The template number: the decimal text at offset 17; -1 when it is not a number.
int TemplateNumber(const uint8_t* rec);
void SetTemplateNumber(uint8_t* rec, int number);

// Equipment slots and the battle item mark of the item record.
enum EItemSlot {
  kSlotHead = 0,
  kSlotWeapon = 1,
  kSlotShield = 2,
  kSlotArmour = 3,
  kSlotHands = 4,
  kSlotCharm = 5,
  kSlotBelt = 6,
  kSlotFeet = 7,
  kSlotBattleItem = 9
};
// Class restrictions: which template numbers may wear an item.
enum EItemClass { kClassAny = 0, kClassWhip = 1, kClassWarrior = 2, kClassEsper = 3 };
bool ItemClassAdmits(int restriction, int templateNumber);
// Transfer classes: 0 give and drop, 1 as 0 and lost on death, 2 give only, 3 drop only.
inline bool ItemMayGive(int transfer) {
  return transfer >= 0 && transfer <= 2;
}
inline bool ItemMayDrop(int transfer) {
  return transfer == 0 || transfer == 1 || transfer == 3;
}
// Bonus kinds.
enum EBonus {
  kBonusNone = 0,
  kBonusStrength = 1,
  kBonusSinew = 2,
  kBonusDexterity = 3,
  kBonusWisdom = 4,
  kBonusBrave = 5,
  kBonusHp = 10,
  kBonusMp = 11,
  kBonusAttack = 12,
  kBonusDefence = 13
};

struct SItemRecord {
  std::string name;    // Korean, code page 949 (offset 0, 32 bytes)
  std::string nameEn;  // offset 32, 32 bytes
  int32_t weight = 0;
  int32_t unused68 = 0;
  int32_t minLevel = 0;
  int32_t unused76 = 0;
  int32_t price = 0;
  int32_t slot = 0;
  int32_t restriction = 0;
  uint8_t unused92[8] = {};
  int32_t bonusKind[2] = {0, 0};
  int32_t bonusValue[2] = {0, 0};
  int32_t transfer = 0;
  int32_t picture = 0;    // frames 2n and 2n + 1 of the sprite set
  std::string spriteSet;  // offset 124, 32 bytes
  uint8_t tail[32] = {};  // offset 156, kept as read
};

void DecodeItemRecord(const uint8_t* src188, SItemRecord* out);
void EncodeItemRecord(const SItemRecord& item, uint8_t* dst188);

// The object files every stage uses, in loading order: base names, each in the pack as
// data\NAME.obr. The client's stage manager and the reference server load the same list.
constexpr int kCommonObjectFiles = 32;
extern const char* const kCommonObjectFileNames[kCommonObjectFiles];

}  // namespace kv
