// Stage map files come from the pack, which the updater replaces: any bytes must give
// 0 or -1, never a read outside the data.
#include <cstddef>
#include <cstdint>

#include "common/MapFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::SMapFile map;
  if (kv::ReadMapFile(data, size, &map) == 0) {
    const auto again = kv::WriteMapFile(map);
    kv::SMapFile round;
    if (kv::ReadMapFile(again.data(), again.size(), &round) != 0) __builtin_trap();
  }
  return 0;
}
