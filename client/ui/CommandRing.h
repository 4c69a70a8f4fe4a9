// The interface command ring: buttons, hot keys, map objects and scripts post command
// numbers (and their arguments, as further entries) here; the interface's command
// processor drains it once per frame.
#pragma once

#include <initializer_list>

namespace kv {

class CCommandRing {
 public:
  static constexpr int kSize = 256;

  // Appends n as a command of its own. A full ring loses its oldest unread command.
  void Post(int n);
  // Appends a command and its arguments as one unit. To make room the ring drops whole
  // commands, oldest first, so a command never loses its arguments.
  void PostUnit(const int* entries, int count);
  // The oldest unread entry; false when the ring is empty.
  bool Read(int* n);
  bool Empty() const { return m_read == m_write; }
  int Count() const { return (m_write - m_read + kSize) % kSize; }
  void Clear() { m_read = m_write = 0; }

 private:
  void DropOldestUnit();

  int m_entries[kSize] = {};
  // At the first entry of a unit: its length; 0 at its arguments.
  int m_unit[kSize] = {};
  int m_write = 0;
  int m_read = 0;
};

// The client's one ring.
CCommandRing& CommandRing();

// Posts command n with its arguments as one unit.
template <class... Args>
void PostCommand(int n, Args... args) {
  const int entries[] = {n, int(args)...};
  CommandRing().PostUnit(entries, int(sizeof...(Args)) + 1);
}

}  // namespace kv
