/*
 * Implements the variable table and the capped string appends. Entries at or past m_count stay in
 * the vector as spare slots, so Add reuses them, Find never sees them, and Clear only resets the
 * count. ScriptAppendCapped keeps every string within kScriptStringMax bytes without cutting a
 * two-byte character.
 */
#include "client/script/ScriptVariables.h"

#include <cstdio>

namespace kv {

namespace {

// Strings kept across clears up to this capacity; bigger ones are given back so idle
// tables of a long-running script do not hold megabytes.
constexpr size_t kKeepCapacity = 256;

// Declare uses this too, so a redeclared entry loses its old number and text; clear keeps the
// string's capacity for reuse.
void Reset(SScriptVar& v, uint16_t key, uint8_t type) {
  v.key = key;
  v.type = type;
  v.i = 0;
  v.s.clear();
}

}  // namespace

// Scanning down from m_count - 1 returns the newest entry with the key, which hides older ones.
SScriptVar* CScriptVariables::Find(uint16_t key) {
  for (int k = m_count - 1; k >= 0; --k)
    if (m_entries[size_t(k)].key == key) return &m_entries[size_t(k)];
  return nullptr;
}

const SScriptVar* CScriptVariables::Find(uint16_t key) const {
  return const_cast<CScriptVariables*>(this)->Find(key);
}

// The vector grows only when every slot is in use; otherwise a slot left by Clear is reused along
// with its string storage. At 512 entries it returns null and changes nothing.
SScriptVar* CScriptVariables::Add(uint16_t key, uint8_t type) {
  if (m_count >= kScriptTableMax) return nullptr;
  if (size_t(m_count) == m_entries.size()) m_entries.emplace_back();
  SScriptVar& v = m_entries[size_t(m_count++)];
  Reset(v, key, type);
  return &v;
}

SScriptVar* CScriptVariables::Declare(uint16_t key, uint8_t type) {
  if (SScriptVar* v = Find(key)) {
    Reset(*v, key, type);
    return v;
  }
  return Add(key, type);
}

void CScriptVariables::Clear() {
  for (int k = 0; k < m_count; ++k) {
    std::string& s = m_entries[size_t(k)].s;
    if (s.capacity() > kKeepCapacity)
      std::string().swap(s);
    else
      s.clear();
  }
  m_count = 0;
}

// Only lead bytes are tested, stepping two bytes from 0x81. With out at 2046 bytes (room 2) and
// text "A" followed by a lead byte, n becomes 1, then 1 + 2 > 2 stops the loop, so one byte is
// appended.
void ScriptAppendCapped(std::string& out, const char* text, size_t len) {
  if (out.size() >= kScriptStringMax) return;
  size_t room = kScriptStringMax - out.size();
  if (len <= room) {
    out.append(text, len);
    return;
  }
  size_t n = 0;
  while (n < room) {
    size_t step = static_cast<uint8_t>(text[n]) >= 0x81 ? 2 : 1;
    if (n + step > room) break;
    n += step;
  }
  out.append(text, n);
}

void ScriptAppendInt(std::string& out, int32_t v) {
  // 16 bytes hold the longest result, "-2147483648" plus its NUL.
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%d", v);
  ScriptAppendCapped(out, buf, size_t(n));
}

}  // namespace kv
