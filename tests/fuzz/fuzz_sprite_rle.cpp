// Arbitrary bytes as an encoded picture: whatever passes the load-time check must be
// safe for every blitter at every position.
#include "client/gfx/SpriteWriter.h"
#include "tests/fuzz/FuzzSprite.h"

// Only positions, pixel size and the picture come from the input; the target is always the shared
// 800 x 600 screen with a full clip.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::fuzz::Quiet();
  if (size < 3) return 0;
  // Bit 0 of the first byte picks one or two bytes per pixel, which also picks the blitter family
  // below.
  const int pixelBytes = (data[0] & 1) + 1;
  // Signed bytes times 8 and 6 reach -1024..1016 and -768..762, so pictures land beyond every edge
  // of the clip as well as inside it.
  const int x = int(int8_t(data[1])) * 8, y = int(int8_t(data[2])) * 6;
  std::vector<uint8_t> pic(data + 3, data + size);  // exactly sized, so ASan sees any overrun
  // A picture the load-time check refuses is never drawn.
  if (kv::RleValidate(pic.data(), pic.size(), pixelBytes) != 0) return 0;
  kv::fuzz::Tables& t = kv::fuzz::T();
  const kv::SRleTarget target{t.screen.data(), 800, kv::SClipRect{0, 0, 800, 600}};
  if (pixelBytes == 1) {
    kv::BlitRle(target, x, y, pic.data());
    kv::BlitRleRemap(target, x, y, pic.data(), t.remap);
    kv::BlitRleTranslucent(target, x, y, pic.data(), t.trans.data());
    kv::BlitRleChecker(target, x, y, pic.data(), x);
    kv::BlitRleSparse(target, x, y, pic.data(), y);
    std::vector<uint8_t> px;
    int w, h;
    // The product is taken in 64 bits so it cannot overflow, and decoding is skipped past 16M
    // pixels to bound memory.
    if (int64_t(kv::RleWidth(pic.data())) * kv::RleHeight(pic.data()) <= (1 << 24))
      kv::DecodeRle(pic.data(), pic.size(), &px, &w, &h);
  } else {
    kv::BlitRleAlpha(target, x, y, pic.data(), t.trans.data());
    kv::BlitRle2(target, x, y, pic.data());
    kv::BlitRle2Remap(target, x, y, pic.data(), t.remap);
    kv::BlitRle2Translucent(target, x, y, pic.data(), t.trans.data());
    kv::BlitRle2Checker(target, x, y, pic.data(), x);
    kv::BlitRle2Sparse(target, x, y, pic.data(), y);
  }
  return 0;
}
