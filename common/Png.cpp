/*
 * Writes 8-bit indexed or RGBA pictures as PNG through libpng's low-level writer, and reads any
 * PNG back as packed RGBA through libpng's simplified reader. Both writers turn their pixel layout
 * into an array of row pointers and pass it to one shared routine, which sets the header, the
 * optional palette and transparency, and writes the rows.
 */
#include "common/Png.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace kv {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

bool WriteRows(const std::string& path, int width, int height, int colorType, int bitDepth,
               const uint8_t (*palette)[256 * 3], int transparent, const uint8_t* const* rows) {
  FilePtr f(std::fopen(path.c_str(), "wb"));
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here. This branch frees the write structures and returns
  // false, and FilePtr still closes the file.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth,
               colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (palette) {
    png_color pal[256];
    for (int i = 0; i < 256; ++i) {
      pal[i].red = (*palette)[i * 3];
      pal[i].green = (*palette)[i * 3 + 1];
      pal[i].blue = (*palette)[i * 3 + 2];
    }
    png_set_PLTE(png, info, pal, 256);
    // Only the entries up to the transparent index get tRNS values, and PNG treats the palette
    // entries after them as opaque. With index 3 the table is 255, 255, 255, 0 and its count is 4.
    if (transparent >= 0 && transparent < 256) {
      png_byte trans[256];
      for (int i = 0; i < 256; ++i) trans[i] = i == transparent ? 0 : 255;
      png_set_tRNS(png, info, trans, transparent + 1, nullptr);
    }
  }
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(rows[y]));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // The result only says whether the buffered data reached the stream. FilePtr closes the file
  // after that.
  return std::fflush(f.get()) == 0;
}

}  // namespace

bool PngWriteIndexed(const std::string& path, const uint8_t* pixels, int width, int height, int pitch,
                     const uint8_t (&paletteRgb)[256 * 3], int transparentIndex) {
  if (width <= 0 || height <= 0) return false;
  std::vector<const uint8_t*> rows(static_cast<size_t>(height));
  // Rows are pitch bytes apart, so padded buffers work. With width 300 and pitch 320, row 2 starts
  // at byte 640.
  for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = pixels + static_cast<ptrdiff_t>(y) * pitch;
  return WriteRows(path, width, height, PNG_COLOR_TYPE_PALETTE, 8, &paletteRgb, transparentIndex, rows.data());
}

bool PngWriteRgba(const std::string& path, const uint8_t* rgba, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  std::vector<const uint8_t*> rows(static_cast<size_t>(height));
  // Rows are packed. A width of 10 gives 40 bytes per row.
  for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = rgba + static_cast<ptrdiff_t>(y) * width * 4;
  return WriteRows(path, width, height, PNG_COLOR_TYPE_RGBA, 8, nullptr, -1, rows.data());
}

bool PngReadRgba(const std::string& path, std::vector<uint8_t>* rgba, int* width, int* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Setting the format after the header has been read asks libpng to convert whatever the file
  // holds. PNG_IMAGE_SIZE is then width * height * 4, and a row stride of 0 means packed rows.
  image.format = PNG_FORMAT_RGBA;
  rgba->assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return true;
}

}  // namespace kv
