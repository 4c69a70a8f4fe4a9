// What the server knows of the world from the resource pack: the character
// templates and item records of the object files and the walkable cells of the
// stage maps. Tests fill a CWorldData directly.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Records.h"
#include "server/game/ScriptFacts.h"

namespace kv::server {

constexpr int kStageCount = 5;
constexpr int kRecordSize = 436;
constexpr int kMapMax = 512;

using Record = std::array<uint8_t, kRecordSize>;

// Offsets of the character record.
namespace rec {
constexpr int kName = 0, kTemplateText = 17, kClass = 52, kFigureType = 56, kFigureName = 57, kAge = 124,
              kLevel = 128, kHp = 132, kMp = 136, kRemain = 140, kWisdom = 144, kStrength = 148, kSinew = 152,
              kDexterity = 156, kBrave = 160, kExperience = 172, kLook = 184, kSpeed = 188, kValue24 = 192,
              kHonour = 200, kMoney = 208, kRating = 212, kWins = 214, kLosses = 216, kEscapes = 218,
              kInventory = 220, kEquipment = 420;
constexpr int kInventorySlots = 100, kEquipmentSlots = 8;
// Carrying rules: the client refuses an item with this many in the inventory.
constexpr int kCarryLimit = 80;

uint32_t U32(const Record& r, int off);
void SetU32(Record& r, int off, uint32_t v);
uint16_t U16(const Record& r, int off);
void SetU16(Record& r, int off, uint16_t v);
inline uint16_t Inventory(const Record& r, int slot) {
  return U16(r, kInventory + 2 * slot);
}
inline void SetInventory(Record& r, int slot, uint16_t item) {
  SetU16(r, kInventory + 2 * slot, item);
}
inline uint16_t Equipment(const Record& r, int slot) {
  return U16(r, kEquipment + 2 * slot);
}
inline void SetEquipment(Record& r, int slot, uint16_t item) {
  SetU16(r, kEquipment + 2 * slot, item);
}
int MaxHp(const Record& r);
int MaxMp(const Record& r);
int CarryCapacity(const Record& r);
int ComputedLevel(const Record& r);
}  // namespace rec

struct STemplate {
  int number = 0;  // the decimal text at record offset 17
  Record record{};
  // Monsters are the classes 101 to 1610; other figures of type 3 are shopkeepers,
  // banners and the like.
  bool IsMonster() const {
    int64_t cls = static_cast<int32_t>(rec::U32(record, rec::kClass));
    return cls >= 101 && cls <= 1610;
  }
};

struct SItem {
  std::string name;  // Korean name, code page 949
  uint32_t weight = 0;
  uint32_t minLevel = 0;
  uint32_t slot = 0;
  uint32_t classRestriction = 0;
  uint32_t transfer = 0;  // 0 give and drop, 1 as 0 and lost on death, 2 give only, 3 drop only
  SItemRecord full;  // the whole record, for the battle rules' bonuses
  bool MayDrop() const { return transfer == 0 || transfer == 1 || transfer == 3; }
  bool MayGive() const { return transfer == 0 || transfer == 1 || transfer == 2; }
};

struct SStageMap {
  int width = 0, height = 0;   // 0: the stage has no map
  std::vector<uint8_t> flags;  // bit 0 a tile, bit 1 blocked; width * height
  bool Present() const { return width > 0 && height > 0; }
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  // Where a monster may stand or an item may lie: inside the inner area, with a tile,
  // not blocked.
  bool Open(int x, int y) const;
  bool Blocked(int x, int y) const;
};

class CWorldData {
 public:
  std::vector<STemplate> templates;
  std::vector<SItem> items;  // indexed by item id; 0 is no item
  SStageMap stages[kStageCount];
  SScriptFacts scripts;

  const STemplate* FindTemplate(int number) const;
  const SItem* Item(int id) const {
    return id > 0 && static_cast<size_t>(id) < items.size() ? &items[static_cast<size_t>(id)] : nullptr;
  }
};

// The stage map files (the object files are the common list of common/Records.h).
extern const char* const kStageMapFiles[kStageCount];  // nullptr: no map

// Applies the template rules that the client applies when it loads a template.
void PrepareTemplate(Record& r);

// Parsers of pack entries (outside input): 0, or -1 for a malformed file.
int ParseObjectFile(const uint8_t* data, size_t size, CWorldData& out);
int ParseStageMap(const uint8_t* data, size_t size, SStageMap& out);

// Loads everything from the pack at PATH: 0, or -1 with *error.
int LoadWorldData(const std::string& packPath, CWorldData& out, std::string* error);

}  // namespace kv::server
