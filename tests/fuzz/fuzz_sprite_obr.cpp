// Arbitrary bytes loaded as an object file (.obr) and its sprite sets drawn.
#include "tests/fuzz/FuzzSprite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::fuzz::Quiet();
  kv::CMemorySource src(data, size);
  kv::CObrFile obr;
  obr.Load(src);
  for (const auto& s : obr.sets) kv::fuzz::DrawSet(*s);
  obr.FindSet("eric");
  return 0;
}
