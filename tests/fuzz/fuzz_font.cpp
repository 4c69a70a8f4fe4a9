// Arbitrary bytes as the two font files, then drawn: every part index and set that a
// text can select must stay inside the fonts, and nothing is written outside the target.
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/gfx/TextFont.h"
#include "client/gfx/TextSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes say where the Hangul file ends and the Latin file begins.
  size_t split = (size_t(data[0]) << 8 | data[1]) * 64;
  data += 2;
  size -= 2;
  if (split > size) split = size;

  static kv::CTextSystem ts;
  ts.HangulFont() = kv::CHangulFont{};
  ts.LatinFont() = kv::CLatinFont{};
  int rc = ts.LoadFontsFromMemory(data, split, data + split, size - split);
  bool complete = split >= kv::CHangulFont::kFileSize && size - split >= kv::CLatinFont::kFileSize;
  if ((rc == 0) != complete) __builtin_trap();

  constexpr int kW = 40, kH = 24, kGuard = 64;
  std::vector<uint8_t> buf(kGuard + kW * kH + kGuard, 0xA5);
  ts.SetTarget(buf.data() + kGuard, kW, kH);
  ts.SetShadow(true);
  ts.SetColour(15, 0);
  // Every combination of part codes, a few at a time, over the edges.
  char text[7] = {};
  for (unsigned code = 0x8000; code <= 0xFFFF; code += 0x0123) {
    text[0] = char(code >> 8);
    text[1] = char(code & 0xFF);
    text[2] = 'A';
    text[3] = char(0xB0);
    text[4] = char(0xA1 + (code % 94));
    ts.DrawText(int(code % 50) - 10, int(code % 30) - 8, text, int(code & 1));
  }
  for (int k = 0; k < kGuard; ++k)
    if (buf[k] != 0xA5 || buf[kGuard + kW * kH + k] != 0xA5) __builtin_trap();
  return 0;
}
