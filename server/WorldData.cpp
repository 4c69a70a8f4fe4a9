/*
 * Builds the server's CWorldData from the resource pack and supplies the record arithmetic built
 * on it. LoadWorldData sends each common object file through ParseObjectFile, which turns
 * character entries into templates prepared by PrepareTemplate and item entries into SItem
 * records. It then sends each stage map through ParseStageMap. The rec helpers read and write
 * little-endian record fields and derive HP, MP, carrying capacity and level, computing in 64 bits
 * and clamping to the int range.
 */
#include "server/WorldData.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "common/ByteReader.h"
#include "common/Log.h"
#include "common/MapFile.h"
#include "common/Records.h"
#include "common/PackWriter.h"
#include "common/ResFile.h"

namespace kv::server {

// Indexed by stage; the null entry means stage 3 has no map, and LoadWorldData skips it.
const char* const kStageMapFiles[kStageCount] = {"1stage.map", "2stage.map", "3stage.map", nullptr,
                                                 "5stage.map"};

namespace rec {

uint32_t U32(const Record& r, int off) {
  return static_cast<uint32_t>(r[off]) | (static_cast<uint32_t>(r[off + 1]) << 8) |
         (static_cast<uint32_t>(r[off + 2]) << 16) | (static_cast<uint32_t>(r[off + 3]) << 24);
}
void SetU32(Record& r, int off, uint32_t v) {
  for (int i = 0; i < 4; ++i) r[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t U16(const Record& r, int off) {
  return static_cast<uint16_t>(r[off] | (r[off + 1] << 8));
}
void SetU16(Record& r, int off, uint16_t v) {
  r[off] = static_cast<uint8_t>(v);
  r[off + 1] = static_cast<uint8_t>(v >> 8);
}

namespace {
// Record values come from outside (packs, clients): computed in 64 bits and clamped.
int64_t Attr(const Record& r, int off) {
  // Read as signed 32 bits, so 0xFFFFFFFF counts as -1, not 4294967295.
  return static_cast<int32_t>(U32(r, off));
}
int FigureType(const Record& r) {
  // Figure types above 3 fall back to 3, which keeps the index inside the four-entry base tables.
  return r[kFigureType] <= 3 ? r[kFigureType] : 3;
}
int Clamp(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
}  // namespace

int MaxHp(const Record& r) {
  static const int kBase[4] = {200, 80, 80, 0};
  // Example: Sinew 30 and figure type 0 give 30 * 5 / 3 + 200 = 250.
  return Clamp(Attr(r, kSinew) * 5 / 3 + kBase[FigureType(r)]);
}

int MaxMp(const Record& r) {
  static const int kBase[4] = {50, 120, 120, 0};
  return Clamp(Attr(r, kWisdom) * 7 / 5 + kBase[FigureType(r)]);
}

int CarryCapacity(const Record& r) {
  int type = FigureType(r);
  double s = static_cast<double>(Attr(r, kStrength)) * (type == 0 ? 600 : 1000);
  // Example: with Strength 60, type 0 gives floor(sqrt(36000)) = 189, so 689 - 150 = 539; other
  // types give floor(sqrt(60000)) + 500 = 744. A negative product counts as 0.
  int64_t cap = static_cast<int64_t>(std::floor(std::sqrt(s > 0 ? s : 0))) + 500;
  return Clamp(type == 0 ? cap - 150 : cap);
}

int ComputedLevel(const Record& r) {
  int64_t cls = Attr(r, kClass);
  // Classes outside 0 to 6 keep the level stored in the record.
  if (cls < 0 || cls > 6) return Clamp(Attr(r, kLevel));
  int base = cls == 6 ? 139 : 45;
  int64_t sum =
      Attr(r, kStrength) + Attr(r, kDexterity) + Attr(r, kWisdom) + Attr(r, kSinew) + Attr(r, kBrave);
  // Example: class 0 with an attribute sum of 70 gives (70 - 45) / 5 + 1 = 6. Division truncates
  // toward zero, so every sum from 41 to 49 gives 1.
  return Clamp((sum - base) / 5 + 1);
}

}  // namespace rec

bool SStageMap::Open(int x, int y) const {
  // The outer ring of cells is never open, and bit 0 (a tile) must be set while bit 1 (blocked) is
  // clear.
  if (x < 1 || y < 1 || x > width - 2 || y > height - 2) return false;
  uint8_t f = flags[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  return (f & 1) && !(f & 2);
}

bool SStageMap::Blocked(int x, int y) const {
  // Cells outside the map count as blocked.
  if (!Inside(x, y)) return true;
  return flags[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] & 2;
}

const STemplate* CWorldData::FindTemplate(int number) const {
  for (const auto& t : templates)
    if (t.number == number) return &t;
  return nullptr;
}

void PrepareTemplate(Record& r) {
  using namespace rec;
  int type = r[kFigureType];
  // Figures of type 3 keep the HP from their file.
  if (type != 3) SetU32(r, kHp, static_cast<uint32_t>(MaxHp(r)));
  SetU32(r, kMp, static_cast<uint32_t>(MaxMp(r)));
  SetU32(r, kAge, 0);
  SetU32(r, kHonour, 100);
  SetU16(r, kRating, 1000);
  SetU32(r, kExperience, 0);
  SetU32(r, kLevel, static_cast<uint32_t>(ComputedLevel(r)));
  int64_t cls = static_cast<int32_t>(U32(r, kClass));
  static const int kClassSpeed[7] = {7, 8, 7, 7, 6, 6, 9};
  // Classes outside 0 to 6 keep the speed from their file.
  if (cls >= 0 && cls <= 6) SetU32(r, kSpeed, static_cast<uint32_t>(kClassSpeed[cls]));
  if (type == 3) {
    uint8_t name[17] = {};
    std::memcpy(name, &r[kFigureName], 16);
    std::memset(&r[kName], 0, 12);
    // The record's name field holds 12 bytes; a longer figure name is cut on a
    // character boundary.
    size_t n = std::strlen(reinterpret_cast<char*>(name));
    if (n > 12) {
      n = 0;
      while (n < 12) {
        // A byte of 0x80 or above starts a two-byte character. Example: eleven single bytes
        // followed by a two-byte character stop at 11, because 13 would exceed 12.
        size_t step = name[n] >= 0x80 ? 2 : 1;
        if (n + step > 12) break;
        n += step;
      }
    }
    std::memcpy(&r[kName], name, n);
  }
  static const uint16_t kStart[3][5] = {{96, 1, 2, 3, 60}, {96, 1, 2, 3, 97}, {96, 1, 2, 3, 73}};
  // Types 0 to 2 get five starting items in slots 0 to 4, overwriting whatever the file held
  // there.
  if (type >= 0 && type <= 2)
    for (int i = 0; i < 5; ++i) SetInventory(r, i, kStart[type][i]);
}

namespace {

// The decimal text at offset 17; -1 when there is none.
int TemplateNumber(const Record& r) {
  int v = 0, digits = 0;
  // Stops at the first zero byte or after 35 bytes. Example: "42" gives 42, while an empty field,
  // "4a" or a seventh digit gives -1.
  for (int i = rec::kTemplateText; i < rec::kTemplateText + 35 && r[i]; ++i) {
    if (r[i] < '0' || r[i] > '9' || digits >= 6) return -1;
    v = v * 10 + (r[i] - '0');
    ++digits;
  }
  return digits ? v : -1;
}

std::string FieldText(const uint8_t* p, size_t n) {
  size_t k = 0;
  while (k < n && p[k]) ++k;
  return std::string(reinterpret_cast<const char*>(p), k);
}

}  // namespace

int ParseObjectFile(const uint8_t* data, size_t size, CWorldData& out) {
  CByteReader r(data, size);
  uint8_t magic[4];
  r.Bytes(magic, 4);
  r.Skip(4);
  uint32_t count = r.U32();
  r.Skip(8);
  if (!r.Ok()) return -1;
  bool chr = std::memcmp(magic, "CHR", 3) == 0;
  bool itm = std::memcmp(magic, "ITM", 3) == 0;
  if (!chr && !itm) return std::memcmp(magic, "BLD", 3) == 0 ? 0 : -1;  // buildings hold nothing for us
  // Character entries are 632 bytes, with the record starting at byte 36; item entries are 188
  // bytes.
  size_t recSize = chr ? 32 + 4 + 596 : 188;
  // Dividing instead of multiplying keeps a huge count from overflowing, and passing this check
  // guarantees that every Take below fits.
  if (count > r.Remaining() / recSize) return -1;
  // Entries collect here and reach OUT only after the trailer checks pass, so a malformed file
  // adds nothing.
  std::vector<STemplate> templates;
  std::vector<SItem> items;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = r.Take(recSize);
    if (chr) {
      STemplate t;
      std::memcpy(t.record.data(), p + 36, kRecordSize);
      t.number = TemplateNumber(t.record);
      if (t.number < 0) continue;  // the client cannot name it either
      PrepareTemplate(t.record);
      templates.push_back(t);
    } else {
      CByteReader ir(p, recSize);
      SItem it;
      it.name = FieldText(p, 32);
      ir.Skip(64);
      // The fields sit at byte offsets 64 (weight), 72 (minimum level), 84 (slot), 88 (class
      // restriction) and 116 (transfer).
      it.weight = ir.U32();
      ir.Skip(4);
      it.minLevel = ir.U32();
      ir.Skip(8);
      it.slot = ir.U32();
      it.classRestriction = ir.U32();
      ir.Skip(8 + 16);
      it.transfer = ir.U32();
      DecodeItemRecord(p, &it.full);
      // Items are appended in file order, so an item's position in CWorldData::items is the id
      // that Item() looks up.
      items.push_back(it);
    }
  }
  // The trailer holds 64 more bytes for character files, then four skipped bytes, then the
  // version.
  if (chr) r.Skip(64);
  r.Skip(4);
  uint32_t version = r.U32();
  if (!r.Ok()) return -1;
  if (chr ? (version < 256 || version > 259) : version != 256) return -1;
  for (auto& t : templates) out.templates.push_back(t);
  for (auto& it : items) out.items.push_back(it);
  return 0;
}

int ParseStageMap(const uint8_t* data, size_t size, SStageMap& out) {
  // Only the background part matters here: which cells have a tile and which are blocked.
  CByteReader r(data, size);
  SMapBackground bg;
  if (ReadMapBackground(r, &bg) != 0) return -1;
  out.width = bg.width;
  out.height = bg.height;
  out.flags = std::move(bg.flags);
  return 0;
}

namespace {

bool ReadResource(const char* name, std::vector<uint8_t>& data) {
  CResFile f;
  if (!f.Open(name)) return false;
  data.resize(f.GetLength());
  return f.Read(data.data(), data.size()) == data.size();
}

void QuietPackFailure(const char*) {}

}  // namespace

int LoadWorldData(const std::string& packPath, CWorldData& out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return -1;
  };
  if (!VerifyResourcePack(packPath.c_str()))
    return fail("resource pack " + packPath + " is missing or damaged");
  PackSetFailureHandler(QuietPackFailure);
  PackSetPath(packPath.c_str());
  if (PackOpen() != 0) return fail("cannot open resource pack " + packPath);
  // OUT is reset before filling, so after a failure it may hold part of the pack.
  out = CWorldData();
  std::vector<uint8_t> data;
  for (const char* base : kCommonObjectFileNames) {
    const std::string name = std::string(base) + ".obr";
    if (!ReadResource(name.c_str(), data)) return fail("resource pack lacks " + name);
    if (ParseObjectFile(data.data(), data.size(), out) != 0)
      return fail("object file " + name + " in the resource pack is malformed");
  }
  for (int s = 0; s < kStageCount; ++s) {
    if (!kStageMapFiles[s]) continue;
    // A missing or malformed map only warns; the stage keeps width 0, so Present() stays false.
    if (!ReadResource(kStageMapFiles[s], data) || ParseStageMap(data.data(), data.size(), out.stages[s]) != 0)
      KV_WARN("world: stage %d has no usable map (%s); nothing spawns there", s, kStageMapFiles[s]);
  }
  LoadScriptFacts(&out.scripts);
  PackClose();
  // Only the first stage's map is required.
  if (!out.stages[0].Present())
    return fail("resource pack has no usable map of the first stage (1stage.map)");
  KV_INFO("world: %zu templates, %zu items", out.templates.size(), out.items.size());
  return 0;
}

}  // namespace kv::server
