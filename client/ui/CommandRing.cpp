#include "client/ui/CommandRing.h"

namespace kv {

void CCommandRing::Post(int n) {
  m_entries[m_write] = n;
  m_write = (m_write + 1) % kSize;
  if (m_write == m_read) m_read = (m_read + 1) % kSize;
}

bool CCommandRing::Read(int* n) {
  if (Empty()) return false;
  *n = m_entries[m_read];
  m_read = (m_read + 1) % kSize;
  return true;
}

CCommandRing& CommandRing() {
  static CCommandRing ring;
  return ring;
}

}  // namespace kv
