/*
 * Draws run-length encoded pictures into an 8-bit screen buffer, clipped to a rectangle, in copy,
 * remap, translucent, checker, sparse and alpha modes. Each mode is a small functor passed to
 * Walk<PB>, where PB is the bytes per source pixel (1 or 2). Each functor takes the destination,
 * the run's source bytes, its length, and its column and row. The overloads without an SRleTarget
 * draw into the screen with the global sprite clip.
 */
#include "client/gfx/RleBlit.h"

#include <algorithm>
#include <cstring>

#include "client/gfx/RleWalk.h"

namespace kv {

#if defined(__x86_64__)
namespace simd {
void BlitRleRemapVbmi(const SRleTarget& t, int x, int y, const uint8_t* p, const uint8_t* table);
}  // namespace simd
#endif

namespace {

SClipRect g_spriteClip{0, 0, 800, 480};

bool CpuHasVbmi() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
#else
  return false;
#endif
}

// This is decided during static initialisation; SetBlitSimd can turn it off, but it can turn it on
// only where the CPU reports both extensions.
bool g_simd = CpuHasVbmi();

struct CopyOp {
  void operator()(uint8_t* d, const uint8_t* s, int n, int, int) const { CopyRun(d, s, size_t(n)); }
};

// Eight picture bytes are read at once; the results are stored byte by byte, which
// measured faster than packing them into a word.
struct RemapOp {
  const uint8_t* table;
  void operator()(uint8_t* d, const uint8_t* s, int n, int, int) const {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t p;
      std::memcpy(&p, s + i, 8);
      for (int k = 0; k < 8; ++k) d[i + k] = table[(p >> (8 * k)) & 0xFF];
    }
    for (; i < n; ++i) d[i] = table[s[i]];
  }
};

// Draws every second pixel of a run, starting at `first` (0 or 1).
template <int PB>
inline void CopyAlternate(uint8_t* d, const uint8_t* s, int n, int first) {
  // Reads the last byte of each source pixel: the only byte when PB is 1, and the byte after the
  // 0..7 level byte when PB is 2.
  for (int i = first; i < n; i += 2) d[i] = s[i * PB + PB - 1];
}

template <int PB>
struct CheckerOp {
  int l, h;
  void operator()(uint8_t* d, const uint8_t* s, int n, int col, int row) const {
    // A pixel is drawn when col + i has the parity of h + (l + row), which gives a checkerboard;
    // the low phase byte shifts it by rows and the high byte by columns. With phase 0, row 0 draws
    // even columns and row 1 draws odd ones.
    CopyAlternate<PB>(d, s, n, (col + h + ((l + row) & 1)) & 1);
  }
};

template <int PB>
struct SparseOp {
  int l, h;
  void operator()(uint8_t* d, const uint8_t* s, int n, int col, int row) const {
    // Only rows where l + row is odd are drawn, and only every second column of them, so one pixel
    // in four appears.
    if (((l + row) & 1) == 0) return;
    CopyAlternate<PB>(d, s, n, (col + h) & 1);
  }
};

struct AlphaOp {
  const uint8_t* table;
  void operator()(uint8_t* d, const uint8_t* s, int n, int, int) const {
    // Indexes level*65536 + colour*256 + destination, the layout of a translucency table.
    for (int i = 0; i < n; ++i) d[i] = table[unsigned(s[2 * i]) << 16 | unsigned(s[2 * i + 1]) << 8 | d[i]];
  }
};

struct Copy2Op {
  void operator()(uint8_t* d, const uint8_t* s, int n, int, int) const {
    for (int i = 0; i < n; ++i) d[i] = s[2 * i + 1];
  }
};

struct Remap2Op {
  const uint8_t* table;
  void operator()(uint8_t* d, const uint8_t* s, int n, int, int) const {
    for (int i = 0; i < n; ++i) d[i] = table[s[2 * i + 1]];
  }
};

struct Translucent2Op {
  const uint8_t* level;
  void operator()(uint8_t* d, const uint8_t* s, int n, int, int) const {
    for (int i = 0; i < n; ++i) d[i] = level[unsigned(s[2 * i + 1]) << 8 | d[i]];
  }
};

int PhaseLow(int phase) {
  return phase & 0xFF;
}
int PhaseHigh(int phase) {
  return (phase >> 8) & 0xFF;
}

}  // namespace

int RleValidate(const uint8_t* pic, size_t size, int pixelBytes) {
  if (!pic || size < 8 || (pixelBytes != 1 && pixelBytes != 2)) return -1;
  const int w = RleWidth(pic), h = RleHeight(pic);
  if (w < 0 || h < 0 || w > kRleMaxSide || h > kRleMaxSide) return -1;
  size_t at = 8;
  for (int row = 0; row < h; ++row) {
    int col = 0;
    for (;;) {
      // Each run is a skip byte, a count byte, count*pixelBytes data bytes and a flag byte, and a
      // zero flag ends the row. Because at never passes size, these subtractions cannot wrap.
      // Example: at width 4, a run with skip 1 and count 3 reaches column 4 and passes.
      if (size - at < 2) return -1;
      const int skip = pic[at], n = pic[at + 1];
      at += 2;
      col += skip + n;
      if (col > w) return -1;
      const size_t bytes = size_t(n) * size_t(pixelBytes);
      if (size - at < bytes + 1) return -1;
      if (pixelBytes == 2)
        for (int i = 0; i < n; ++i)
          if (pic[at + 2 * size_t(i)] > 7) return -1;
      at += bytes;
      if (!pic[at++]) break;
    }
  }
  return 0;
}

void SetSpriteClip(int left, int top, int right, int bottom) {
  left = std::clamp(left, 0, 800);
  right = std::clamp(right, 0, 800);
  top = std::clamp(top, 0, 600);
  bottom = std::clamp(bottom, 0, 600);
  // Each edge is clamped to the screen, and right and bottom are raised to left and top, so an
  // inverted rectangle becomes empty.
  g_spriteClip = {left, top, std::max(left, right), std::max(top, bottom)};
}

SClipRect GetSpriteClip() {
  return g_spriteClip;
}

SRleTarget SpriteTarget(uint8_t* dest) {
  return SRleTarget{dest, kScreenPitch, g_spriteClip};
}

void BlitRle(const SRleTarget& t, int x, int y, const uint8_t* p) {
  Walk<1>(t, x, y, p, CopyOp{});
}
void SetBlitSimd(bool on) {
  g_simd = on && CpuHasVbmi();
}
bool BlitSimd() {
  return g_simd;
}

void BlitRleRemap(const SRleTarget& t, int x, int y, const uint8_t* p, const uint8_t* table) {
#if defined(__x86_64__)
  if (g_simd) return simd::BlitRleRemapVbmi(t, x, y, p, table);
#endif
  Walk<1>(t, x, y, p, RemapOp{table});
}
void BlitRleTranslucent(const SRleTarget& t, int x, int y, const uint8_t* p, const uint8_t* level) {
  Walk<1>(t, x, y, p, TranslucentOp{level});
}
void BlitRleChecker(const SRleTarget& t, int x, int y, const uint8_t* p, int phase) {
  Walk<1>(t, x, y, p, CheckerOp<1>{PhaseLow(phase), PhaseHigh(phase)});
}
void BlitRleSparse(const SRleTarget& t, int x, int y, const uint8_t* p, int phase) {
  Walk<1>(t, x, y, p, SparseOp<1>{PhaseLow(phase), PhaseHigh(phase)});
}
void BlitRleAlpha(const SRleTarget& t, int x, int y, const uint8_t* p, const uint8_t* table) {
  Walk<2>(t, x, y, p, AlphaOp{table});
}
void BlitRle2(const SRleTarget& t, int x, int y, const uint8_t* p) {
  Walk<2>(t, x, y, p, Copy2Op{});
}
void BlitRle2Remap(const SRleTarget& t, int x, int y, const uint8_t* p, const uint8_t* table) {
  Walk<2>(t, x, y, p, Remap2Op{table});
}
void BlitRle2Translucent(const SRleTarget& t, int x, int y, const uint8_t* p, const uint8_t* level) {
  Walk<2>(t, x, y, p, Translucent2Op{level});
}
void BlitRle2Checker(const SRleTarget& t, int x, int y, const uint8_t* p, int phase) {
  Walk<2>(t, x, y, p, CheckerOp<2>{PhaseLow(phase), PhaseHigh(phase)});
}
void BlitRle2Sparse(const SRleTarget& t, int x, int y, const uint8_t* p, int phase) {
  Walk<2>(t, x, y, p, SparseOp<2>{PhaseLow(phase), PhaseHigh(phase)});
}

void BlitRaw(const SRleTarget& t, int x, int y, const uint8_t* raw) {
  const int w = RleWidth(raw), h = RleHeight(raw);
  const SClipRect& c = t.clip;
  // Working in 64 bits keeps x + w from overflowing int; an empty intersection draws nothing.
  const int64_t x0 = std::max<int64_t>(x, c.left), x1 = std::min<int64_t>(int64_t(x) + w, c.right);
  const int64_t y0 = std::max<int64_t>(y, c.top), y1 = std::min<int64_t>(int64_t(y) + h, c.bottom);
  if (x0 >= x1 || y0 >= y1) return;
  // A raw picture has the same 8-byte header followed by w*h bytes row by row, with no transparent
  // pixels; s and d start at the first visible pixel.
  const uint8_t* s = raw + 8 + (y0 - y) * w + (x0 - x);
  uint8_t* d = t.dest + y0 * t.pitch + x0;
  for (int64_t r = y0; r < y1; ++r, s += w, d += t.pitch) std::memcpy(d, s, size_t(x1 - x0));
}

void BlitRle(int x, int y, const uint8_t* p, uint8_t* dest) {
  BlitRle(SpriteTarget(dest), x, y, p);
}
void BlitRleRemap(int x, int y, const uint8_t* p, uint8_t* dest, const uint8_t* table) {
  BlitRleRemap(SpriteTarget(dest), x, y, p, table);
}
void BlitRleTranslucent(int x, int y, const uint8_t* p, uint8_t* dest, const uint8_t* level) {
  BlitRleTranslucent(SpriteTarget(dest), x, y, p, level);
}
void BlitRleChecker(int x, int y, const uint8_t* p, uint8_t* dest, int phase) {
  BlitRleChecker(SpriteTarget(dest), x, y, p, phase);
}
void BlitRleSparse(int x, int y, const uint8_t* p, uint8_t* dest, int phase) {
  BlitRleSparse(SpriteTarget(dest), x, y, p, phase);
}
void BlitRleAlpha(int x, int y, const uint8_t* p, uint8_t* dest, const uint8_t* table) {
  BlitRleAlpha(SpriteTarget(dest), x, y, p, table);
}
void BlitRaw(int x, int y, const uint8_t* raw, uint8_t* dest) {
  BlitRaw(SpriteTarget(dest), x, y, raw);
}

}  // namespace kv
