/*
 * Implements the byte sources and the little-endian reader. A memory block or an open pack
 * resource hands out bytes through Read, and CBinReader turns those bytes into integers, names and
 * blocks. A resource source counts its own position and stops at the entry's length. The reader
 * zero-fills anything it could not read, and it keeps failing after the first short read.
 * OpenResource returns a source that owns its open file, while ReadResource reads a whole entry
 * into a vector through a temporary reader.
 */
#include "client/gfx/ByteSource.h"

#include <algorithm>
#include <cstring>

#include "common/ResFile.h"

namespace kv {

size_t CMemorySource::Read(void* dst, size_t n) {
  // m_pos never passes m_size, so this subtraction cannot wrap; at the end k is 0 and nothing is
  // copied.
  size_t k = std::min(n, m_size - m_pos);
  if (k) std::memcpy(dst, m_data + m_pos, k);
  m_pos += k;
  return k;
}

size_t CResFileSource::Remaining() const {
  // A closed file counts as length 0, so Remaining and Read then report nothing.
  const uint32_t size = m_file.IsOpen() ? m_file.GetLength() : 0;
  return m_pos < size ? size - m_pos : 0;
}

size_t CResFileSource::Read(void* dst, size_t n) {
  const size_t k = std::min(n, Remaining());
  if (!k) return 0;
  const size_t got = m_file.Read(dst, k);
  // Advances by what the file really gave, which may be less than k.
  m_pos += uint32_t(got);
  return got;
}

namespace {

// Owns the open resource it reads.
class COwnedResSource : public CByteSource {
 public:
  size_t Read(void* dst, size_t n) override { return m_src.Read(dst, n); }
  size_t Remaining() const override { return m_src.Remaining(); }
  CResFile file;

 private:
  // Declared after file, so file is built before m_src binds a reference to it and is destroyed
  // after it.
  CResFileSource m_src{file};
};

}  // namespace

std::unique_ptr<CByteSource> OpenResource(const char* name) {
  auto src = std::make_unique<COwnedResSource>();
  // The source is built before Open so that the file lives inside it; on failure the whole object
  // is freed.
  if (!name || !src->file.Open(name)) return nullptr;
  return src;
}

bool ReadResource(const char* name, std::vector<uint8_t>* out) {
  out->clear();
  CResFile f;
  if (!name || !f.Open(name)) return false;
  CResFileSource src(f);
  CBinReader r(src);
  // The position starts at 0, so Remaining is the entry's whole length here.
  return r.Block(src.Remaining(), out);
}

bool CBinReader::Bytes(void* dst, size_t n) {
  if (!m_ok) {
    std::memset(dst, 0, n);
    return false;
  }
  size_t got = m_src.Read(dst, n);
  if (got < n) {
    // The unread tail is zeroed so callers get zeros rather than stale bytes; the failure then
    // stays set.
    std::memset(static_cast<uint8_t*>(dst) + got, 0, n - got);
    m_ok = false;
  }
  return m_ok;
}

uint8_t CBinReader::U8() {
  uint8_t b = 0;
  Bytes(&b, 1);
  return b;
}

uint32_t CBinReader::U32() {
  uint8_t b[4];
  Bytes(b, 4);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void CBinReader::Skip(size_t n) {
  uint8_t scratch[256];
  // Stops early once a read fails, and the rest of the count is dropped.
  while (n && m_ok) {
    size_t k = std::min(n, sizeof scratch);
    Bytes(scratch, k);
    n -= k;
  }
}

void CBinReader::Name(char (&out)[33]) {
  Bytes(out, 32);
  out[32] = 0;
}

bool CBinReader::Block(size_t n, std::vector<uint8_t>* out) {
  out->clear();
  if (!m_ok) return false;
  // A length beyond what the source reports fails at once without allocating. When the size is
  // unknown (SIZE_MAX), reading in 1 MiB pieces bounds the waste: asking for 10 MiB with 3 MiB
  // present grows the vector to at most 4 MiB before the short read clears it.
  if (n > m_src.Remaining()) {
    m_ok = false;
    return false;
  }
  constexpr size_t kPiece = 1 << 20;
  while (out->size() < n) {
    size_t at = out->size();
    size_t k = std::min(kPiece, n - at);
    out->resize(at + k);
    if (!Bytes(out->data() + at, k)) {
      out->clear();
      return false;
    }
  }
  return true;
}

}  // namespace kv
