// Little-endian reading and writing of outside bytes. The reader never reads past its
// end: a read that does not fit sets a sticky failure flag and yields zeros, so a
// parser can read a whole layout and check Ok() once before it changes any state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace kv {

class CByteReader {
 public:
  CByteReader() = default;
  CByteReader(const void* data, size_t size) : m_p(static_cast<const uint8_t*>(data)), m_size(size) {}

  bool Ok() const { return m_ok; }
  void Fail() { m_ok = false; }
  size_t Pos() const { return m_pos; }
  size_t Size() const { return m_size; }
  size_t Remaining() const { return m_size - m_pos; }
  bool AtEnd() const { return m_pos == m_size; }
  const uint8_t* Cursor() const { return m_p + m_pos; }

  uint8_t U8() {
    if (!Need(1)) return 0;
    return m_p[m_pos++];
  }
  uint16_t U16() {
    if (!Need(2)) return 0;
    uint16_t v = static_cast<uint16_t>(m_p[m_pos] | (m_p[m_pos + 1] << 8));
    m_pos += 2;
    return v;
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v = static_cast<uint32_t>(m_p[m_pos]) | (static_cast<uint32_t>(m_p[m_pos + 1]) << 8) |
                 (static_cast<uint32_t>(m_p[m_pos + 2]) << 16) |
                 (static_cast<uint32_t>(m_p[m_pos + 3]) << 24);
    m_pos += 4;
    return v;
  }
  int8_t S8() { return static_cast<int8_t>(U8()); }
  int16_t S16() { return static_cast<int16_t>(U16()); }
  int32_t S32() { return static_cast<int32_t>(U32()); }

  // Copies N bytes; on a short read DST is zero-filled and the reader fails.
  void Bytes(void* dst, size_t n) {
    if (!Need(n)) {
      if (n) std::memset(dst, 0, n);
      return;
    }
    if (n) std::memcpy(dst, m_p + m_pos, n);
    m_pos += n;
  }
  // Points at the next N bytes and skips them; nullptr (and failure) when they are not there.
  const uint8_t* Take(size_t n) {
    if (!Need(n)) return nullptr;
    const uint8_t* p = m_p + m_pos;
    m_pos += n;
    return p;
  }
  void Skip(size_t n) {
    if (Need(n)) m_pos += n;
  }
  void SkipRest() { m_pos = m_size; }

 private:
  bool Need(size_t n) {
    if (!m_ok) return false;
    if (n > m_size - m_pos) {
      m_ok = false;
      m_pos = m_size;
      return false;
    }
    return true;
  }

  const uint8_t* m_p = nullptr;
  size_t m_size = 0;
  size_t m_pos = 0;
  bool m_ok = true;
};

// Writes little-endian values either into a fixed buffer (a write that does not fit
// sets the sticky failure flag and writes nothing) or appended to a byte vector.
class CByteWriter {
 public:
  CByteWriter(void* buf, size_t capacity) : m_buf(static_cast<uint8_t*>(buf)), m_cap(capacity) {}
  explicit CByteWriter(std::vector<uint8_t>& out) : m_vec(&out), m_start(out.size()) {}

  bool Ok() const { return m_ok; }
  void Fail() { m_ok = false; }
  // Bytes written by this writer.
  size_t Size() const { return m_vec ? m_vec->size() - m_start : m_pos; }
  const uint8_t* Data() const { return m_vec ? m_vec->data() + m_start : m_buf; }

  void U8(uint8_t v) { Put(&v, 1); }
  void U16(uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    Put(b, 2);
  }
  void U32(uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    Put(b, 4);
  }
  void S8(int8_t v) { U8(static_cast<uint8_t>(v)); }
  void S16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void S32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Bytes(const void* p, size_t n) { Put(p, n); }
  void Zeros(size_t n) {
    static const uint8_t kZero[64] = {};
    while (n && m_ok) {
      size_t k = n < sizeof kZero ? n : sizeof kZero;
      Put(kZero, k);
      n -= k;
    }
  }
  // Text cut to WIDTH bytes and NUL-padded; a text that fills the field has no NUL.
  void FixedText(std::string_view s, size_t width) {
    size_t n = s.size() < width ? s.size() : width;
    Put(s.data(), n);
    Zeros(width - n);
  }
  // Overwrites a 16-bit value written earlier at byte offset AT (of this writer).
  void PatchU16(size_t at, uint16_t v) {
    if (!m_ok || at + 2 > Size()) {
      m_ok = false;
      return;
    }
    uint8_t* p = const_cast<uint8_t*>(Data()) + at;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }

 private:
  void Put(const void* p, size_t n) {
    if (!m_ok || n == 0) return;
    if (m_vec) {
      const uint8_t* b = static_cast<const uint8_t*>(p);
      m_vec->insert(m_vec->end(), b, b + n);
      return;
    }
    if (n > m_cap - m_pos) {
      m_ok = false;
      return;
    }
    std::memcpy(m_buf + m_pos, p, n);
    m_pos += n;
  }

  uint8_t* m_buf = nullptr;
  size_t m_cap = 0;
  size_t m_pos = 0;
  std::vector<uint8_t>* m_vec = nullptr;
  size_t m_start = 0;
  bool m_ok = true;
};

// Plain little-endian words at P, for layouts whose bounds the caller has checked.
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace kv
