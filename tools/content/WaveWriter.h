// Sound resources of the pack: plain PCM wave files.
#pragma once

#include <cstdint>
#include <vector>

namespace kv::content {

// A RIFF WAVE file of 16-bit signed mono samples at RATE samples per second.
std::vector<uint8_t> WriteWave(const std::vector<int16_t>& samples, int rate);

}  // namespace kv::content
