// Arbitrary bytes as a text from the server or a script, drawn at arbitrary places with
// arbitrary colours and clip: nothing is read past the text's NUL and nothing written
// outside the target.
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/gfx/TextSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  static kv::CTextSystem* ts = [] {
    auto* t = new kv::CTextSystem;
    // Glyphs with every bit set show every write.
    std::memset(&t->HangulFont(), 0xFF, sizeof t->HangulFont());
    std::memset(&t->LatinFont(), 0xFF, sizeof t->LatinFont());
    return t;
  }();
  auto i16 = [&](int k) { return int(int16_t(data[k] | data[k + 1] << 8)); };
  const int x = i16(0), y = i16(2);
  const int width = 1 + data[4] % 64, height = 1 + data[5] % 48;
  const int clipL = data[6] % 70 - 3, clipT = data[7] % 50 - 3;
  const int clipR = data[8] % 70 - 3, clipB = data[9] % 50 - 3;
  const uint8_t flags = data[10], colour = data[11];
  data += 12;
  size -= 12;

  constexpr int kGuard = 64;
  std::vector<uint8_t> buf(kGuard + size_t(width) * height + kGuard, 0xA5);
  ts->SetTarget(buf.data() + kGuard, width, height);
  if (flags & 1) ts->SetClip(clipL, clipT, clipR, clipB);
  ts->SetShadow(flags & 2);
  ts->SetColour(colour, flags & 4 ? 255 : flags >> 3);

  // The text exactly as long as the input: ASan sees any read past its NUL.
  std::vector<char> text(data, data + size);
  text.push_back(0);
  ts->DrawText(x, y, text.data(), flags & 0x80 ? 1 : 0);
  int w, h;
  kv::CTextSystem::MeasureText(text.data(), &w, &h);
  if (w < 0 || h < 16) __builtin_trap();

  for (int k = 0; k < kGuard; ++k)
    if (buf[k] != 0xA5 || buf[kGuard + size_t(width) * height + k] != 0xA5) __builtin_trap();
  return 0;
}
