/*
 * Builds, opens and checks resource packs. A pack holds a header with magic, entry count and index
 * offset, then the entries' data, a tagged index of fixed-size entries, one kPackIndexEnd byte,
 * and a trailer of two integrity words (xor, then sum). CResFileWriter writes the data in append
 * order, and Finish then patches the count and index offset into the header as two words at
 * kPackCountOffset, writes the sorted index and appends the trailer. PackCheck and
 * VerifyResourcePack recompute the trailer with PackIntegrityWords. CResFileReader loads the index
 * once and serves reads through per-entry positions held in m_pos, parallel to m_entries.
 */
#include "common/PackWriter.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <set>

#include "common/ByteReader.h"
#include "common/Log.h"

namespace kv {
namespace {

// Chunk size for PackIntegrityWords is 1 MiB, a multiple of 4, so a word can only be split at the
// end of the last chunk.
constexpr size_t kChunk = 1048576;

// Leaves the stream at its end and LENGTH untouched on failure; readers afterwards go through
// ReadFully, which seeks first.
bool FileLength(std::FILE* f, uint64_t& length) {
  if (fseeko(f, 0, SEEK_END) != 0) return false;
  off_t end = ftello(f);
  if (end < 0) return false;
  length = uint64_t(end);
  return true;
}

// Fills BUFFER with LENGTH bytes at OFFSET, stopping only at the end of the file.
size_t ReadFully(std::FILE* f, uint64_t offset, void* buffer, size_t length) {
  if (length == 0) return 0;
  // A failed seek reports zero bytes, the same as end of file, so callers only need to compare the
  // returned count.
  if (fseeko(f, off_t(offset), SEEK_SET) != 0) return 0;
  size_t got = 0;
  while (got < length) {
    size_t n = std::fread(static_cast<uint8_t*>(buffer) + got, 1, length - got, f);
    // fread returns 0 both at end of file and on error; either way the loop stops and the short
    // count tells the caller.
    if (n == 0) break;
    got += n;
  }
  return got;
}

// ASCII-only lowercasing that does not depend on the locale, so bytes above 0x7F are kept as they
// are; PackCheck uses it to catch names that are equal ignoring case.
std::string Lower(const char* s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  // Output longer than 511 characters is cut short, and vsnprintf still ends the buffer with a
  // NUL.
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  return line;
}

// Names are outside bytes: show anything unprintable as \xNN.
std::string Shown(const char* name) {
  std::string r;
  // Bytes are read as unsigned, so bytes above 0x7F pass through unchanged. Only control bytes,
  // DEL, the quote and the backslash are escaped; a tab, for example, becomes \x09.
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(name); *p; ++p) {
    if (*p < 0x20 || *p == 0x7F || *p == '"' || *p == '\\')
      r += Printf("\\x%02X", *p);
    else
      r += char(*p);
  }
  return r;
}

}  // namespace

// ---- Integrity words -----------------------------------------------------------------

bool PackIntegrityWords(std::FILE* f, uint64_t length, uint32_t& x, uint32_t& s) {
  // Both words are zeroed first, so a failed call leaves x and s at 0.
  x = 0;
  s = 0;
  if (!f) return false;
  // The nothrow allocation turns a failed 1 MiB allocation into a false return instead of an
  // exception.
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kChunk]);
  if (!buf) {
    KV_ERROR("pack: no memory for the integrity buffer");
    return false;
  }
  uint64_t done = 0;
  while (done < length) {
    // For a length of 2,500,000 the chunks are 1048576, 1048576 and 402848 bytes.
    size_t want = size_t(std::min<uint64_t>(length - done, kChunk));
    size_t got = ReadFully(f, done, buf.get(), want);
    // Any short read fails the whole computation, because a trailer over part of the data would be
    // meaningless.
    if (got < want) return false;
    // Only the last chunk can end inside a word; its missing high bytes are zero.
    std::memset(buf.get() + got, 0, std::min<size_t>(kChunk - got, 4));
    for (size_t i = 0; i < got; i += 4) {
      uint32_t w = Le32(buf.get() + i);
      x ^= w;
      // Unsigned arithmetic wraps, which gives the sum mod 2^32.
      s += w;
    }
    done += got;
  }
  return true;
}

bool VerifyResourcePack(const char* path) {
  std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return false;
  bool ok = false;
  uint64_t length = 0;
  uint32_t x, s;
  uint8_t trailer[kPackTrailerSize];
  // The words cover everything except the last kPackTrailerSize bytes, and the trailer stores the
  // xor first, then the sum. The file is closed on every path once it has been opened.
  if (FileLength(f, length) && length >= uint64_t(kPackTrailerSize) &&
      PackIntegrityWords(f, length - kPackTrailerSize, x, s) &&
      ReadFully(f, length - kPackTrailerSize, trailer, sizeof trailer) == sizeof trailer)
    ok = Le32(trailer) == x && Le32(trailer + 4) == s;
  std::fclose(f);
  return ok;
}

void PackContentStamp(const void* data, size_t size, uint32_t stamp[2]) {
  uint64_t h = 14695981039346656037ull;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // FNV-1a over every byte: xor the byte in, then multiply, wrapping mod 2^64. With size 0 the
  // stamp is just the starting value split into halves.
  for (size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  stamp[0] = uint32_t(h);
  stamp[1] = uint32_t(h >> 32);
}

// ---- Checking a whole pack -----------------------------------------------------------

std::vector<std::string> PackCheck(const char* path) {
  // Faults are collected rather than stopping at the first; only a file that cannot be opened or
  // measured ends the check early.
  std::vector<std::string> faults;
  std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    faults.push_back(Printf("cannot open %s", path ? path : "(null)"));
    return faults;
  }
  uint64_t length = 0;
  if (!FileLength(f, length)) {
    faults.push_back("cannot read the file's length");
    std::fclose(f);
    return faults;
  }
  uint8_t head[kPackHeaderSize] = {};
  if (ReadFully(f, 0, head, sizeof head) < sizeof head) {
    // When even the header is short, the index checks are skipped, but the trailer is still
    // checked below.
    faults.push_back(Printf("file of %llu bytes is shorter than the %d-byte header",
                            (unsigned long long)length, kPackHeaderSize));
  } else {
    if (std::memcmp(head, kPackMagic, sizeof kPackMagic) != 0) faults.push_back("wrong magic");
    uint32_t count = Le32(head + kPackCountOffset);
    uint32_t indexOffset = Le32(head + kPackIndexOffsetOffset);
    // Computed in 64 bits, so a count near 2^32 times the entry size cannot wrap past the file
    // length.
    uint64_t indexEnd = uint64_t(indexOffset) + sizeof kPackIndexTag + uint64_t(count) * kPackEntrySize;
    uint8_t tag[sizeof kPackIndexTag];
    // The checks are nested: the tag is read only when its offset lies in the file, and entries
    // are read only when the tag matches and the whole index fits, which bounds the raw buffer by
    // the file size.
    if (indexOffset < uint64_t(kPackHeaderSize) || uint64_t(indexOffset) + sizeof tag > length) {
      faults.push_back(Printf("index offset %u lies outside the file", indexOffset));
    } else if (ReadFully(f, indexOffset, tag, sizeof tag) < sizeof tag ||
               std::memcmp(tag, kPackIndexTag, sizeof tag) != 0) {
      faults.push_back(Printf("wrong index tag at offset %u", indexOffset));
    } else if (indexEnd > length) {
      faults.push_back(Printf("entry count %u does not fit in the file", count));
    } else {
      // The index, then exactly the 0xFF byte and the trailer.
      uint8_t end = 0;
      // The layout must be exact. With indexEnd = 1000 and an 8-byte trailer the file must be 1009
      // bytes long; at 1015 bytes, 6 stray bytes are reported.
      if (indexEnd + 1 + kPackTrailerSize > length || ReadFully(f, indexEnd, &end, 1) != 1 ||
          end != kPackIndexEnd)
        faults.push_back(Printf("no 0xFF byte after the index (offset %llu)", (unsigned long long)indexEnd));
      else if (indexEnd + 1 + kPackTrailerSize < length)
        faults.push_back(Printf("%llu stray bytes between the index and the trailer",
                                (unsigned long long)(length - indexEnd - 1 - kPackTrailerSize)));

      std::vector<uint8_t> raw(size_t(count) * kPackEntrySize);
      ReadFully(f, uint64_t(indexOffset) + sizeof tag, raw.data(), raw.size());
      std::set<std::string> seen;
      PackIndexEntry prev;
      for (uint32_t i = 0; i < count; ++i) {
        bool terminated = true;
        // terminated is cleared by PackDecodeEntry when the name field held no NUL.
        PackIndexEntry e = PackDecodeEntry(raw.data() + size_t(i) * kPackEntrySize, &terminated);
        std::string who = Printf("entry %u \"%s\"", i, Shown(e.name).c_str());
        if (e.marker != 1) faults.push_back(Printf("%s: marker %u, not 1", who.c_str(), e.marker));
        if (!terminated) faults.push_back(who + ": name not NUL-terminated");
        if (!e.name[0]) faults.push_back(who + ": empty name");
        if (e.number != i) faults.push_back(Printf("%s: numbered %u", who.c_str(), e.number));
        // Data must lie between the header and the index. The 64-bit sum keeps a large offset plus
        // size from wrapping below indexOffset.
        if (e.offset < uint32_t(kPackHeaderSize) || uint64_t(e.offset) + e.size > indexOffset)
          faults.push_back(
              Printf("%s: data at %u, %u bytes, lies outside the data area", who.c_str(), e.offset, e.size));
        if (e.size2 != e.size)
          faults.push_back(Printf("%s: sizes %u and %u differ", who.c_str(), e.size, e.size2));
        // Every repeat after the first occurrence of a lowercased name is reported.
        if (!seen.insert(Lower(e.name)).second) faults.push_back(who + ": name used twice (ignoring case)");
        // Uses the same PackNameCompare that Finish sorts by and Find searches with. Equal
        // neighbours are not flagged here, only by the duplicate check.
        if (i > 0 && PackNameCompare(prev.name, e.name) > 0)
          faults.push_back(Printf("%s: out of order after \"%s\"", who.c_str(), Shown(prev.name).c_str()));
        prev = e;
      }
    }
  }

  uint32_t x, s;
  uint8_t trailer[kPackTrailerSize];
  // The trailer is checked whatever the header and index checks found.
  if (length < uint64_t(kPackTrailerSize)) {
    faults.push_back("no trailer");
  } else if (!PackIntegrityWords(f, length - kPackTrailerSize, x, s) ||
             ReadFully(f, length - kPackTrailerSize, trailer, sizeof trailer) != sizeof trailer) {
    faults.push_back("cannot read the file to check the trailer");
  } else if (Le32(trailer) != x || Le32(trailer + 4) != s) {
    faults.push_back(Printf("trailer %08X %08X does not match the data (%08X %08X)", Le32(trailer),
                            Le32(trailer + 4), x, s));
  }
  std::fclose(f);
  return faults;
}

// ---- Writer --------------------------------------------------------------------------

CResFileWriter::~CResFileWriter() {
  Close();
}

// Records and logs the reason and returns false, so callers can write return Fail(...).
bool CResFileWriter::Fail(std::string why) {
  m_error = std::move(why);
  KV_WARN("pack writer: %s", m_error.c_str());
  return false;
}

bool CResFileWriter::Create(const char* path) {
  // Resets all state, so one writer can be reused after Finish or after a failure.
  Close();
  m_entries.clear();
  m_error.clear();
  m_path = path ? path : "";
  // The file is opened for reading too, because Finish reads it back to compute the integrity
  // words.
  m_file = path ? std::fopen(path, "w+b") : nullptr;
  if (!m_file) return Fail("cannot create " + m_path);
  // The header is zero apart from the magic; Finish fills in the count and the index offset later.
  uint8_t head[kPackHeaderSize] = {};
  std::memcpy(head, kPackMagic, sizeof kPackMagic);
  if (std::fwrite(head, 1, sizeof head, m_file) != sizeof head) {
    Close();
    return Fail("cannot write " + m_path);
  }
  // m_end is the offset of the next data byte, and after the last Append it is where the index
  // will start.
  m_end = kPackHeaderSize;
  return true;
}

bool CResFileWriter::Append(const char* name, const void* data, uint32_t size, const uint32_t stamp[2]) {
  if (!m_file) return Fail("no pack is being written");
  // Every check runs before any write, so a rejected entry changes neither the file nor m_entries.
  if (m_entries.size() >= size_t(kPackMaxEntries))
    return Fail(Printf("more than %d entries", kPackMaxEntries));
  size_t len = name ? std::strlen(name) : 0;
  if (len == 0) return Fail("empty entry name");
  if (len > size_t(kPackNameMax))
    return Fail(Printf("name \"%s\" is longer than %d bytes", Shown(name).c_str(), kPackNameMax));
  // A linear scan per Append, using the same comparison as the sort, so names equal ignoring case
  // are refused.
  for (const auto& e : m_entries)
    if (PackNameCompare(e.name, name) == 0)
      return Fail(
          Printf("name \"%s\" is already in the pack as \"%s\"", Shown(name).c_str(), Shown(e.name).c_str()));
  // Offsets are stored in 32 bits, so every data byte must lie below 4 GiB. For example, m_end =
  // 0xFFFFFF00 with size 0x200 is refused; the sum is 64-bit and cannot wrap.
  if (m_end + size > 0xFFFFFFFFull) return Fail("the pack would pass 4 GiB");
  if (size > 0 && !data) return Fail("no data for the entry");
  // After a partial write the file is closed, so every later Append or Finish fails with "no pack
  // is being written".
  if (size > 0 && std::fwrite(data, 1, size, m_file) != size) {
    Close();
    return Fail("cannot write " + m_path);
  }
  PackIndexEntry e;
  std::memcpy(e.name, name, len);
  e.offset = uint32_t(m_end);
  e.size = e.size2 = size;
  // Without a stamp the entry keeps the stamp it was constructed with.
  if (stamp) {
    e.stamp[0] = stamp[0];
    e.stamp[1] = stamp[1];
  }
  m_entries.push_back(e);
  m_end += size;
  return true;
}

bool CResFileWriter::Finish() {
  if (!m_file) return Fail("no pack is being written");
  uint8_t words[8];
  // Both words are taken before the sort; m_end is also the index offset.
  PutLe32(words, uint32_t(m_entries.size()));
  PutLe32(words + 4, uint32_t(m_end));
  // Only the index order changes; the data stays in append order, because each entry carries its
  // own offset.
  std::sort(m_entries.begin(), m_entries.end(), [](const PackIndexEntry& a, const PackIndexEntry& b) {
    return PackNameCompare(a.name, b.name) < 0;
  });
  // The extra byte at the end is the kPackIndexEnd byte.
  std::vector<uint8_t> index(sizeof kPackIndexTag + m_entries.size() * kPackEntrySize + 1);
  std::memcpy(index.data(), kPackIndexTag, sizeof kPackIndexTag);
  for (size_t i = 0; i < m_entries.size(); ++i) {
    // Numbers follow the sorted order, which PackCheck verifies against each entry's position.
    m_entries[i].number = uint16_t(i);
    PackEncodeEntry(m_entries[i], index.data() + sizeof kPackIndexTag + i * kPackEntrySize);
  }
  index.back() = kPackIndexEnd;
  // The header is patched first, then the stream seeks back to m_end to write the index. fflush
  // puts everything in the file before PackIntegrityWords reads it back through the same stream.
  bool ok = fseeko(m_file, kPackCountOffset, SEEK_SET) == 0 && std::fwrite(words, 1, 8, m_file) == 8 &&
            fseeko(m_file, off_t(m_end), SEEK_SET) == 0 &&
            std::fwrite(index.data(), 1, index.size(), m_file) == index.size() && std::fflush(m_file) == 0;
  uint32_t x, s;
  // The words cover the header with its patched count, the data, the index and the end byte, which
  // is everything before the trailer.
  ok = ok && PackIntegrityWords(m_file, m_end + index.size(), x, s);
  if (ok) {
    PutLe32(words, x);
    PutLe32(words + 4, s);
    // PackIntegrityWords left the position elsewhere, so the trailer needs an explicit seek to the
    // end.
    ok = fseeko(m_file, 0, SEEK_END) == 0 && std::fwrite(words, 1, 8, m_file) == 8;
  }
  // fclose is evaluated first, so it runs even after a failure, and a failing close also fails
  // Finish.
  ok = (std::fclose(m_file) == 0) && ok;
  m_file = nullptr;
  if (!ok) return Fail("cannot write " + m_path);
  return true;
}

void CResFileWriter::Close() {
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
}

// ---- Reader --------------------------------------------------------------------------

CResFileReader::~CResFileReader() {
  Close();
}

// Resets every field, so a failed Open leaves Count() at 0 and reads return nothing.
void CResFileReader::Close() {
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
  m_length = 0;
  m_entries.clear();
  m_pos.clear();
}

bool CResFileReader::Open(const char* path) {
  Close();
  m_file = path ? std::fopen(path, "rb") : nullptr;
  if (!m_file) return false;
  uint8_t head[kPackHeaderSize];
  uint8_t tag[sizeof kPackIndexTag];
  // Qualified with kv:: because the member FileLength() hides the free function.
  bool ok = kv::FileLength(m_file, m_length) && ReadFully(m_file, 0, head, sizeof head) == sizeof head &&
            std::memcmp(head, kPackMagic, sizeof kPackMagic) == 0;
  uint32_t count = ok ? Le32(head + kPackCountOffset) : 0;
  uint32_t indexOffset = ok ? Le32(head + kPackIndexOffsetOffset) : 0;
  // The count is outside input: the index must fit in the file before anything is allocated.
  ok = ok && uint64_t(indexOffset) + sizeof tag + uint64_t(count) * kPackEntrySize <= m_length &&
       ReadFully(m_file, indexOffset, tag, sizeof tag) == sizeof tag &&
       std::memcmp(tag, kPackIndexTag, sizeof tag) == 0;
  if (ok) {
    std::vector<uint8_t> raw(size_t(count) * kPackEntrySize);
    ok = ReadFully(m_file, uint64_t(indexOffset) + sizeof tag, raw.data(), raw.size()) == raw.size();
    if (ok) {
      m_entries.resize(count);
      for (uint32_t i = 0; i < count; ++i)
        m_entries[i] = PackDecodeEntry(raw.data() + size_t(i) * kPackEntrySize);
      // Every entry's read position starts at the beginning of its data.
      m_pos.assign(count, 0);
    }
  }
  if (!ok) {
    KV_WARN("pack %s: not a resource pack, or its index is damaged", path);
    Close();
  }
  return ok;
}

const PackIndexEntry* CResFileReader::Entry(int i) const {
  if (i < 0 || size_t(i) >= m_entries.size()) return nullptr;
  return &m_entries[size_t(i)];
}

// The binary search relies on the index being sorted by PackNameCompare, as Finish writes it; in
// an unsorted pack it can miss names that FindLinear finds.
int CResFileReader::Find(const char* name) {
  if (!name) return -1;
  size_t lo = 0, hi = m_entries.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = PackNameCompare(m_entries[mid].name, name);
    if (c == 0) {
      // Resetting the position on a hit is why Find is not const.
      m_pos[mid] = 0;
      return int(mid);
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return -1;
}

int CResFileReader::FindLinear(const char* name) const {
  if (!name) return -1;
  for (size_t i = 0; i < m_entries.size(); ++i)
    if (PackNameCompare(m_entries[i].name, name) == 0) return int(i);
  return -1;
}

size_t CResFileReader::ReadAt(uint64_t offset, void* buffer, size_t length) {
  // An offset at or past the end reads nothing. For example, m_length 100, offset 90 and length 50
  // read 10 bytes.
  if (!m_file || offset >= m_length) return 0;
  length = size_t(std::min<uint64_t>(length, m_length - offset));
  return ReadFully(m_file, offset, buffer, length);
}

size_t CResFileReader::Read(int entry, void* buffer, size_t count) {
  if (entry < 0 || entry >= kPackMaxEntries || size_t(entry) >= m_entries.size()) return 0;
  const PackIndexEntry& e = m_entries[size_t(entry)];
  int64_t& pos = m_pos[size_t(entry)];
  // The position can be past the entry's end after Seek or ReadItems, and then nothing is read.
  if (pos >= int64_t(e.size)) return 0;
  // For example, size 100, pos 40 and count 100 read 60 bytes.
  size_t n = size_t(std::min<uint64_t>(count, uint64_t(e.size) - uint64_t(pos)));
  size_t got = ReadAt(uint64_t(e.offset) + uint64_t(pos), buffer, n);
  pos += int64_t(got);
  return got;
}

size_t CResFileReader::ReadItems(int entry, void* buffer, size_t size, size_t count) {
  if (entry < 0 || size_t(entry) >= m_entries.size() || size == 0 || count == 0) return 0;
  // Refuses a size times count that would overflow size_t.
  if (count > SIZE_MAX / size) return 0;
  size_t total = size * count;
  int64_t& pos = m_pos[size_t(entry)];
  // Clipped only at the file's end, so bytes past the entry come from whatever follows it in the
  // file.
  size_t got = ReadAt(uint64_t(m_entries[size_t(entry)].offset) + uint64_t(pos), buffer, total);
  // The position moves by the amount asked for, as the game's loaders expect.
  pos = total > uint64_t(INT64_MAX - pos) ? INT64_MAX : pos + int64_t(total);
  // A partial item is not counted; 10 bytes with size 4 return 2.
  return got / size;
}

int CResFileReader::Seek(int entry, int64_t offset, int origin) {
  if (entry < 0 || size_t(entry) >= m_entries.size()) return -1;
  int64_t base;
  // Origins 0, 1 and 2 act like the start, the current position and the end of the entry; any
  // other value returns -1.
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = m_pos[size_t(entry)];
      break;
    case 2:
      base = int64_t(m_entries[size_t(entry)].size);
      break;
    default:
      return -1;
  }
  int64_t pos;
  // A negative result is refused, but a position past the entry's end is allowed.
  if (__builtin_add_overflow(base, offset, &pos) || pos < 0) return -1;
  m_pos[size_t(entry)] = pos;
  return 0;
}

}  // namespace kv
