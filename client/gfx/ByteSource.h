// Byte sources for the sprite, palette and table loaders: a pack resource or a memory
// block, read through a bounds-checked little-endian reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv {

class CByteSource {
 public:
  virtual ~CByteSource() = default;
  // Reads up to n bytes; fewer only at the end of the data.
  virtual size_t Read(void* dst, size_t n) = 0;
  // Bytes left, or SIZE_MAX when the source cannot tell.
  virtual size_t Remaining() const { return SIZE_MAX; }
};

// A memory block it does not own.
class CMemorySource : public CByteSource {
 public:
  CMemorySource(const void* data, size_t size) : m_data(static_cast<const uint8_t*>(data)), m_size(size) {}
  explicit CMemorySource(const std::vector<uint8_t>& v) : CMemorySource(v.data(), v.size()) {}
  // The source keeps a pointer: a temporary vector would be gone before the read.
  explicit CMemorySource(std::vector<uint8_t>&&) = delete;
  size_t Read(void* dst, size_t n) override;
  size_t Remaining() const override { return m_size - m_pos; }
  size_t Tell() const { return m_pos; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

class CResFile;

// An open resource, read from `position` (0 right after Open); never reads past the
// entry's end. Keep one source per open resource: it counts the position itself.
class CResFileSource : public CByteSource {
 public:
  explicit CResFileSource(CResFile& file, uint32_t position = 0) : m_file(file), m_pos(position) {}
  size_t Read(void* dst, size_t n) override;
  size_t Remaining() const override;

 private:
  CResFile& m_file;
  uint32_t m_pos;
};

// Opens a pack resource by its former path ("data\Korvan.PAL"); null when the pack has no
// such entry. Reads never run past the entry's end.
std::unique_ptr<CByteSource> OpenResource(const char* name);

// Reads a whole resource; false when it is missing.
bool ReadResource(const char* name, std::vector<uint8_t>* out);

// Little-endian reads with a sticky failure flag: after the first short read every
// further read yields zeros and Ok() stays false.
class CBinReader {
 public:
  explicit CBinReader(CByteSource& src) : m_src(src) {}
  bool Ok() const { return m_ok; }
  void Fail() { m_ok = false; }
  bool Bytes(void* dst, size_t n);
  uint8_t U8();
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  void Skip(size_t n);
  // A 32-byte name field; out always ends with a NUL.
  void Name(char (&out)[33]);
  // A block of n bytes, read in pieces so that a lying length costs no more memory than
  // the data that is really there.
  bool Block(size_t n, std::vector<uint8_t>* out);
  size_t Remaining() const { return m_src.Remaining(); }

 private:
  CByteSource& m_src;
  bool m_ok = true;
};

}  // namespace kv
