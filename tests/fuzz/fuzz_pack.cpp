// Arbitrary bytes opened as a pack and read every way the programs read one.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/DataStream.h"
#include "common/Log.h"
#include "common/PackWriter.h"
#include "common/ResFile.h"

namespace {

void Quiet(const char*) {}

// An unlinked scratch file reached through /proc, so no run leaves anything behind.
int g_fd = -1;
std::string g_path;

bool OpenScratch() {
  char name[] = "/tmp/fuzz_pack.XXXXXX";
  g_fd = mkstemp(name);
  if (g_fd < 0) return false;
  unlink(name);
  g_path = "/proc/self/fd/" + std::to_string(g_fd);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv;
  static bool init = [] {
    LogSetLevel(LogLevel::Off);
    PackSetFailureHandler(Quiet);
    return OpenScratch();
  }();

  if (!init) return 0;
  const std::string& path = g_path;
  if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data, size, 0) != ssize_t(size)) return 0;

  VerifyResourcePack(path.c_str());
  PackCheck(path.c_str());

  PackSetPath(path.c_str());
  if (PackOpen() == 0) {
    std::vector<uint8_t> buf(4096);
    for (int i = 0; i < PackCount() && i < 64; ++i) {
      const PackIndexEntry* e = PackEntry(i);
      try {
        CResFile rf(e->name);
        rf.Read(buf.data(), buf.size());
        rf.Seek(-4, 2);
        rf.Read(buf.data(), 8);
        rf.Seek(int64_t(1) << 40, 1);
        rf.Read(buf.data(), 8);
      } catch (const CRFileException&) {
        // An unsorted index can hide an entry from the binary search.
      }
      CPackStream s(e->name);
      for (int k = 0; k < 64 && !s.Overrun(); ++k) {
        s.GetByte();
        s.GetWord();
      }
      s.GetBytes(buf.data(), buf.size());
    }
  }
  PackClose();

  CResFileReader r;
  if (r.Open(path.c_str())) {
    std::vector<uint8_t> buf(4096);
    for (int i = 0; i < r.Count() && i < 64; ++i) {
      r.Find(r.Entry(i)->name);
      r.Read(i, buf.data(), buf.size());
    }
  }
  CMemoryStream m(data, size);
  while (!m.Overrun()) m.GetWord();
  return 0;
}
