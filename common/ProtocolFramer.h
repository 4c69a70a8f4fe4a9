// Cuts a byte stream into whole commands by the framing rules of one direction: the
// command byte, its fixed body, then the variable part that the fixed body announces.
// The client's receive queue and the server's per-connection reader share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/Protocol.h"

namespace kv::proto {

class CCommandFramer {
 public:
  enum class EResult : uint8_t {
    Pending,   // more bytes are needed; call again when they arrived
    Complete,  // Command() holds a whole command
    Invalid,   // an invalid command byte or a length rule without an entry
    Closed,    // the source reported that the connection is gone
  };

  explicit CCommandFramer(EDir dir);

  // Advances the current command with bytes from READ(dst, n), which copies up to n
  // bytes and returns how many (0: none now), or -1 when the connection is gone. A
  // short read keeps the state; the next call resumes the same stage.
  template <class Read>
  EResult Assemble(Read&& read);

  const uint8_t* Command() const { return m_buf.data(); }
  size_t CommandSize() const { return m_length; }
  // The command byte of the last completed command; -1 before the first.
  int PreviousCode() const { return m_previous; }
  bool InProgress() const { return m_inProgress; }
  // Bytes of an unfinished command are waiting in the buffer.
  bool Partial() const { return m_inProgress && m_received > 0; }
  void Reset();

 private:
  // Reads until m_received reaches END; true when it did.
  template <class Read>
  bool Fill(Read& read, size_t end, bool* closed);
  EResult Complete();

  // Grows to the length the fixed part announces, never further than the direction's
  // longest command; shrinks again after a long one.
  bool Reserve(size_t end);

  EDir m_dir;
  std::vector<uint8_t> m_buf;
  size_t m_received = 0;
  size_t m_fixedEnd = 0;
  size_t m_totalEnd = 0;
  uint8_t m_stage = 0;  // 0 header, 1 fixed, 2 variable
  bool m_inProgress = false;
  size_t m_length = 0;
  int m_previous = -1;
};

template <class Read>
bool CCommandFramer::Fill(Read& read, size_t end, bool* closed) {
  while (m_received < end) {
    int got = read(m_buf.data() + m_received, end - m_received);
    if (got < 0) {
      *closed = true;
      return false;
    }
    if (got == 0) return false;
    m_received += static_cast<size_t>(got);
  }
  return true;
}

template <class Read>
CCommandFramer::EResult CCommandFramer::Assemble(Read&& read) {
  bool closed = false;
  if (!m_inProgress) {
    m_received = 0;
    m_stage = 0;
    m_inProgress = true;
    Reserve(0);
  }
  if (m_stage == 0) {
    if (!Fill(read, 1, &closed)) return closed ? EResult::Closed : EResult::Pending;
    int fixed = FixedBodyLength(m_dir, m_buf[0]);
    if (fixed < 0) return EResult::Invalid;
    if (fixed == 0) return Complete();
    m_fixedEnd = 1 + static_cast<size_t>(fixed);
    if (!Reserve(m_fixedEnd)) return EResult::Invalid;
    m_stage = 1;
  }
  if (m_stage == 1) {
    if (!Fill(read, m_fixedEnd, &closed)) return closed ? EResult::Closed : EResult::Pending;
    int var = VariableBodyLength(m_dir, m_buf[0], m_buf.data() + 1);
    if (var < 0) return EResult::Invalid;
    if (var == 0) return Complete();
    m_totalEnd = m_fixedEnd + static_cast<size_t>(var);
    if (!Reserve(m_totalEnd)) return EResult::Invalid;
    m_stage = 2;
  }
  if (!Fill(read, m_totalEnd, &closed)) return closed ? EResult::Closed : EResult::Pending;
  return Complete();
}

}  // namespace kv::proto
