// The stage map file: the background part (size, tile-set names, cell grids) that the
// background layer reads, followed by the object part (title, text, map objects) that
// the object layer reads. Little-endian throughout.
//
//   background: 20-byte header ("BGL"), u32 width, u32 height (cells, 1..512),
//     256 tile-set names of 32 bytes, then four planes of height rows of width cells:
//     flags (u8), tile-set index (u8), tile frame (u16), owner offset (u8)
//   objects:    20-byte header ("OJL"), title (32), text, u32 count, objects:
//     u32 type; type 1: sprite name (32), u32 x, u32 y, instance name (32),
//       u32 data length (0..255), data, text; type 3: name (32), u32 x, u32 y,
//       u32, u32, text; other types: nothing more
//   text: length byte, or 255 followed by a u16 length; then the bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ByteReader.h"

namespace kv {

constexpr int kMapMaxSide = 512;
constexpr int kMapTileSetSlots = 256;
constexpr int kMapNameSize = 32;
constexpr int kMapHeaderSize = 20;
constexpr uint32_t kMapObjectDataMax = 255;

// Cell flags.
constexpr uint8_t kCellTile = 0x01;     // the cell has a tile
constexpr uint8_t kCellBlocked = 0x02;  // nothing may walk or be dropped there
constexpr uint8_t kCellDrawn = 0x10;    // set by the loader from kCellTile

struct SMapBackground {
  int width = 0, height = 0;
  std::string tileSets[kMapTileSetSlots];  // empty: unused slot
  // width x height each, cell (x, y) at y * width + x.
  std::vector<uint8_t> flags, tileSet, owner;
  std::vector<uint16_t> tileFrame;

  void Resize(int w, int h);
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  size_t At(int x, int y) const { return size_t(y) * size_t(width) + size_t(x); }
  bool Blocked(int x, int y) const { return Inside(x, y) && (flags[At(x, y)] & kCellBlocked); }
  // Owner offset: distance to the anchor cell, x in the high 4 bits, y in the low.
  static uint8_t OwnerOffset(int dx, int dy) { return uint8_t((dx & 15) << 4 | (dy & 15)); }
};

enum EMapObjectType { kMapObject = 1, kMapObjectIgnored = 3 };

struct SMapObject {
  uint32_t type = kMapObject;
  std::string sprite;     // the sprite set's name
  uint32_t x = 0, y = 0;  // anchor cell
  std::string instance;   // "NoticeBoard" ...
  std::vector<uint8_t> data;
  std::string text;
  uint32_t value1 = 0, value2 = 0;  // type 3 only
};

struct SMapObjects {
  std::string title;
  std::string text;
  std::vector<SMapObject> objects;
};

struct SMapFile {
  SMapBackground background;
  SMapObjects objects;
};

// Each reader fills its part block by block and returns 0, or -1 at the first short or
// out-of-range block (a size over 512, an object data length over 255); what was read
// before the fault stays in *out. The background reader does not set kCellDrawn.
int ReadMapBackground(CByteReader& r, SMapBackground* out);
int ReadMapObjects(CByteReader& r, SMapObjects* out);
int ReadMapFile(const uint8_t* data, size_t size, SMapFile* out);

// Names and texts are cut to their fields (31 bytes for names, 65,535 for texts);
// object data to 255 bytes.
void WriteMapBackground(const SMapBackground& bg, std::vector<uint8_t>* out);
void WriteMapObjects(const SMapObjects& objs, std::vector<uint8_t>* out);
std::vector<uint8_t> WriteMapFile(const SMapFile& map);

}  // namespace kv
