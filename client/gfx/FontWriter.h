// Writing the two font files (data\Seng.fnt, data\Shan.fnt) for the content build and
// for test fixtures. The loaders in TextFont.h read the output back unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/gfx/TextFont.h"

namespace kv {

// 4,096 bytes: the 256 glyphs in code order.
std::vector<uint8_t> WriteLatinFont(const CLatinFont& font);
// 11,520 bytes: initial, vowel and final blocks. Glyph 0 of every set is written empty
// whatever it holds, since composition uses it for a missing part.
std::vector<uint8_t> WriteHangulFont(const CHangulFont& font);

// One pixel of a glyph of BYTESPERROW bytes a row (1 for Latin, 2 for Hangul parts),
// 16 rows; bit 7 of each byte is the leftmost pixel. Outside the glyph: ignored / false.
void SetGlyphPixel(uint8_t* glyph, int bytesPerRow, int x, int y, bool on);
bool GlyphPixel(const uint8_t* glyph, int bytesPerRow, int x, int y);

// Sets a glyph from an 8-bit coverage picture (as a rasteriser draws it): pixels of at
// least THRESHOLD are on. The picture is placed at the glyph's top left and cut to it.
void GlyphFromCoverage(uint8_t* glyph, int bytesPerRow, const uint8_t* pixels, int width, int height,
                       int pitch, uint8_t threshold = 128);

// Writes BYTES to PATH; false with a message in *error when it cannot.
bool WriteFontFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error = nullptr);

}  // namespace kv
