// A script's variable table: entries looked up newest first, so a later entry of the same
// number hides an earlier one. Cleared tables keep their storage, so a table that is
// emptied and refilled every call does not allocate once it has reached its size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

constexpr int kScriptTableMax = 512;
constexpr size_t kScriptStringMax = 2048;

enum EScriptType : uint8_t {
  kStInt = 1,
  kStString = 2,
};

struct SScriptVar {
  uint16_t key = 0;
  uint8_t type = kStInt;
  int32_t i = 0;
  std::string s;
};

class CScriptVariables {
 public:
  int Count() const { return m_count; }
  const SScriptVar& At(int k) const { return m_entries[size_t(k)]; }

  // The newest entry with KEY, or null.
  SScriptVar* Find(uint16_t key);
  const SScriptVar* Find(uint16_t key) const;
  // A new entry (int 0 or empty string); null when the table is full.
  SScriptVar* Add(uint16_t key, uint8_t type);
  // A declaration: an entry of this number already in the table starts over with the new
  // type, so a declaration inside a loop does not grow the table. Null when full.
  SScriptVar* Declare(uint16_t key, uint8_t type);
  void Clear();

 private:
  std::vector<SScriptVar> m_entries;
  int m_count = 0;
};

// Appends LEN bytes of TEXT to OUT without letting OUT pass kScriptStringMax; a cut never
// splits a two-byte character (a lead byte from 0x81 takes two bytes).
void ScriptAppendCapped(std::string& out, const char* text, size_t len);
void ScriptAppendInt(std::string& out, int32_t v);

}  // namespace kv
