// The hot-key table: chords of up to six keys, each posting one interface command.
#pragma once

#include <initializer_list>
#include <vector>

namespace kv {

class CHotKeyTable {
 public:
  static constexpr int kMaxKeys = 6;

  void Add(int command, std::initializer_list<int> scans);
  void Clear() { m_entries.clear(); }
  // The Ctrl chords; the boards, mail and ranking ones only for operators.
  void RegisterDefaults(bool operatorMode);
  // The command of the chord that this frame's key press completes, or -1. A chord fires
  // once per press of one of its keys: auto-repeat and other keys do not fire it again.
  int Match(const int* keyDown, int lastScan, bool repeat) const;
  int Count() const { return int(m_entries.size()); }

 private:
  struct SEntry {
    int command;
    int keys[kMaxKeys];
    int count;
  };
  std::vector<SEntry> m_entries;
};

}  // namespace kv
