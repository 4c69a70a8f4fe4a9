// Presenting: the 800 x 600 8-bit frame converted through the palette into the 32-bit
// desktop format, beside a plain copy of the 32-bit frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "client/shell/Screen.h"

namespace {

constexpr int kW = 800, kH = 600;

void BM_Present8To32(benchmark::State& state) {
  std::vector<uint8_t> frame(kW * kH);
  // Index i*31 + (i >> 7), cut to a byte, spreads the frame over many palette entries; for i = 128
  // it is 3969 mod 256 = 129.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 31 + (i >> 7));
  std::vector<uint8_t> surface(kW * kH * 4);
  uint8_t pal[1024];
  for (int i = 0; i < 1024; ++i) pal[i] = static_cast<uint8_t>(i * 5);
  kv::PaletteConversion conv;
  // The table is built once outside the timed loop, so only the frame conversion is measured.
  conv.Build(pal);
  for (auto _ : state) {
    kv::ConvertFrame(frame.data(), kW, surface.data(), kW * 4, kW, kH, 32, conv);
    benchmark::DoNotOptimize(surface.data());
    benchmark::ClobberMemory();
  }
  // Counts the 32-bit output, 800 * 600 * 4 = 1,920,000 bytes a pass, the same measure as the copy
  // below, so the two rates compare directly.
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
BENCHMARK(BM_Present8To32);

void BM_Memcpy32BitFrame(benchmark::State& state) {
  std::vector<uint8_t> src(kW * kH * 4, 7), dst(kW * kH * 4);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), dst.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
BENCHMARK(BM_Memcpy32BitFrame);

}  // namespace

BENCHMARK_MAIN();
