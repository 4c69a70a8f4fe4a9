/*
 * Decodes and encodes the pack's 48-byte index entries, orders names without regard to case, and
 * keeps one process-wide pack reader behind free functions. Every pack function works on the
 * lazily built PackState, whose `tried` flag makes the first-use open call the failure handler
 * only once until PackClose or PackSetPath re-arms it. CResFile holds only an entry number, so its
 * reads and seeks go through the shared reader and the read position belongs to the entry, not to
 * the handle. PackExtract copies one entry into the current directory through a temporary file.
 */
#include "common/ResFile.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/ByteReader.h"
#include "common/Log.h"
#include "common/PackWriter.h"

namespace kv {

// ---- Layout --------------------------------------------------------------------------

PackIndexEntry PackDecodeEntry(const uint8_t* src, bool* nameTerminated) {
  PackIndexEntry e;
  e.marker = src[0];
  std::memcpy(e.name, src + 1, sizeof e.name);
  // This is checked before the next line forces the terminator, so it reports on the 21 stored
  // name bytes as they were.
  if (nameTerminated) *nameTerminated = std::memchr(e.name, 0, sizeof e.name) != nullptr;
  e.name[kPackNameMax] = 0;
  // Bytes 22 and 23 form the little-endian number; for example 0x34 then 0x12 gives 0x1234.
  e.number = uint16_t(src[22] | src[23] << 8);
  e.offset = Le32(src + 24);
  e.size = Le32(src + 28);
  e.size2 = Le32(src + 32);
  e.position = Le32(src + 36);
  e.stamp[0] = Le32(src + 40);
  e.stamp[1] = Le32(src + 44);
  return e;
}

void PackEncodeEntry(const PackIndexEntry& e, uint8_t* dst) {
  // Zeroing first pads a short name with NULs and leaves byte 21 and the gap at byte 22's left as
  // 0.
  std::memset(dst, 0, kPackEntrySize);
  dst[0] = e.marker;
  // strnlen caps the copy at 20 bytes, so byte 21 always stays the NUL written by the memset.
  std::memcpy(dst + 1, e.name, strnlen(e.name, kPackNameMax));
  dst[22] = uint8_t(e.number);
  dst[23] = uint8_t(e.number >> 8);
  PutLe32(dst + 24, e.offset);
  PutLe32(dst + 28, e.size);
  PutLe32(dst + 32, e.size2);
  PutLe32(dst + 36, e.position);
  PutLe32(dst + 40, e.stamp[0]);
  PutLe32(dst + 44, e.stamp[1]);
}

int PackNameCompare(const char* a, const char* b) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* q = reinterpret_cast<const uint8_t*>(b);
  for (;; ++p, ++q) {
    // Only ASCII A to Z fold, and other bytes compare as unsigned values; "Seng.fnt" against
    // "seng.FNT" gives 0, and "a" against "B" gives 'a' - 'b' = -1.
    int c = (*p >= 'A' && *p <= 'Z') ? *p + 32 : *p;
    int d = (*q >= 'A' && *q <= 'Z') ? *q + 32 : *q;
    if (c != d) return c - d;
    // A NUL in both strings at once means equal; if only one ended, the test above already
    // returned.
    if (c == 0) return 0;
  }
}

const char* PackBaseName(const char* path) {
  if (!path) return "";
  // Only a backslash separates directories, so a forward slash stays part of the base name.
  const char* slash = std::strrchr(path, '\\');
  return slash ? slash + 1 : path;
}

// ---- The client's pack ---------------------------------------------------------------

namespace {

void DefaultFailure(const char* message) {
  std::fprintf(stderr, "%s\n", message);
}
void DefaultReport(const char* text, unsigned) {
  std::fprintf(stderr, "%s\n", text);
}

struct PackState {
  std::string path = kPackDefaultPath;
  CResFileReader reader;
  bool tried = false;  // the first-use open ran (and may have failed)
  void (*failure)(const char*) = DefaultFailure;
  void (*report)(const char*, unsigned) = DefaultReport;
};

PackState& State() {
  // A function-local static, so the state is built at first use.
  static PackState s;
  return s;
}

}  // namespace

void PackSetPath(const char* path) {
  PackClose();
  // PackClose runs first so the old file is released and `tried` is cleared before the path
  // changes.
  State().path = (path && *path) ? path : kPackDefaultPath;
}

const char* PackPath() {
  return State().path.c_str();
}

void PackSetFailureHandler(void (*handler)(const char* message)) {
  State().failure = handler ? handler : DefaultFailure;
}

int PackOpen() {
  PackState& s = State();
  // An open pack is never reopened here, so a new path needs PackSetPath.
  if (s.reader.IsOpen()) return 0;
  return s.reader.Open(s.path.c_str()) ? 0 : -1;
}

bool PackEnsureOpen() {
  PackState& s = State();
  if (s.reader.IsOpen()) return true;
  // After one failed first-use attempt, later calls return false without retrying or calling the
  // handler again.
  if (s.tried) return false;
  s.tried = true;
  if (PackOpen() == 0) return true;
  KV_ERROR("pack %s cannot be opened", s.path.c_str());
  s.failure("Data file not found!");
  return false;
}

void PackClose() {
  State().reader.Close();
  State().tried = false;
}

bool PackIsOpen() {
  return State().reader.IsOpen();
}
int PackCount() {
  return State().reader.Count();
}

int PackFind(const char* path) {
  const char* name = PackBaseName(path);
  // A longer name cannot match any stored name, so it is refused without a search.
  if (std::strlen(name) > size_t(kPackNameMax)) return -1;  // no stored name is longer
  return State().reader.Find(name);
}

size_t PackRead(void* buffer, size_t size, size_t count, int entry) {
  return State().reader.ReadItems(entry, buffer, size, count);
}

int PackSeek(int entry, int64_t offset, int origin) {
  return State().reader.Seek(entry, offset, origin);
}

uint32_t PackSize(int entry) {
  const PackIndexEntry* e = State().reader.Entry(entry);
  return e ? e->size : 0;
}

const PackIndexEntry* PackEntry(int entry) {
  return State().reader.Entry(entry);
}

int PackExtract(const char* path) {
  const char* name = PackBaseName(path);
  // The name comes from the pack or its caller: it may only ever name a file here.
  if (!*name || !std::strcmp(name, ".") || !std::strcmp(name, "..") || std::strchr(name, '/')) {
    KV_WARN("pack: refusing to extract to \"%s\"", name);
    return 0;
  }
  if (!PackEnsureOpen()) return 0;
  CResFileReader& r = State().reader;
  int i = r.FindLinear(name);
  if (i < 0) return 0;
  const PackIndexEntry& e = *r.Entry(i);
  // The sum is taken in 64 bits so it cannot wrap: offset 0xFFFFFFF0 with size 0x20 gives
  // 0x100000010, which is past any file the check accepts.
  if (uint64_t(e.offset) + e.size > r.FileLength()) {
    KV_WARN("pack: entry %s lies outside the file", e.name);
    return 0;
  }
  // With nothrow a failed allocation yields null instead of throwing; a zero-size entry allocates
  // 1 byte so it still produces an empty file.
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[e.size ? e.size : 1]);
  if (!data) return 0;
  // A short read returns here, before any file is created.
  if (r.ReadAt(e.offset, data.get(), e.size) != e.size) return 0;
  // A half-written file must not replace a good one.
  std::string tmp = std::string(name) + ".part";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    KV_WARN("pack: cannot write %s", tmp.c_str());
    return 0;
  }
  bool ok = std::fwrite(data.get(), 1, e.size, f) == e.size;
  // fclose runs even when the write failed so the handle is released, and its own failure also
  // counts because buffered data may be lost there.
  ok = (std::fclose(f) == 0) && ok;
  // The target name is only touched after a complete write; on any failure the .part file is
  // removed.
  if (ok && std::rename(tmp.c_str(), name) == 0) return 1;
  KV_WARN("pack: cannot write %s", name);
  std::remove(tmp.c_str());
  return 0;
}

// ---- Resource files ------------------------------------------------------------------

const char* CRFileException::ErrorText() const {
  return m_cause == fileNotFound ? "화일을 열수가 없습니다." : "에러.";
}

int CRFileException::ReportError(unsigned style) const {
  // Goes through State(), so the handler set with SetReportHandler receives the text.
  State().report(ErrorText(), style);
  return 0;
}

void CRFileException::SetReportHandler(void (*handler)(const char* text, unsigned style)) {
  State().report = handler ? handler : DefaultReport;
}

CResFile::CResFile() {
  // Only triggers the first-use open; a missing pack is reported through the failure handler, not
  // by an exception.
  PackEnsureOpen();
}

CResFile::CResFile(const char* path, unsigned mode) {
  PackEnsureOpen();
  if (!Open(path, mode)) throw CRFileException(CRFileException::fileNotFound);
}

CResFile::~CResFile() {
  Close();
}

bool CResFile::Open(const char* path, unsigned mode) {
  // An already open file keeps its old entry even when PATH differs; Close it first to switch.
  if (m_open) return true;
  if (!path || !(mode & modeRead)) return false;
  // Up to the first backslash here; PackFind strips the rest of the directories.
  const char* slash = std::strchr(path, '\\');
  // For example "data\Seng.fnt" gives "Seng.fnt", and "a\b\c" gives "b\c", which PackFind cuts to
  // "c".
  int entry = PackFind(slash ? slash + 1 : path);
  if (entry < 0) return false;
  m_entry = entry;
  m_open = true;
  return true;
}

size_t CResFile::Read(void* buffer, size_t count) {
  // Items of one byte make the returned item count a byte count.
  return m_open ? PackRead(buffer, 1, count, m_entry) : 0;
}

int CResFile::Seek(int64_t offset, int origin) {
  return m_open ? PackSeek(m_entry, offset, origin) : -1;
}

uint32_t CResFile::GetLength() const {
  return m_open ? PackSize(m_entry) : 0;
}

void CResFile::Close() {
  // The pack stays open and the entry's shared read position is left as it was.
  m_open = false;
  m_entry = -1;
}

}  // namespace kv
