// The two bitmap fonts: the 8 x 16 Latin font (data\Seng.fnt) and the 16 x 16 Hangul
// font composed from initial, vowel and final part glyphs (data\Shan.fnt).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

// 256 glyphs of 16 rows, one byte a row, bit 7 the leftmost pixel.
struct CLatinFont {
  static constexpr size_t kFileSize = 4096;
  uint8_t glyph[256][16] = {};
};

// Part glyphs of 16 rows x 2 bytes (left byte first, bit 7 leftmost); glyph 0 of every
// set is the empty fill part. The file is the three blocks in this order.
struct CHangulFont {
  static constexpr int kInitialSets = 8, kInitialGlyphs = 20;
  static constexpr int kVowelSets = 4, kVowelGlyphs = 22;
  static constexpr int kFinalSets = 4, kFinalGlyphs = 28;
  static constexpr size_t kGlyphBytes = 32;
  static constexpr size_t kInitialBlock = kInitialSets * kInitialGlyphs * kGlyphBytes;  // 5,120
  static constexpr size_t kVowelBlock = kVowelSets * kVowelGlyphs * kGlyphBytes;        // 2,816
  static constexpr size_t kFinalBlock = kFinalSets * kFinalGlyphs * kGlyphBytes;        // 3,584
  static constexpr size_t kFileSize = kInitialBlock + kVowelBlock + kFinalBlock;        // 11,520

  uint8_t initial[kInitialSets][kInitialGlyphs][kGlyphBytes] = {};
  uint8_t vowel[kVowelSets][kVowelGlyphs][kGlyphBytes] = {};
  uint8_t final_[kFinalSets][kFinalGlyphs][kGlyphBytes] = {};
};

// Which part glyphs make up a johab code.
struct CHangulParts {
  int initial, vowel, final_;          // glyph indices
  int initialSet, vowelSet, finalSet;  // variant sets
};

// Glyph indices and variant sets of johab CODE by the part index and set selection
// tables. Any 16-bit value gives indices inside the font.
CHangulParts HangulParts(uint16_t code);
// The 32-byte glyph of CODE: the three parts OR-ed together.
void ComposeHangul(const CHangulFont& font, uint16_t code, uint8_t out[32]);

// Copy the file bytes into the font, block by block; a short file fills what it has and
// leaves the rest as it was. 0 when the data was complete, -1 otherwise.
int LoadLatinFont(CLatinFont* font, const uint8_t* data, size_t size);
int LoadHangulFont(CHangulFont* font, const uint8_t* data, size_t size);

}  // namespace kv
