/*
 * Keeps the ring as kSize slots with one always free, so read equal to write means empty and at
 * most kSize - 1 entries are held. m_unit marks each unit's first entry with its length so that
 * making room drops whole units. Read zeroes the marks it passes.
 */
#include "client/ui/CommandRing.h"

namespace kv {

void CCommandRing::Post(int n) {
  PostUnit(&n, 1);
}

void CCommandRing::DropOldestUnit() {
  int len = m_unit[m_read];
  // A zero mark (an argument whose head was already read) or a length beyond what is held drops
  // one entry.
  if (len < 1 || len > Count()) len = 1;
  m_read = (m_read + len) % kSize;
}

void CCommandRing::PostUnit(const int* entries, int count) {
  if (count < 1 || count > kSize - 1) return;
  while (kSize - 1 - Count() < count) DropOldestUnit();
  for (int i = 0; i < count; ++i) {
    m_entries[m_write] = entries[i];
    m_unit[m_write] = i == 0 ? count : 0;
    m_write = (m_write + 1) % kSize;
  }
}

bool CCommandRing::Read(int* n) {
  if (Empty()) return false;
  *n = m_entries[m_read];
  m_unit[m_read] = 0;
  m_read = (m_read + 1) % kSize;
  return true;
}

CCommandRing& CommandRing() {
  static CCommandRing ring;
  return ring;
}

}  // namespace kv
