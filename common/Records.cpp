/*
 * Reads and writes the fields of little-endian record buffers at fixed byte offsets: 32- and
 * 16-bit integers, NUL-padded text of a fixed width, and the template number kept as decimal text.
 * The item functions convert a 188-byte record to SItemRecord and back, using the same offsets in
 * both directions, including the unused and tail bytes. No function checks bounds, so callers must
 * pass buffers that reach offset plus width. The file also defines the table of common object file
 * names.
 */
#include "common/Records.h"

#include <cstdio>
#include <cstring>

namespace kv {

int32_t RecordI32(const uint8_t* rec, int offset) {
  const uint8_t* p = rec + offset;
  // Assembling the value byte by byte makes it independent of host byte order and alignment; bytes
  // 01 02 00 00 give 513.
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

void SetRecordI32(uint8_t* rec, int offset, int32_t value) {
  // The value is made unsigned before the shifts, so -1 is written as FF FF FF FF.
  uint32_t v = uint32_t(value);
  uint8_t* p = rec + offset;
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

uint16_t RecordU16(const uint8_t* rec, int offset) {
  return uint16_t(rec[offset] | rec[offset + 1] << 8);
}

void SetRecordU16(uint8_t* rec, int offset, uint16_t value) {
  rec[offset] = uint8_t(value);
  rec[offset + 1] = uint8_t(value >> 8);
}

std::string RecordText(const uint8_t* rec, int offset, int width) {
  int n = 0;
  while (n < width && rec[offset + n]) ++n;
  return std::string(reinterpret_cast<const char*>(rec + offset), size_t(n));
}

void SetRecordText(uint8_t* rec, int offset, int width, const std::string& text) {
  std::memset(rec + offset, 0, size_t(width));
  // With width 12 and 15 characters of text, 11 bytes are copied; byte 11 stays 0 from the memset,
  // which also clears stale bytes left from an older, longer text.
  size_t n = text.size() < size_t(width - 1) ? text.size() : size_t(width - 1);
  std::memcpy(rec + offset, text.data(), n);
}

int TemplateNumber(const uint8_t* rec) {
  int v = 0, digits = 0;
  for (int i = 0; i < recoff::kTemplateTextSize; ++i) {
    uint8_t c = rec[recoff::kTemplateText + i];
    // Only leading digits count, and at most 9 of them, so v stays below 10^9 and cannot overflow
    // int. "12ab" gives 12, and "ab" gives -1.
    if (c < '0' || c > '9' || digits >= 9) break;
    v = v * 10 + (c - '0');
    ++digits;
  }
  return digits ? v : -1;
}

void SetTemplateNumber(uint8_t* rec, int number) {
  char buf[16];
  // Sixteen bytes hold any int in decimal with its sign; a negative number is written as "-5",
  // which TemplateNumber reads back as -1.
  std::snprintf(buf, sizeof buf, "%d", number);
  SetRecordText(rec, recoff::kTemplateText, recoff::kTemplateTextSize, buf);
}

// Whip items admit template numbers 4 and 5, warrior items 0 and 1, and esper items 2 and 3; an
// unknown restriction admits nothing.
bool ItemClassAdmits(int restriction, int t) {
  switch (restriction) {
    case kClassAny:
      return true;
    case kClassWhip:
      return t == 4 || t == 5;
    case kClassWarrior:
      return t == 0 || t == 1;
    case kClassEsper:
      return t == 2 || t == 3;
    default:
      return false;
  }
}

void DecodeItemRecord(const uint8_t* s, SItemRecord* out) {
  out->name = RecordText(s, 0, 32);
  out->nameEn = RecordText(s, 32, 32);
  out->weight = RecordI32(s, 64);
  out->unused68 = RecordI32(s, 68);
  out->minLevel = RecordI32(s, 72);
  out->unused76 = RecordI32(s, 76);
  out->price = RecordI32(s, 80);
  out->slot = RecordI32(s, 84);
  out->restriction = RecordI32(s, 88);
  // The unused fields are kept so that encoding writes them back unchanged.
  std::memcpy(out->unused92, s + 92, 8);
  for (int i = 0; i < 2; ++i) {
    // The two bonus pairs interleave: kinds at 100 and 108, values at 104 and 112.
    out->bonusKind[i] = RecordI32(s, 100 + 8 * i);
    out->bonusValue[i] = RecordI32(s, 104 + 8 * i);
  }
  out->transfer = RecordI32(s, 116);
  out->picture = RecordI32(s, 120);
  out->spriteSet = RecordText(s, 124, 32);
  // Bytes 156 to 187 are copied raw, which completes the 188 bytes.
  std::memcpy(out->tail, s + 156, 32);
}

void EncodeItemRecord(const SItemRecord& it, uint8_t* d) {
  // The whole record is cleared first, so every text field is zero-padded.
  std::memset(d, 0, kItemRecordSize);
  SetRecordText(d, 0, 32, it.name);
  SetRecordText(d, 32, 32, it.nameEn);
  SetRecordI32(d, 64, it.weight);
  SetRecordI32(d, 68, it.unused68);
  SetRecordI32(d, 72, it.minLevel);
  SetRecordI32(d, 76, it.unused76);
  SetRecordI32(d, 80, it.price);
  SetRecordI32(d, 84, it.slot);
  SetRecordI32(d, 88, it.restriction);
  std::memcpy(d + 92, it.unused92, 8);
  for (int i = 0; i < 2; ++i) {
    SetRecordI32(d, 100 + 8 * i, it.bonusKind[i]);
    SetRecordI32(d, 104 + 8 * i, it.bonusValue[i]);
  }
  SetRecordI32(d, 116, it.transfer);
  SetRecordI32(d, 120, it.picture);
  SetRecordText(d, 124, 32, it.spriteSet);
  std::memcpy(d + 156, it.tail, 32);
}

const char* const kCommonObjectFileNames[kCommonObjectFiles] = {
    "eric",       "celinne",   "andrew",    "julia",         "ingeborg", "reinhardt", "anpisvena",
    "baltanders", "berue",     "burak",     "crocta",        "ferjebab", "item",      "kabunkl",
    "katoblepas", "marcokias", "operator",  "remora",        "reviatan", "satiros",   "simurg",
    "skuonc",     "vaarak",    "veheimos",  "dweapondealer", "exchaner", "merchant",  "weapondealer",
    "madman",     "oldman",    "battleing", "deathmach",
};

}  // namespace kv
