// Arbitrary bytes loaded as an interface sprite (.slr), drawn encoded and decoded.
#include <algorithm>

#include "tests/fuzz/FuzzSprite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::fuzz::Quiet();
  kv::CMemorySource src(data, size);
  kv::CSlrSprite s;
  s.LoadFrom(src);
  kv::fuzz::Tables& t = kv::fuzz::T();
  s.SetRemapTable(t.remap);
  const int at[][2] = {{0, 0}, {-20, -20}, {790, 470}, {-std::min(s.GetWidth(), 1 << 20), 5}};
  for (int pass = 0; pass < 2; ++pass) {
    for (int f = -1; f <= s.GetFrameCount(); ++f) {
      for (const auto& p : at) {
        s.Draw(f, p[0], p[1], t.screen.data(), f & 1);
        s.DrawTranslucent(f, p[0], p[1], t.screen.data(), t.trans.data());
        s.HitTest(f, p[0], p[1]);
      }
    }
    s.ResetRects();
    // Decoding allocates width x height per frame; keep the fuzzer within memory.
    if (int64_t(s.GetWidth()) * s.GetHeight() * s.GetFrameCount() > (int64_t(1) << 26)) break;
    s.Decode();
  }
  return 0;
}
