// Arbitrary bytes as a music piece: read, and played to its end on the silent device.
#include <cstdint>
#include <vector>

#include "common/Log.h"
#include "common/Midi.h"
#include "platform/headless/HeadlessAudio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    kv::LogSetLevel(kv::LogLevel::Off);
    return true;
  }();
  (void)quiet;
  std::vector<uint8_t> bytes(data, data + size);
  kv::SMidiInfo info;
  std::string why;
  kv::ReadMidi(bytes.data(), bytes.size(), &info, &why);
  uint64_t now = 0;
  kv::CHeadlessAudio audio([&] { return now; });
  audio.SetSoundFont("/proc/self/exe", nullptr);
  if (audio.MusicPlay(bytes.data(), bytes.size())) {
    now += audio.MusicLengthMs();
    if (!audio.TakeMusicDone()) __builtin_trap();
  }
  return 0;
}
