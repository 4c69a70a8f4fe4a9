// Run-length encoded 8-bit pictures and their clipped blitters.
//
// An encoded picture is i32 width, i32 height, then per row a list of runs: skip byte,
// count byte, count pixels, more byte (0 ends the row). The two-byte variant stores each
// pixel as (translucency level 0..7, palette index). Pictures are checked once by
// RleValidate when they are loaded; the blitters trust what they are given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

constexpr int kScreenPitch = 800;
constexpr int kRleMaxSide = 16384;

// Left and top inclusive, right and bottom exclusive.
struct SClipRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Where a blit goes: the buffer, its row pitch and the clip rectangle, which must lie
// inside the buffer.
struct SRleTarget {
  uint8_t* dest = nullptr;
  int pitch = kScreenPitch;
  SClipRect clip;
};

// 0 when the picture's runs all lie within its size bytes and its width, -1 otherwise.
// pixelBytes is 1, or 2 for the translucent variant (whose levels must be 0..7).
int RleValidate(const uint8_t* picture, size_t size, int pixelBytes);

inline int RleWidth(const uint8_t* picture) {
  return int(uint32_t(picture[0]) | uint32_t(picture[1]) << 8 | uint32_t(picture[2]) << 16 |
             uint32_t(picture[3]) << 24);
}
inline int RleHeight(const uint8_t* picture) {
  return RleWidth(picture + 4);
}

// The sprite clip rectangle shared by the blitters below that take a bare destination
// (pitch 800). Default: the map area 0, 0, 800, 480. Kept inside 800 x 600.
void SetSpriteClip(int left, int top, int right, int bottom);
SClipRect GetSpriteClip();

// Blitters on the shared clip rectangle and the 800-byte pitch.
void BlitRle(int x, int y, const uint8_t* picture, uint8_t* dest);
void BlitRleRemap(int x, int y, const uint8_t* picture, uint8_t* dest, const uint8_t* table);
void BlitRleTranslucent(int x, int y, const uint8_t* picture, uint8_t* dest, const uint8_t* level);
void BlitRleChecker(int x, int y, const uint8_t* picture, uint8_t* dest, int phase);
void BlitRleSparse(int x, int y, const uint8_t* picture, uint8_t* dest, int phase);
void BlitRleAlpha(int x, int y, const uint8_t* picture2, uint8_t* dest, const uint8_t* transTable);
void BlitRaw(int x, int y, const uint8_t* raw, uint8_t* dest);

// The same on an explicit target.
void BlitRle(const SRleTarget& t, int x, int y, const uint8_t* picture);
void BlitRleRemap(const SRleTarget& t, int x, int y, const uint8_t* picture, const uint8_t* table);
void BlitRleTranslucent(const SRleTarget& t, int x, int y, const uint8_t* picture, const uint8_t* level);
void BlitRleChecker(const SRleTarget& t, int x, int y, const uint8_t* picture, int phase);
void BlitRleSparse(const SRleTarget& t, int x, int y, const uint8_t* picture, int phase);
void BlitRleAlpha(const SRleTarget& t, int x, int y, const uint8_t* picture2, const uint8_t* transTable);
// A decoded picture: i32 width, i32 height, width x height bytes row by row.
void BlitRaw(const SRleTarget& t, int x, int y, const uint8_t* raw);

// Two-byte pictures drawn by their palette index alone, without the level.
void BlitRle2(const SRleTarget& t, int x, int y, const uint8_t* picture2);
void BlitRle2Remap(const SRleTarget& t, int x, int y, const uint8_t* picture2, const uint8_t* table);
void BlitRle2Translucent(const SRleTarget& t, int x, int y, const uint8_t* picture2, const uint8_t* level);
void BlitRle2Checker(const SRleTarget& t, int x, int y, const uint8_t* picture2, int phase);
void BlitRle2Sparse(const SRleTarget& t, int x, int y, const uint8_t* picture2, int phase);

// The remapping blitter uses AVX-512 VBMI byte permutes when the processor has them;
// off forces the plain path (tests check both).
void SetBlitSimd(bool on);
bool BlitSimd();

// The shared target as an SRleTarget for a bare destination.
SRleTarget SpriteTarget(uint8_t* dest);

}  // namespace kv
