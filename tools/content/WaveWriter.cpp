/*
 * Writes mono PCM RIFF WAVE files in memory. Header builds the 44 bytes of RIFF, fmt and data
 * headers in little-endian order, and the writers append the samples after it. NormalizePeak
 * rescales float samples before they are written.
 */
#include "tools/content/WaveWriter.h"

#include <algorithm>
#include <cmath>

namespace kv::content {

namespace {

void Put(std::vector<uint8_t>* o, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) o->push_back(uint8_t(v >> (8 * i)));
}

void PutTag(std::vector<uint8_t>* o, const char* tag) {
  o->insert(o->end(), tag, tag + 4);
}

std::vector<uint8_t> Header(uint32_t frames, int rate, int bits) {
  const uint32_t block = uint32_t(bits / 8), data = frames * block;
  std::vector<uint8_t> o;
  o.reserve(44 + data + 1);
  PutTag(&o, "RIFF");
  // The RIFF size counts the pad byte of an odd data chunk: three 8-bit frames give a data size of
  // 3 and a RIFF size of 40.
  Put(&o, 36 + data + (data & 1), 4);
  PutTag(&o, "WAVE");
  PutTag(&o, "fmt ");
  Put(&o, 16, 4);
  Put(&o, 1, 2);  // PCM
  Put(&o, 1, 2);  // mono
  Put(&o, uint32_t(rate), 4);
  Put(&o, uint32_t(rate) * block, 4);  // bytes per second
  Put(&o, block, 2);                   // block align
  Put(&o, uint32_t(bits), 2);
  PutTag(&o, "data");
  Put(&o, data, 4);
  return o;
}

}  // namespace

std::vector<uint8_t> WriteWave(const std::vector<int16_t>& samples, int rate) {
  std::vector<uint8_t> o = Header(uint32_t(samples.size()), rate, 16);
  // The cast through uint16_t writes the two's-complement bits, so -1 becomes FF FF.
  for (int16_t s : samples) Put(&o, uint16_t(s), 2);
  return o;
}

std::vector<uint8_t> WriteWave(const std::vector<double>& samples, int rate, int bits) {
  if (bits == 16) {
    std::vector<int16_t> s(samples.size());
    for (size_t i = 0; i < s.size(); ++i)
      s[i] = int16_t(std::lround(std::clamp(samples[i], -1.0, 1.0) * 32767.0));
    return WriteWave(s, rate);
  }
  std::vector<uint8_t> o = Header(uint32_t(samples.size()), rate, 8);
  for (double v : samples)
    o.push_back(uint8_t(128 + std::lround(std::clamp(v, -1.0, 127.0 / 128.0) * 128.0)));
  // Chunks are padded to an even length.
  if (samples.size() & 1) o.push_back(0);
  return o;
}

bool NormalizePeak(std::vector<double>* samples, double dbfs) {
  double peak = 0;
  for (double v : *samples) peak = std::max(peak, std::fabs(v));
  if (!(peak > 1e-9)) return false;
  // The gain comes from dBFS: -6 gives a target of about 0.501, so a peak of 0.25 is multiplied by
  // about 2.005.
  const double k = std::pow(10.0, dbfs / 20.0) / peak;
  for (double& v : *samples) v *= k;
  return true;
}

}  // namespace kv::content
