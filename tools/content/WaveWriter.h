// Sound resources of the pack: plain PCM wave files.
#pragma once

#include <cstdint>
#include <vector>

namespace kv::content {

// A RIFF WAVE file of 16-bit signed mono samples at RATE samples per second.
std::vector<uint8_t> WriteWave(const std::vector<int16_t>& samples, int rate);

// Samples in [-1, 1] as mono PCM of BITS 16 (signed) or 8 (unsigned, 128 is silence);
// anything outside the range is clipped.
std::vector<uint8_t> WriteWave(const std::vector<double>& samples, int rate, int bits);

// Scales SAMPLES so that the largest magnitude is DBFS decibels below full scale.
// Returns false for silence, which cannot be raised to any level.
bool NormalizePeak(std::vector<double>* samples, double dbfs);

}  // namespace kv::content
