// Arbitrary bytes loaded as a .spr file (CGroupSet::LoadFile) and drawn.
#include "tests/fuzz/FuzzSprite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::fuzz::Quiet();
  kv::CMemorySource src(data, size);
  kv::CGroupSet set;
  set.LoadFile(src);  // a failed load keeps the frames it read, and those are drawn too
  kv::fuzz::DrawSet(set);
  return 0;
}
