// Arbitrary bytes as a wave resource: read, then loaded through the sound manager on
// the silent device, so the format reaches a buffer as the game would give it.
#include <cstdint>
#include <vector>

#include "client/sound/SoundManager.h"
#include "client/sound/Wave.h"
#include "common/Log.h"
#include "platform/headless/HeadlessAudio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    kv::LogSetLevel(kv::LogLevel::Off);
    return true;
  }();
  (void)quiet;
  // A copy of exactly SIZE bytes, so a read past the end is caught.
  std::vector<uint8_t> bytes(data, data + size);
  kv::SWave w;
  if (kv::ReadWave(bytes.data(), bytes.size(), &w, nullptr)) {
    volatile uint32_t sum = 0;
    for (size_t i = 0; i < w.size; ++i) sum += w.data[i];
    (void)w.DurationMs();
  }
  uint64_t now = 0;
  kv::CHeadlessAudio audio([&] { return now; });
  kv::CSoundManager sound(&audio, {}, [&](const std::string&, std::vector<uint8_t>* out) {
    *out = bytes;
    return true;
  });
  sound.Init();
  sound.PlaySoundAt("fuzz.wav", 0, 0);
  now += 100;
  sound.PlaySoundAt("fuzz.wav", 3, 4);
  return 0;
}
