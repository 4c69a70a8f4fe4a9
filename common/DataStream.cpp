/*
 * Implements the three byte streams behind CDataStream: a stdio file, a pack entry read through a
 * 512-byte buffer that Refill fills from PackRead, and a memory block walked by one position
 * shared by gets and puts. A get that runs short zero-fills what it could not read and sets the
 * sticky overrun flag instead of failing, so a parser can read a whole structure and test Overrun
 * once.
 */
#include "common/DataStream.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "common/ResFile.h"

namespace kv {

// ---- File stream ---------------------------------------------------------------------

CFileStream::CFileStream(const char* path, const char* mode) {
  // A null path or mode leaves m_file null, so IsOk is false and every non-empty get or put then
  // sets the overrun flag.
  if (path && mode) m_file = std::fopen(path, mode);
}

CFileStream::~CFileStream() {
  if (m_file) std::fclose(m_file);
}

void CFileStream::PutByte(uint8_t b) {
  PutBytes(&b, 1);
}

void CFileStream::PutWord(uint16_t w) {
  uint8_t b[2] = {uint8_t(w >> 8), uint8_t(w)};
  PutBytes(b, 2);
}

void CFileStream::PutBytes(const void* data, size_t count) {
  if (count == 0) return;
  if (!m_file || std::fwrite(data, 1, count, m_file) != count) m_overrun = true;
}

uint8_t CFileStream::GetByte() {
  uint8_t b = 0;
  GetBytes(&b, 1);
  return b;
}

uint16_t CFileStream::GetWord() {
  uint8_t b[2];
  GetBytes(b, 2);
  return uint16_t(b[0] << 8 | b[1]);
}

size_t CFileStream::GetBytes(void* buffer, size_t count) {
  size_t got = m_file ? std::fread(buffer, 1, count, m_file) : 0;
  if (got < count) {
    // The unread tail is zeroed so the caller never sees stale bytes: 2 of 5 bytes read leaves 3
    // zeros.
    std::memset(static_cast<uint8_t*>(buffer) + got, 0, count - got);
    m_overrun = true;
  }
  return got;
}

// ---- Pack stream ---------------------------------------------------------------------

CPackStream::CPackStream(const char* path) {
  // When the pack cannot be opened or the entry is missing, m_entry stays -1, so IsOk is false and
  // every get returns zeros with an overrun.
  if (!PackEnsureOpen()) return;
  m_entry = PackFind(path);
  if (m_entry < 0) return;
  m_size = m_left = PackSize(m_entry);
}

void CPackStream::PutByte(uint8_t) {
  // The assert only fires in debug builds; otherwise the put is dropped and flagged.
  assert(!"CPackStream is read-only");
  m_overrun = true;
}

void CPackStream::PutWord(uint16_t) {
  assert(!"CPackStream is read-only");
  m_overrun = true;
}

void CPackStream::PutBytes(const void*, size_t) {
  assert(!"CPackStream is read-only");
  m_overrun = true;
}

bool CPackStream::Refill() {
  if (m_entry < 0 || m_left == 0) return false;
  // At most one buffer at a time: a 1300-byte entry comes in as 512, 512 and 276 bytes.
  size_t want = std::min<size_t>(sizeof m_buf, m_left);
  size_t got = PackRead(m_buf, 1, want, m_entry);
  // A short read means the file ends inside the entry: nothing more will come.
  m_left = got < want ? 0 : m_left - uint32_t(want);
  m_bufPos = 0;
  m_bufEnd = got;
  return got > 0;
}

uint8_t CPackStream::GetByte() {
  if (m_bufPos == m_bufEnd && !Refill()) {
    m_overrun = true;
    return 0;
  }
  return m_buf[m_bufPos++];
}

uint16_t CPackStream::GetWord() {
  uint8_t b[2];
  // Going through GetBytes means a word cut by the entry's end keeps its first byte as the high
  // byte and gets 0 as the low one.
  GetBytes(b, 2);
  return uint16_t(b[0] << 8 | b[1]);
}

size_t CPackStream::GetBytes(void* buffer, size_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    // Copies in pieces, refilling whenever the buffer is used up, until COUNT is met or the entry
    // ends.
    if (m_bufPos == m_bufEnd && !Refill()) break;
    size_t n = std::min(count - done, m_bufEnd - m_bufPos);
    std::memcpy(out + done, m_buf + m_bufPos, n);
    m_bufPos += n;
    done += n;
  }
  if (done < count) {
    std::memset(out + done, 0, count - done);
    m_overrun = true;
  }
  return done;
}

// ---- Memory stream -------------------------------------------------------------------

CMemoryStream::CMemoryStream(void* data, size_t size)
    : m_data(static_cast<uint8_t*>(data)),
      m_rdata(static_cast<const uint8_t*>(data)),
      m_size(data ? size : 0) {}

CMemoryStream::CMemoryStream(const void* data, size_t size)
    : m_rdata(static_cast<const uint8_t*>(data)), m_size(data ? size : 0) {}

void CMemoryStream::PutByte(uint8_t b) {
  PutBytes(&b, 1);
}

void CMemoryStream::PutWord(uint16_t w) {
  // Low byte first, unlike the file and pack streams: 0x1234 is stored as 34 12.
  uint8_t b[2] = {uint8_t(w), uint8_t(w >> 8)};
  PutBytes(b, 2);
}

void CMemoryStream::PutBytes(const void* data, size_t count) {
  if (count == 0) return;
  // m_pos never passes m_size, so the subtraction cannot wrap; a read-only stream stores nothing
  // and only flags the overrun.
  size_t n = m_data ? std::min(count, m_size - m_pos) : 0;
  if (n) std::memcpy(m_data + m_pos, data, n);
  m_pos += n;
  if (n < count) m_overrun = true;
}

uint8_t CMemoryStream::GetByte() {
  uint8_t b = 0;
  GetBytes(&b, 1);
  return b;
}

uint16_t CMemoryStream::GetWord() {
  uint8_t b[2];
  GetBytes(b, 2);
  return uint16_t(b[0] | b[1] << 8);
}

size_t CMemoryStream::GetBytes(void* buffer, size_t count) {
  size_t n = std::min(count, m_size - m_pos);
  if (n) std::memcpy(buffer, m_rdata + m_pos, n);
  m_pos += n;
  if (n < count) {
    std::memset(static_cast<uint8_t*>(buffer) + n, 0, count - n);
    m_overrun = true;
  }
  return n;
}

}  // namespace kv
