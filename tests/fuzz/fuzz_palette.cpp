// Arbitrary bytes as a palette file and as a translucency table.
#include <cstdint>
#include <memory>

#include "client/gfx/Palette.h"
#include "common/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    kv::LogSetLevel(kv::LogLevel::Off);
    return true;
  }();
  (void)quiet;
  // One manager for all inputs, so palette, cycle and fade state carry from run to run.
  static auto pm = std::make_unique<kv::CPaletteManager>(nullptr);
  pm->LoadPaletteData(data, size);
  pm->LoadTransTableData(data, size);
  // Guards data[4] and data[size - 3].
  if (size > 4) {
    pm->SetGamma(data[4]);
    pm->SetCycle(0, true, data[size - 1], data[size - 2], data[size - 3] % 4);
    pm->SetGrey(data[0], data[1]);
    pm->FadeOut(data[2], data[3], data[4], data[size - 1] % 5);
    // Six steps run the cycle and the fade that were just set.
    for (int i = 0; i < 6; ++i) pm->FrameStep();
  }
  return 0;
}
