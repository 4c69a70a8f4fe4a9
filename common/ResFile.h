// The resource pack Resource.dat: its layout, the client's pack functions and the
// resource file class that loaders read through.
//
// Resources are named by the path they once had as loose files ("data\Seng.fnt");
// only the part after the last backslash counts, compared without regard to case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

namespace kv {

// ---- Layout (all numbers little-endian) --------------------------------------------
//   0  11  "Resource:)" and its NUL      11  4  entry count      15  4  index offset
//  19   4  reserved, 0                   23  .. entry data, back to back
//  index offset: "Index:P" and its NUL, count x 48-byte entries, one byte 0xFF,
//  then the integrity xor and sum (the last 8 bytes of the file).
constexpr char kPackMagic[11] = {'R', 'e', 's', 'o', 'u', 'r', 'c', 'e', ':', ')', 0};
constexpr char kPackIndexTag[8] = {'I', 'n', 'd', 'e', 'x', ':', 'P', 0};
constexpr int kPackHeaderSize = 23;
constexpr int kPackCountOffset = 11;
constexpr int kPackIndexOffsetOffset = 15;
constexpr int kPackEntrySize = 48;
constexpr int kPackNameMax = 20;         // bytes, without the NUL
constexpr int kPackMaxEntries = 3000;    // the writer's and the updater's limit
constexpr uint8_t kPackIndexEnd = 0xFF;  // the byte after the last index entry
constexpr int kPackTrailerSize = 8;
constexpr const char* kPackDefaultPath = "Resource.dat";

// One 48-byte index entry, decoded.
//   0 marker (1) | 1..21 name + NUL | 22 number u16 | 24 offset | 28 size | 32 size again
//   36 read position (0 in the file) | 40 stamp, two u32 that change with the data
struct PackIndexEntry {
  uint8_t marker = 1;
  char name[kPackNameMax + 1] = {};  // always NUL-terminated after decoding
  uint16_t number = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t size2 = 0;
  uint32_t position = 0;
  uint32_t stamp[2] = {0, 0};
};

// Decoding forces the name's last byte to NUL; `nameTerminated` (when given) says whether
// the stored name already had a NUL within its 21 bytes.
PackIndexEntry PackDecodeEntry(const uint8_t* src48, bool* nameTerminated = nullptr);
void PackEncodeEntry(const PackIndexEntry& e, uint8_t* dst48);

// The order of the index: bytes compared unsigned, ASCII letters as lower case.
int PackNameCompare(const char* a, const char* b);

// The part of PATH after its last backslash (the whole path when there is none).
const char* PackBaseName(const char* path);

// ---- The client's pack (one per process) ------------------------------------------
// The pack is Resource.dat in the current directory unless PackSetPath chose another
// file (tests, tools). Setting a path closes an open pack and re-arms the first-use open.
void PackSetPath(const char* path);
const char* PackPath();

// Called once with "Data file not found!" when the pack cannot be opened at first use.
// The client shows it in a message box and quits; by default it goes to stderr.
void PackSetFailureHandler(void (*handler)(const char* message));

// Opens the pack at first use; a failure calls the failure handler once and is not
// retried until PackClose or PackSetPath. True when the pack is open.
bool PackEnsureOpen();

// 0, or -1 when the file is missing, its magic or index tag is wrong, or the index does
// not fit in the file. Returns 0 at once when already open.
int PackOpen();
// Closes the file, frees the index and re-arms the first-use open.
void PackClose();
bool PackIsOpen();
int PackCount();

// Entry number of the path's base name (binary search ignoring case), or -1. Resets the
// entry's read position.
int PackFind(const char* path);

// Reads COUNT items of SIZE bytes at the entry's read position and advances it by
// SIZE x COUNT (the amount asked for). Not clipped at the entry's end, but never past the
// end of the file. Returns whole items read; 0 for an unknown entry.
size_t PackRead(void* buffer, size_t size, size_t count, int entry);

// Origin 0: from the start, 1: from the read position, 2: from the entry's end.
// 0, or -1 for an unknown origin or entry, or a position before the entry's start
// (the position is then left as it was).
int PackSeek(int entry, int64_t offset, int origin);

// The entry's data size; 0 for an unknown entry.
uint32_t PackSize(int entry);
// The decoded index entry, or nullptr for an unknown entry.
const PackIndexEntry* PackEntry(int entry);

// Writes the entry named by PATH's base name into the current directory under that
// name (created or truncated). 1, or 0 when the name is empty, "." or "..", contains
// '/', is not in the pack, its data lies outside the file, or the file cannot be written
// (nothing is left behind then). The entry's read position is not touched.
int PackExtract(const char* path);

// ---- Resource files ---------------------------------------------------------------

// A resource that is not in the pack. Thrown by value; catch by reference.
class CRFileException : public std::exception {
 public:
  enum { none = 0, fileNotFound = 1 };
  explicit CRFileException(int cause) : m_cause(cause) {}
  int Cause() const { return m_cause; }
  // "화일을 열수가 없습니다." for cause 1, "에러." for any other (UTF-8).
  const char* ErrorText() const;
  const char* what() const noexcept override { return ErrorText(); }
  // Shows ErrorText through the report handler with the caller's message box style;
  // returns 0.
  int ReportError(unsigned style = 0) const;
  // The client routes reports to its message boxes; by default they go to stderr.
  static void SetReportHandler(void (*handler)(const char* text, unsigned style));

 private:
  int m_cause;
};

// One open resource. Every CResFile on the same entry shares the entry's read position;
// opening an entry resets it.
class CResFile {
 public:
  static constexpr unsigned modeRead = 0x0001;
  static constexpr unsigned typeBinary = 0x8000;  // accepted and ignored

  // Make sure the pack is open (PackEnsureOpen); not open.
  CResFile();
  // Opens PATH; throws CRFileException(1) when it is not in the pack.
  explicit CResFile(const char* path, unsigned mode = modeRead);
  ~CResFile();
  CResFile(const CResFile&) = delete;
  CResFile& operator=(const CResFile&) = delete;

  // True when found (or already open). MODE must include modeRead.
  bool Open(const char* path, unsigned mode = modeRead);
  // Bytes read (PackRead with items of 1 byte).
  size_t Read(void* buffer, size_t count);
  // PackSeek on the entry: 0, or -1.
  int Seek(int64_t offset, int origin);
  // The entry's data size.
  uint32_t GetLength() const;
  void Close();

  bool IsOpen() const { return m_open; }
  int Entry() const { return m_entry; }

 private:
  int m_entry = -1;
  bool m_open = false;
};

}  // namespace kv
