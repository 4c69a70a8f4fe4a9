// The remapping blitter with AVX-512 VBMI byte permutes: the 256-byte table lives in four
// registers and 64 pixels are looked up at once. Chosen at run time by RleBlit.cpp; the
// rest of the program stays baseline x86-64.
//
// Every header with functions of external linkage comes before the target switch, so
// that no shared inline function is compiled here for this instruction set alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "client/gfx/RleBlit.h"

#if defined(__x86_64__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vbmi"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi")
#endif

#include "client/gfx/RleWalk.h"

namespace kv {
namespace {

struct RemapVbmiOp {
  __m512i t0, t1, t2, t3;
  explicit RemapVbmiOp(const uint8_t* table)
      : t0(_mm512_loadu_si512(table)),
        t1(_mm512_loadu_si512(table + 64)),
        t2(_mm512_loadu_si512(table + 128)),
        t3(_mm512_loadu_si512(table + 192)) {}

  // Indices below 128 come from t0:t1, the others from t2:t3, picked by the top bit.
  __m512i Look(__m512i x) const {
    const __m512i lo = _mm512_permutex2var_epi8(t0, x, t1), hi = _mm512_permutex2var_epi8(t2, x, t3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi);
  }

  void operator()(uint8_t* d, const uint8_t* s, int n, int, int) const {
    int i = 0;
    for (; i + 64 <= n; i += 64) _mm512_storeu_si512(d + i, Look(_mm512_loadu_si512(s + i)));
    if (i < n) {
      // Masked: bytes past the run are neither read nor written.
      const __mmask64 k = ~0ull >> (64 - (n - i));
      _mm512_mask_storeu_epi8(d + i, k, Look(_mm512_maskz_loadu_epi8(k, s + i)));
    }
  }
};

}  // namespace

namespace simd {

void BlitRleRemapVbmi(const SRleTarget& t, int x, int y, const uint8_t* p, const uint8_t* table) {
  Walk<1>(t, x, y, p, RemapVbmiOp(table));
}

}  // namespace simd
}  // namespace kv

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // __x86_64__
