// Writing, reading and checking whole packs: the updater's rebuild, the content build,
// kvtool pack and the client's start-up check. The layout is in common/ResFile.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/ResFile.h"

namespace kv {

// The integrity words over the first LENGTH bytes of F: every little-endian 32-bit word
// xor-ed into X and added into S (mod 2^32); a final partial word is completed with zero
// bytes. Reads from the start of F in 1 MiB chunks. False when the file ends early or
// cannot be read.
bool PackIntegrityWords(std::FILE* f, uint64_t length, uint32_t& x, uint32_t& s);

// The client's start-up check: the last 8 bytes of the file (xor, then sum) match the
// integrity words of everything before them. False for a missing, unreadable or shorter
// than 8 bytes file.
bool VerifyResourcePack(const char* path = kPackDefaultPath);

// A stamp derived from the data alone, so an unchanged file keeps its stamp between
// builds (64-bit FNV-1a: low half, high half).
void PackContentStamp(const void* data, size_t size, uint32_t stamp[2]);

// Every fault of the pack at PATH, one line each; empty when the pack is intact.
// Checks the magic, the index tag, that the index fits, the 0xFF byte, every entry's
// data inside the file, names NUL-terminated and unique ignoring case, the sort order,
// the numbering and the trailer.
std::vector<std::string> PackCheck(const char* path);

// Writes a new pack: Create, Append each entry (data lands in append order), Finish.
// The index is sorted by name ignoring case and numbered in that order; Finish then
// appends the 0xFF byte and the integrity words. A writer destroyed or closed without
// Finish leaves an unfinished file that the caller deletes.
class CResFileWriter {
 public:
  CResFileWriter() = default;
  ~CResFileWriter();
  CResFileWriter(const CResFileWriter&) = delete;
  CResFileWriter& operator=(const CResFileWriter&) = delete;

  // Creates or truncates PATH and writes the header. False when it cannot be written.
  bool Create(const char* path);
  // False (and nothing recorded) for the 3001st entry, an empty name, a name over 20
  // bytes, a name already present ignoring case, a pack that would pass 4 GiB, or a
  // write error.
  bool Append(const char* name, const void* data, uint32_t size, const uint32_t stamp[2]);
  // Writes the index, the 0xFF byte and the integrity words and closes the file.
  bool Finish();
  // Closes without finishing.
  void Close();

  bool IsOpen() const { return m_file != nullptr; }
  int Count() const { return static_cast<int>(m_entries.size()); }
  // Why the last call failed, for the caller's message or log.
  const std::string& Error() const { return m_error; }

 private:
  bool Fail(std::string why);

  std::FILE* m_file = nullptr;
  std::string m_path;
  uint64_t m_end = 0;
  std::vector<PackIndexEntry> m_entries;
  std::string m_error;
};

// Reads an existing pack: the updater's old pack, the tools, and the client's pack.
// Every entry has its own read position; reads never go outside the file.
class CResFileReader {
 public:
  CResFileReader() = default;
  ~CResFileReader();
  CResFileReader(const CResFileReader&) = delete;
  CResFileReader& operator=(const CResFileReader&) = delete;

  // Checks the magic and the index tag and loads the index. False (and closed) when the
  // file is missing, a tag is wrong, or the index does not fit in the file.
  bool Open(const char* path);
  void Close();
  bool IsOpen() const { return m_file != nullptr; }

  int Count() const { return static_cast<int>(m_entries.size()); }
  // Entry I of the index in index order, or nullptr.
  const PackIndexEntry* Entry(int i) const;
  uint64_t FileLength() const { return m_length; }

  // Binary search for NAME (already a base name) ignoring case; resets the entry's read
  // position. -1 when absent.
  int Find(const char* name);
  // Linear search, leaving read positions alone. -1 when absent.
  int FindLinear(const char* name) const;

  // Reads up to COUNT bytes from the entry's read position, stopping at the entry's end,
  // and advances the position by what was read. Entry numbers of 3000 or more, or past
  // the index, read nothing.
  size_t Read(int entry, void* buffer, size_t count);

  // The unclipped reads of the client's pack functions: see PackRead and PackSeek.
  size_t ReadItems(int entry, void* buffer, size_t size, size_t count);
  int Seek(int entry, int64_t offset, int origin);
  // Reads LENGTH bytes of the file at OFFSET, clipped at the file's end; bytes read.
  size_t ReadAt(uint64_t offset, void* buffer, size_t length);

 private:
  std::FILE* m_file = nullptr;
  uint64_t m_length = 0;
  std::vector<PackIndexEntry> m_entries;
  std::vector<int64_t> m_pos;  // read positions, relative to each entry's data
};

}  // namespace kv
