// Arbitrary bytes loaded as a .tle file, with and without its header check, and drawn.
#include "tests/fuzz/FuzzSprite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::fuzz::Quiet();
  kv::CMemorySource src(data, size);
  kv::CTileSet set;
  set.LoadFile(src);  // a failed load keeps the frames it read, and those are drawn too
  kv::fuzz::DrawSet(set);
  kv::CMemorySource checked(data, size);
  kv::CTileSet again;
  again.LoadChecked(checked);
  return 0;
}
