// The update protocol's requests and answers, the version file, the server's index and
// its comparison with the installed pack. Shared by the updater and the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ResFile.h"

namespace kv {

constexpr int kUpdatePort = 9020;
constexpr size_t kUpdateHeaderSize = 20;
constexpr size_t kUpdateEntryRequestSize = 52;
constexpr size_t kUpdateNameField = 32;
constexpr size_t kUpdateAnswerSize = 8;

enum EUpdateRequest : uint32_t {
  kReqLauncherVersion = 1,
  kReqLauncherFile = 2,
  kReqClientVersion = 3,
  kReqClientFile = 4,
  kReqIndexInfo = 5,
  kReqIndex = 6,
  kReqEntry = 7,
};

// The request bytes: the 20-byte header, and for code 7 the 32-byte name field.
std::vector<uint8_t> UpdateEncodeRequest(uint32_t code, const char* name = nullptr);

enum class EUpdateParse { NeedMore, Ok, Bad };
// One request from the front of DATA: *used bytes, the code and (code 7) the name.
// Bad for an unknown code, reserved bytes that are not zero, or a name that is empty
// or not terminated within its field.
EUpdateParse UpdateParseRequest(const uint8_t* data, size_t size, uint32_t* code, std::string* name,
                                size_t* used);

// The 8-byte answers: two u32.
void UpdateEncodeAnswer(uint32_t a, uint32_t b, uint8_t out[kUpdateAnswerSize]);

// ---- version file ----------------------------------------------------------------------
// Two lines of four numbers; each number keeps its low 8 bits. A missing line or
// number counts as 0.
struct SVersions {
  uint32_t launcher = 0;
  uint32_t client = 0;
};
SVersions ParseVersionText(const std::string& text);
std::string FormatVersionText(const SVersions& v);
// False when the file cannot be read.
bool ReadVersionFile(const std::string& path, SVersions* out);

// ---- index -------------------------------------------------------------------------------
struct SUpdateEntry {
  char name[kPackNameMax + 1] = {};
  uint32_t size = 0;
  uint32_t stamp[2] = {0, 0};
};

// The index information of code 5: at most 3000 entries of 48 bytes each.
bool UpdateCheckIndexInfo(uint32_t count, uint32_t byteSize, std::string* why);
// Decodes the index of code 6; false (with *why) unless every name is terminated, not
// empty and unique ignoring case, and the data would fit in one pack.
bool UpdateParseIndex(const uint8_t* data, size_t size, std::vector<SUpdateEntry>* out, std::string* why);

// The server's entries against the installed pack: an entry with the same name
// (ignoring case) and stamp is kept, any other is new. Installed entries the server does
// not list are dropped.
struct SUpdateCompare {
  std::vector<int> kept;   // installed index numbers, in the server's order
  std::vector<int> fresh;  // server index positions, in order
  uint64_t keptBytes = 0;
  uint64_t freshBytes = 0;
  bool dropsInstalled = false;  // some installed entry is not listed
};
SUpdateCompare UpdateCompare(const std::vector<SUpdateEntry>& server, const std::vector<PackIndexEntry>& installed);

// Progress in percent of the bytes to download; 100 when there is nothing to download.
int UpdateProgress(uint64_t received, uint64_t total);

}  // namespace kv
