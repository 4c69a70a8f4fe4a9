// The RIFF WAVE reader of the sound effects: PCM only, 8 or 16 bits, one or two channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace kv {

struct SWave {
  AudioFormat format;
  const uint8_t* data = nullptr;  // inside the file's bytes
  size_t size = 0;                // whole sample frames
  uint32_t DurationMs() const {
    return format.avgBytesPerSec > 0 ? uint32_t(uint64_t(size) * 1000 / uint64_t(format.avgBytesPerSec)) : 0;
  }
};

// Takes the first "fmt " chunk (at least 14 bytes) and the first "data" chunk; every
// length is clipped to the bytes there are. False with the reason for anything else.
bool ReadWave(const uint8_t* file, size_t size, SWave* out, std::string* why);

}  // namespace kv
