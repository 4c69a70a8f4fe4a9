// The writing side of the sprite files, palettes and the translucency table: the
// run-length encoder and a writer for every file kind, whose output the loaders in
// SpritesEx read back field for field. Used by the content build, the tools and tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/gfx/SpritesEx.h"

namespace kv {

// ---- Pictures ---------------------------------------------------------------------

// Encodes a raw 8-bit picture; pixels equal to key are transparent.
std::vector<uint8_t> EncodeRle(const uint8_t* pixels, int width, int height, int pitch, int key = 255);
// The two-byte form from level/index pairs; a pixel whose index equals key is transparent.
// Levels are kept to 0..7.
std::vector<uint8_t> EncodeRle2(const uint8_t* levels, const uint8_t* indices, int width, int height,
                                int pitch, int key = 255);

// Decodes a checked picture into width x height bytes, transparent pixels set to fill.
// False when the picture does not pass RleValidate.
bool DecodeRle(const uint8_t* picture, size_t size, std::vector<uint8_t>* pixels, int* width, int* height,
               uint8_t fill = 255);
// The two-byte form into levels and indices (transparent: level 0, index fill).
bool DecodeRle2(const uint8_t* picture, size_t size, std::vector<uint8_t>* levels,
                std::vector<uint8_t>* indices, int* width, int* height, uint8_t fill = 255);

// ---- Descriptions of the files ----------------------------------------------------

// One frame of any kind: the fields a kind does not store are ignored by its writer
// (tile frames: flag only; placed frames: points[0] and the size).
struct SFrameDesc {
  uint8_t flag = 0;
  SRect rects[4];
  SPoint points[4];
  int32_t width = 0, height = 0;
  std::vector<uint8_t> picture;
};

// A frame for a raw picture, its size taken from it.
SFrameDesc MakeFrame(const uint8_t* pixels, int width, int height, int key = 255);

struct STileSetDesc {
  std::string name;
  std::vector<SFrameDesc> frames;
};

// Character and item sets (inside .obr, or in a file of their own).
struct SAnimSetDesc {
  std::string name;
  std::vector<SFrameDesc> frames;
  std::vector<SAnimation> anims;
};

// .tlr: frames[i] and transFrames[i] form pair i (transFrames hold two-byte pictures);
// animation flags are not stored.
struct SEffectSetDesc {
  std::string name;
  std::vector<SFrameDesc> frames, transFrames;
  std::vector<SAnimation> anims;
};

// .spr: groups of sequences; sequence flags and step texts are not stored.
struct SGroupSetDesc {
  std::string name;
  uint32_t value = 0;
  std::vector<SFrameDesc> frames;
  std::vector<std::vector<SAnimation>> groups;
};

struct SPlacedSetDesc {
  std::string name;
  std::vector<SFrameDesc> frames;
  SPoint points[2];
  int32_t columns = 0, rows = 0;
  std::vector<uint8_t> grids[3];  // columns x rows each
  std::vector<uint8_t> extraA, extraB;
};

struct SSlrDesc {
  std::vector<SFrameDesc> frames;
};

struct SObrDesc {
  int kind = CObrFile::kCharacter;
  uint32_t version = 256;
  std::vector<std::vector<uint8_t>> records;  // each CObrFile::RecordSize(kind) bytes
  std::vector<SAnimSetDesc> animSets;         // characters and items
  std::vector<SPlacedSetDesc> placedSets;     // buildings
};

// ---- Writers ----------------------------------------------------------------------

std::vector<uint8_t> WriteTle(const STileSetDesc& d);
std::vector<uint8_t> WriteSlr(const SSlrDesc& d);
std::vector<uint8_t> WriteTlr(const SEffectSetDesc& d);
std::vector<uint8_t> WriteSpr(const SGroupSetDesc& d);
// The form CAnimSet::LoadByName reads.
std::vector<uint8_t> WriteAnimSetFile(const SAnimSetDesc& d);
std::vector<uint8_t> WriteObr(const SObrDesc& d);

// Appends a set in the form read by Load inside an object file.
void AppendAnimSet(std::vector<uint8_t>* out, const SAnimSetDesc& d);
void AppendPlacedSet(std::vector<uint8_t>* out, const SPlacedSetDesc& d);

// A palette file. With scale set the stored values are red and green / 4 and blue / 2,
// so that the loader's scaling brings them back (to the nearest lower step).
std::vector<uint8_t> WritePaletteFile(const uint8_t* rgb768, bool scale = false);
// The translucency table file for a palette (BuildTransTable).
std::vector<uint8_t> MakeTransTableFile(const uint8_t* rgb768);

bool WriteBytesToFile(const std::string& path, const std::vector<uint8_t>& bytes);

// ---- Loaded objects back into descriptions ----------------------------------------

SFrameDesc DescribeFrame(const CSpriteFrame& f);
STileSetDesc DescribeTileSet(const CTileSet& s);
SAnimSetDesc DescribeAnimSet(const CAnimSet& s);
SEffectSetDesc DescribeEffectSet(const CEffectSet& s);
SGroupSetDesc DescribeGroupSet(const CGroupSet& s);
SPlacedSetDesc DescribePlacedSet(const CPlacedSet& s);
SSlrDesc DescribeSlr(const CSlrSprite& s);
SObrDesc DescribeObr(const CObrFile& f);

}  // namespace kv
