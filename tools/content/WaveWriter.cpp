#include "tools/content/WaveWriter.h"

namespace kv::content {

namespace {

void Put(std::vector<uint8_t>* o, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) o->push_back(uint8_t(v >> (8 * i)));
}

void PutTag(std::vector<uint8_t>* o, const char* tag) {
  o->insert(o->end(), tag, tag + 4);
}

}  // namespace

std::vector<uint8_t> WriteWave(const std::vector<int16_t>& samples, int rate) {
  const uint32_t data = uint32_t(samples.size() * 2);
  std::vector<uint8_t> o;
  PutTag(&o, "RIFF");
  Put(&o, 36 + data, 4);
  PutTag(&o, "WAVE");
  PutTag(&o, "fmt ");
  Put(&o, 16, 4);
  Put(&o, 1, 2);  // PCM
  Put(&o, 1, 2);  // mono
  Put(&o, uint32_t(rate), 4);
  Put(&o, uint32_t(rate) * 2, 4);  // bytes per second
  Put(&o, 2, 2);                   // block align
  Put(&o, 16, 2);                  // bits per sample
  PutTag(&o, "data");
  Put(&o, data, 4);
  for (int16_t s : samples) Put(&o, uint16_t(s), 2);
  return o;
}

}  // namespace kv::content
