// The picture walk shared by the blitters' translation units. Everything here has
// internal linkage on purpose: the SIMD unit compiles its own copy for its instruction set.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "client/gfx/RleBlit.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv {
namespace {

// Steps over one row's runs without drawing.
template <int PB>
inline const uint8_t* SkipRow(const uint8_t* s) {
  for (;;) {
    s += 2 + s[1] * PB;
    if (!*s++) return s;
  }
}

// Walks the picture and hands every visible piece of a run to op(dst, src, n, col, row),
// col and row being the piece's position in the picture.
template <int PB, class Op>
inline void Walk(const SRleTarget& t, int x, int y, const uint8_t* pic, Op op) {
  const int w = RleWidth(pic), h = RleHeight(pic);
  const SClipRect& c = t.clip;
  if (x >= c.right || int64_t(x) + w <= c.left || y >= c.bottom || int64_t(y) + h <= c.top) return;
  const uint8_t* s = pic + 8;
  int row = 0;
  for (; y + row < c.top; ++row) s = SkipRow<PB>(s);
  const int rowEnd = int(std::min<int64_t>(h, int64_t(c.bottom) - y));
  uint8_t* d = t.dest + ptrdiff_t(y + row) * t.pitch;
  if (x >= c.left && x + w <= c.right) {
    // Runs never pass the picture's width, so nothing needs cutting.
    for (; row < rowEnd; ++row, d += t.pitch) {
      int col = 0;
      for (;;) {
        col += s[0];
        const int n = s[1];
        s += 2;
        op(d + x + col, s, n, col, row);
        col += n;
        s += n * PB;
        if (!*s++) break;
      }
    }
    return;
  }
  for (; row < rowEnd; ++row, d += t.pitch) {
    int col = 0;
    for (;;) {
      col += s[0];
      const int n = s[1];
      const uint8_t* px = s + 2;
      const int a = x + col;
      const int lo = std::max(a, c.left), hi = std::min(a + n, c.right);
      if (lo < hi) op(d + lo, px + (lo - a) * PB, hi - lo, lo - x, row);
      col += n;
      s = px + n * PB;
      if (!*s++) break;
    }
  }
}

template <size_t N>
inline void Move(uint8_t* d, const uint8_t* s) {
  uint8_t tmp[N];
  std::memcpy(tmp, s, N);
  std::memcpy(d, tmp, N);
}

// Runs are short (at most 255 bytes): fixed-size moves, the last one overlapping the
// one before, beat both a library call and the compiler's `rep movs` here.
inline void CopyRun(uint8_t* d, const uint8_t* s, size_t n) {
  if (n >= 16) {
    size_t i = 0;
    for (; i + 16 < n; i += 16) Move<16>(d + i, s + i);
    Move<16>(d + n - 16, s + n - 16);
  } else if (n >= 8) {
    Move<8>(d, s);
    Move<8>(d + n - 8, s + n - 8);
  } else if (n >= 4) {
    Move<4>(d, s);
    Move<4>(d + n - 4, s + n - 4);
  } else if (n) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

// d[i] = level[s[i] << 8 | d[i]] over a run. The table is too large for vector lookups,
// so each pixel costs one load and one byte store (packing the results into wider stores
// measured slower). Every offset a group uses is read from the screen before the group is
// written, so the last group of a run may overlap the one before it: no per-pixel tail.
struct TranslucentOp {
  const uint8_t* level;

#if defined(__SSE2__)
  static __m128i Load8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
  static __m128i Load4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(int(v));
  }
  // Four pixels from four offsets (screen byte low, picture byte high) in one word.
  void Four(uint8_t* d, uint64_t offsets) const {
    const uint32_t lo = uint32_t(offsets), hi = uint32_t(offsets >> 32);
    d[0] = level[lo & 0xFFFF];
    d[1] = level[lo >> 16];
    d[2] = level[hi & 0xFFFF];
    d[3] = level[hi >> 16];
  }
  void Eight(uint8_t* d, __m128i offsets) const {
    Four(d, uint64_t(_mm_cvtsi128_si64(offsets)));
    Four(d + 4, uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(offsets, offsets))));
  }
  void operator()(uint8_t* d, const uint8_t* s, int n, int, int) const {
    if (n >= 8) {
      const __m128i last = _mm_unpacklo_epi8(Load8(d + n - 8), Load8(s + n - 8));
      for (int i = 0; i + 8 < n; i += 8) Eight(d + i, _mm_unpacklo_epi8(Load8(d + i), Load8(s + i)));
      Eight(d + n - 8, last);
    } else if (n >= 4) {
      const __m128i o = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load4(d), Load4(d + n - 4)),
                                          _mm_unpacklo_epi32(Load4(s), Load4(s + n - 4)));
      const uint64_t a = uint64_t(_mm_cvtsi128_si64(o)),
                     b = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(o, o)));
      Four(d, a);
      Four(d + n - 4, b);
    } else if (n > 0) {
      const int m = n / 2;
      const uint8_t a = level[unsigned(s[0]) << 8 | d[0]], b = level[unsigned(s[m]) << 8 | d[m]],
                    c = level[unsigned(s[n - 1]) << 8 | d[n - 1]];
      d[0] = a;
      d[m] = b;
      d[n - 1] = c;
    }
  }
#else
  void operator()(uint8_t* d, const uint8_t* s, int n, int, int) const {
    for (int i = 0; i < n; ++i) d[i] = level[unsigned(s[i]) << 8 | d[i]];
  }
#endif
};

}  // namespace
}  // namespace kv
