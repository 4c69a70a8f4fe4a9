/*
 * Encodes and checks the fixed-size update requests and answers, and converts the version text to
 * and from packed numbers. It also validates the server's index before use and compares it with
 * the installed pack index to decide what to keep and what to fetch. All names are matched
 * case-insensitively through Lower.
 */
#include "common/UpdateProtocol.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "common/ByteReader.h"

namespace kv {

namespace {

// Folds ASCII letters only; bytes with bit 7 set (Korean text) pass through unchanged, so these
// names compare case-insensitively only in their ASCII letters.
std::string Lower(const char* s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

}  // namespace

std::vector<uint8_t> UpdateEncodeRequest(uint32_t code, const char* name) {
  // The buffer starts zeroed: a little-endian code, zero reserved bytes up to 20, and for code 7 a
  // 32-byte name field. Copying at most 31 bytes keeps the field's last byte NUL.
  std::vector<uint8_t> out(code == kReqEntry ? kUpdateEntryRequestSize : kUpdateHeaderSize, 0);
  PutLe32(out.data(), code);
  if (code == kReqEntry && name) std::strncpy(reinterpret_cast<char*>(out.data()) + kUpdateHeaderSize, name, kUpdateNameField - 1);
  return out;
}

EUpdateParse UpdateParseRequest(const uint8_t* data, size_t size, uint32_t* code, std::string* name,
                                size_t* used) {
  if (size < kUpdateHeaderSize) return EUpdateParse::NeedMore;
  uint32_t c = Le32(data);
  // Only codes 1 to 7 are accepted, and the 16 reserved bytes after the code must all be zero.
  if (c < kReqLauncherVersion || c > kReqEntry) return EUpdateParse::Bad;
  for (size_t i = 4; i < kUpdateHeaderSize; ++i)
    if (data[i] != 0) return EUpdateParse::Bad;
  *code = c;
  if (c != kReqEntry) {
    *used = kUpdateHeaderSize;
    return EUpdateParse::Ok;
  }
  // Code 7 needs all 52 bytes before anything is consumed; *used stays unset until then.
  if (size < kUpdateEntryRequestSize) return EUpdateParse::NeedMore;
  const char* field = reinterpret_cast<const char*>(data + kUpdateHeaderSize);
  size_t len = strnlen(field, kUpdateNameField);
  // A length equal to the field size means no NUL was found within the field.
  if (len == 0 || len == kUpdateNameField) return EUpdateParse::Bad;
  if (name) name->assign(field, len);
  *used = kUpdateEntryRequestSize;
  return EUpdateParse::Ok;
}

void UpdateEncodeAnswer(uint32_t a, uint32_t b, uint8_t out[kUpdateAnswerSize]) {
  PutLe32(out, a);
  PutLe32(out + 4, b);
}

SVersions ParseVersionText(const std::string& text) {
  SVersions v;
  std::istringstream in(text);
  std::string line;
  uint32_t* slots[2] = {&v.launcher, &v.client};
  for (uint32_t* slot : slots) {
    if (!std::getline(in, line)) break;
    long n[4] = {0, 0, 0, 0};
    // Numbers sscanf cannot read stay 0. Each keeps its low byte and is packed high to low: "1 2
    // 300" gives 1, 2, 44, 0, which is 0x01022C00.
    std::sscanf(line.c_str(), "%ld %ld %ld %ld", &n[0], &n[1], &n[2], &n[3]);
    *slot = (uint32_t(n[0] & 0xFF) << 24) | (uint32_t(n[1] & 0xFF) << 16) | (uint32_t(n[2] & 0xFF) << 8) |
            uint32_t(n[3] & 0xFF);
  }
  return v;
}

std::string FormatVersionText(const SVersions& v) {
  char buf[64];
  std::string out;
  for (uint32_t x : {v.launcher, v.client}) {
    // Unpacks the four bytes high to low, so ParseVersionText reads the output back to the same
    // values.
    std::snprintf(buf, sizeof buf, "%d %d %d %d\n", int(x >> 24), int((x >> 16) & 0xFF), int((x >> 8) & 0xFF),
                  int(x & 0xFF));
    out += buf;
  }
  return out;
}

bool ReadVersionFile(const std::string& path, SVersions* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string text;
  char buf[256];
  // Only the first 256 bytes of the file are read, which is enough for the two lines.
  in.read(buf, sizeof buf);
  text.assign(buf, size_t(in.gcount()));
  *out = ParseVersionText(text);
  return true;
}

bool UpdateCheckIndexInfo(uint32_t count, uint32_t byteSize, std::string* why) {
  if (count > uint32_t(kPackMaxEntries)) {
    if (why) *why = "the index has " + std::to_string(count) + " entries, more than " + std::to_string(kPackMaxEntries);
    return false;
  }
  // The 64-bit product cannot wrap, so a huge count cannot match a small byte size by overflow.
  if (uint64_t(count) * kPackEntrySize != byteSize) {
    if (why) *why = "index of " + std::to_string(count) + " entries announced as " + std::to_string(byteSize) + " bytes";
    return false;
  }
  return true;
}

bool UpdateParseIndex(const uint8_t* data, size_t size, std::vector<SUpdateEntry>* out, std::string* why) {
  auto fail = [&](const std::string& w) {
    if (why) *why = w;
    return false;
  };
  if (size % kPackEntrySize != 0 || size / kPackEntrySize > size_t(kPackMaxEntries))
    return fail("index of " + std::to_string(size) + " bytes");
  std::vector<SUpdateEntry> entries(size / kPackEntrySize);
  std::unordered_map<std::string, int> seen;
  // Starts from the fixed pack framing (header, index tag plus one byte, trailer) and adds each
  // entry's data and index record. The sum must fit in 32 bits.
  uint64_t total = kPackHeaderSize + sizeof kPackIndexTag + 1 + kPackTrailerSize;
  for (size_t i = 0; i < entries.size(); ++i) {
    bool terminated = false;
    PackIndexEntry e = PackDecodeEntry(data + i * kPackEntrySize, &terminated);
    if (!terminated) return fail("entry " + std::to_string(i) + ": name not terminated");
    if (!e.name[0]) return fail("entry " + std::to_string(i) + ": empty name");
    // emplace fails when the lowered name is already present, which rejects names that differ only
    // in ASCII case.
    if (!seen.emplace(Lower(e.name), int(i)).second)
      return fail("entry " + std::to_string(i) + ": name listed twice");
    std::memcpy(entries[i].name, e.name, sizeof entries[i].name);
    entries[i].size = e.size;
    entries[i].stamp[0] = e.stamp[0];
    entries[i].stamp[1] = e.stamp[1];
    total += uint64_t(e.size) + kPackEntrySize;
  }
  if (total > 0xFFFFFFFFull) return fail("the entries would not fit in one pack");
  if (out) *out = std::move(entries);
  return true;
}

SUpdateCompare UpdateCompare(const std::vector<SUpdateEntry>& server, const std::vector<PackIndexEntry>& installed) {
  SUpdateCompare r;
  // The first installed entry of each name, as a search from the start finds it.
  std::unordered_map<std::string, int> byName;
  // emplace keeps the first index for a repeated name, matching what a search from the start would
  // find.
  for (size_t i = 0; i < installed.size(); ++i) byName.emplace(Lower(installed[i].name), int(i));
  std::vector<bool> used(installed.size(), false);
  for (size_t i = 0; i < server.size(); ++i) {
    const SUpdateEntry& s = server[i];
    auto it = byName.find(Lower(s.name));
    if (it != byName.end()) {
      const PackIndexEntry& old = installed[size_t(it->second)];
      used[size_t(it->second)] = true;
      // Both stamp words must match to keep an entry; sizes are not compared. A name match with
      // another stamp still marks the installed entry as used, so it does not count as dropped.
      if (old.stamp[0] == s.stamp[0] && old.stamp[1] == s.stamp[1]) {
        r.kept.push_back(it->second);
        r.keptBytes += old.size;
        continue;
      }
    }
    r.fresh.push_back(int(i));
    r.freshBytes += s.size;
  }
  for (bool u : used)
    if (!u) r.dropsInstalled = true;
  return r;
}

int UpdateProgress(uint64_t received, uint64_t total) {
  // Integer division truncates: 199 of 200 bytes is 99, and only a finished or empty download
  // gives 100.
  if (total == 0 || received >= total) return 100;
  return int(received * 100 / total);
}

}  // namespace kv
