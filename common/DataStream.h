// Small byte streams over a disk file, a pack entry or a block of memory. File and pack
// streams keep 16-bit words high byte first; the memory stream keeps them low byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kv {

class CDataStream {
 public:
  virtual ~CDataStream() = default;
  virtual void PutByte(uint8_t b) = 0;
  virtual void PutWord(uint16_t w) = 0;
  virtual void PutBytes(const void* data, size_t count) = 0;
  // 0 to 255; 0 once the data has run out.
  virtual uint8_t GetByte() = 0;
  // Missing bytes count as 0.
  virtual uint16_t GetWord() = 0;
  // Bytes actually read; the rest of BUFFER is zero-filled.
  virtual size_t GetBytes(void* buffer, size_t count) = 0;
  virtual bool IsOk() { return true; }

  // Sticky: some get ran past the end of the data, or a put could not be stored.
  // Parsers check it once after reading a structure.
  bool Overrun() const { return m_overrun; }

 protected:
  bool m_overrun = false;
};

// A disk file opened by name with a C mode text ("rb", "wb" ...).
class CFileStream : public CDataStream {
 public:
  CFileStream(const char* path, const char* mode);
  ~CFileStream() override;
  CFileStream(const CFileStream&) = delete;
  CFileStream& operator=(const CFileStream&) = delete;

  void PutByte(uint8_t b) override;
  void PutWord(uint16_t w) override;
  void PutBytes(const void* data, size_t count) override;
  uint8_t GetByte() override;
  uint16_t GetWord() override;
  size_t GetBytes(void* buffer, size_t count) override;
  // The file opened.
  bool IsOk() override { return m_file != nullptr; }

 private:
  std::FILE* m_file = nullptr;
};

// A pack entry found by name (PackFind, which resets the entry's read position). Reading
// stops at the entry's end. Read-only: a put is a programming error.
class CPackStream : public CDataStream {
 public:
  explicit CPackStream(const char* path);
  CPackStream(const CPackStream&) = delete;
  CPackStream& operator=(const CPackStream&) = delete;

  void PutByte(uint8_t b) override;
  void PutWord(uint16_t w) override;
  void PutBytes(const void* data, size_t count) override;
  uint8_t GetByte() override;
  uint16_t GetWord() override;
  size_t GetBytes(void* buffer, size_t count) override;
  // The entry was found.
  bool IsOk() override { return m_entry >= 0; }

  int Entry() const { return m_entry; }
  uint32_t Size() const { return m_size; }
  uint32_t Left() const { return m_left + static_cast<uint32_t>(m_bufEnd - m_bufPos); }

 private:
  bool Refill();

  int m_entry = -1;
  uint32_t m_size = 0;
  uint32_t m_left = 0;  // entry bytes not yet pulled into the buffer
  uint8_t m_buf[512];
  size_t m_bufPos = 0, m_bufEnd = 0;
};

// A block of memory walked front to back. Gets and puts stop at SIZE.
class CMemoryStream : public CDataStream {
 public:
  CMemoryStream(void* data, size_t size);
  // Read-only: puts write nothing and mark an overrun.
  CMemoryStream(const void* data, size_t size);

  void PutByte(uint8_t b) override;
  void PutWord(uint16_t w) override;
  void PutBytes(const void* data, size_t count) override;
  uint8_t GetByte() override;
  uint16_t GetWord() override;
  size_t GetBytes(void* buffer, size_t count) override;

  size_t Position() const { return m_pos; }
  size_t Size() const { return m_size; }

 private:
  uint8_t* m_data = nullptr;  // null for a read-only stream
  const uint8_t* m_rdata = nullptr;
  size_t m_size = 0;
  size_t m_pos = 0;
};

}  // namespace kv
