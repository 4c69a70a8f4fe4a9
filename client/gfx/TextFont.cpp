/*
 * Builds 16 x 16 Hangul glyphs from part glyphs and loads both bitmap font files. HangulParts
 * splits a johab code into three 5-bit fields and maps each to a glyph index. It then picks each
 * part's variant set from the other parts, and ComposeHangul ORs the three chosen 32-byte parts
 * together. The loaders copy file bytes block by block in the struct's order and report whether
 * the full size was present.
 */
#include "client/gfx/TextFont.h"

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

// Part index tables: field code (5 bits) to glyph index.
constexpr uint8_t kInitialIndex[32] = {0,  0,  1,  2,  3,  4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                       15, 16, 17, 18, 19, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0};
// Field codes that name no vowel map to 0, the empty part, so every 5-bit value has an index.
constexpr uint8_t kVowelIndex[32] = {0, 0, 0,  1,  2,  3,  4,  5,  0, 0, 6,  7,  8,  9,  10, 11,
                                     0, 0, 12, 13, 14, 15, 16, 17, 0, 0, 18, 19, 20, 21, 0,  0};
constexpr uint8_t kFinalIndex[32] = {0,  0,  1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                     15, 16, 0, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 0,  0};

// Set selection: [has final][vowel glyph] for initials, [has final][initial glyph] for
// vowels, [vowel glyph] for finals.
constexpr uint8_t kInitialSet[2][22] = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 3, 3, 1, 2, 4, 4, 4, 2, 1, 3, 0},
                                        {1, 5, 5, 5, 5, 5, 5, 5, 5, 6, 7, 7, 7, 6, 6, 7, 7, 7, 6, 6, 7, 5}};
constexpr uint8_t kVowelSet[2][20] = {{0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1},
                                      {2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 3, 3, 3}};
constexpr uint8_t kFinalSet[22] = {0, 0, 2, 0, 2, 1, 2, 1, 2, 3, 0, 2, 1, 3, 3, 1, 2, 1, 3, 3, 1, 1};

// Copies at most blockSize bytes from the front of the remaining input and advances data and size
// past them, so successive calls read successive blocks. It returns the count copied, which is 0
// once the input is used up.
size_t CopyBlock(void* dst, size_t blockSize, const uint8_t*& data, size_t& size) {
  size_t n = std::min(blockSize, size);
  if (n) std::memcpy(dst, data, n);
  data += n;
  size -= n;
  return n;
}

}  // namespace

// The initial field is bits 10 to 14, the vowel bits 5 to 9 and the final bits 0 to 4; bit 15 is
// not read.
CHangulParts HangulParts(uint16_t code) {
  CHangulParts p;
  p.initial = kInitialIndex[(code >> 10) & 31];
  p.vowel = kVowelIndex[(code >> 5) & 31];
  p.final_ = kFinalIndex[code & 31];
  // A present final selects the second row of the initial and vowel set tables.
  const int hasFinal = p.final_ != 0;
  p.initialSet = kInitialSet[hasFinal][p.vowel];
  p.vowelSet = kVowelSet[hasFinal][p.initial];
  p.finalSet = kFinalSet[p.vowel];
  return p;
}

void ComposeHangul(const CHangulFont& font, uint16_t code, uint8_t out[32]) {
  const CHangulParts p = HangulParts(code);
  const uint8_t* a = font.initial[p.initialSet][p.initial];
  const uint8_t* b = font.vowel[p.vowelSet][p.vowel];
  const uint8_t* c = font.final_[p.finalSet][p.final_];
  for (int k = 0; k < 32; ++k) out[k] = a[k] | b[k] | c[k];
}

int LoadLatinFont(CLatinFont* font, const uint8_t* data, size_t size) {
  // Succeeds only when all 4,096 glyph bytes were present; bytes beyond that are ignored.
  return CopyBlock(font->glyph, sizeof font->glyph, data, size) == sizeof font->glyph ? 0 : -1;
}

int LoadHangulFont(CHangulFont* font, const uint8_t* data, size_t size) {
  size_t n = CopyBlock(font->initial, CHangulFont::kInitialBlock, data, size);
  n += CopyBlock(font->vowel, CHangulFont::kVowelBlock, data, size);
  n += CopyBlock(font->final_, CHangulFont::kFinalBlock, data, size);
  // The copied total must reach 11,520 bytes; a longer input still succeeds, and its excess is
  // ignored.
  return n == CHangulFont::kFileSize ? 0 : -1;
}

}  // namespace kv
