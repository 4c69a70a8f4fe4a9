// PNG files for the tools, the headless client's frame dumps and golden images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// An 8-bit picture with its palette (256 x red, green, blue; index KEY, when given
// and >= 0, is written transparent).
bool PngWriteIndexed(const std::string& path, const uint8_t* pixels, int width, int height, int pitch,
                     const uint8_t (&paletteRgb)[256 * 3], int transparentIndex = -1);

// 32-bit red, green, blue, alpha pixels.
bool PngWriteRgba(const std::string& path, const uint8_t* rgba, int width, int height);

// Reads any PNG as 8-bit RGBA (for golden-image comparisons). False on any error.
bool PngReadRgba(const std::string& path, std::vector<uint8_t>* rgba, int* width, int* height);

}  // namespace kv
