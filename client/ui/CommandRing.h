// The interface command ring: buttons, hot keys, map objects and scripts post command
// numbers (and their arguments, as further entries) here; the interface's command
// processor drains it once per frame.
#pragma once

namespace kv {

class CCommandRing {
 public:
  static constexpr int kSize = 256;

  // Appends n. The ring has no room check: when the writer catches up with the reader
  // the oldest unread entry is lost.
  void Post(int n);
  // The oldest unread entry; false when the ring is empty.
  bool Read(int* n);
  bool Empty() const { return m_read == m_write; }
  int Count() const { return (m_write - m_read + kSize) % kSize; }
  void Clear() { m_read = m_write = 0; }

 private:
  int m_entries[kSize] = {};
  int m_write = 0;
  int m_read = 0;
};

// The client's one ring.
CCommandRing& CommandRing();
inline void PostCommand(int n) {
  CommandRing().Post(n);
}

}  // namespace kv
