/*
 * Produces font file images and edits 16-row, 1-bit glyphs. WriteLatinFont dumps the glyph array
 * as it is. WriteHangulFont writes the initial, vowel and final blocks in that order from a copy
 * in which the first glyph of each set is cleared. A glyph row is bytesPerRow bytes with the
 * leftmost pixel in the top bit, and coordinates out of range are ignored or read as off.
 * WriteFontFile writes the bytes and reports a failure together with the path.
 */
#include "client/gfx/FontWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kv {

std::vector<uint8_t> WriteLatinFont(const CLatinFont& font) {
  const auto* p = &font.glyph[0][0];
  return std::vector<uint8_t>(p, p + sizeof font.glyph);
}

std::vector<uint8_t> WriteHangulFont(const CHangulFont& font) {
  CHangulFont f = font;
  // set[0] is the first glyph of each set; it is zeroed only in the copy, so the caller's font is
  // left unchanged.
  for (auto& set : f.initial) std::memset(set[0], 0, CHangulFont::kGlyphBytes);
  for (auto& set : f.vowel) std::memset(set[0], 0, CHangulFont::kGlyphBytes);
  for (auto& set : f.final_) std::memset(set[0], 0, CHangulFont::kGlyphBytes);
  std::vector<uint8_t> out;
  out.reserve(CHangulFont::kFileSize);
  const auto append = [&out](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  append(f.initial, CHangulFont::kInitialBlock);
  append(f.vowel, CHangulFont::kVowelBlock);
  append(f.final_, CHangulFont::kFinalBlock);
  return out;
}

void SetGlyphPixel(uint8_t* glyph, int bytesPerRow, int x, int y, bool on) {
  // Rows are fixed at 16 and the width is bytesPerRow times 8. Example: x = 10 with 2 bytes a row
  // sets bit 0x20 of byte y*2+1.
  if (x < 0 || y < 0 || y >= 16 || x >= bytesPerRow * 8) return;
  uint8_t& b = glyph[y * bytesPerRow + x / 8];
  const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
  b = on ? (b | bit) : (b & ~bit);
}

bool GlyphPixel(const uint8_t* glyph, int bytesPerRow, int x, int y) {
  if (x < 0 || y < 0 || y >= 16 || x >= bytesPerRow * 8) return false;
  return glyph[y * bytesPerRow + x / 8] & (0x80 >> (x % 8));
}

void GlyphFromCoverage(uint8_t* glyph, int bytesPerRow, const uint8_t* pixels, int width, int height,
                       int pitch, uint8_t threshold) {
  // Cleared first so that pixels outside the covered area stay off; the picture is cropped to 16
  // rows and the glyph's width.
  std::memset(glyph, 0, static_cast<size_t>(bytesPerRow) * 16);
  for (int y = 0; y < height && y < 16; ++y)
    for (int x = 0; x < width && x < bytesPerRow * 8; ++x)
      if (pixels[y * pitch + x] >= threshold) SetGlyphPixel(glyph, bytesPerRow, x, y, true);
}

bool WriteFontFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose is called even when fwrite fell short, so the file is always closed.
  ok = std::fclose(f) == 0 && ok;
  if (!ok && error) *error = path + ": write failed";
  return ok;
}

}  // namespace kv
