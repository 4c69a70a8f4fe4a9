// Arbitrary bytes opened as a pack and read every way the programs read one.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "common/DataStream.h"
#include "common/Log.h"
#include "common/PackWriter.h"
#include "common/ResFile.h"

namespace {

void Quiet(const char*) {}

const std::string& PackFile() {
  static const std::string path = "/tmp/fuzz_pack." + std::to_string(getpid()) + ".dat";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv;
  static bool init = [] {
    LogSetLevel(LogLevel::Off);
    PackSetFailureHandler(Quiet);
    std::atexit([] { std::remove(PackFile().c_str()); });
    return true;
  }();
  (void)init;

  const std::string& path = PackFile();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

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
