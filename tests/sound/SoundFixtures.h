// Small wave and MIDI files built in memory, each showing one thing a reader must get
// right.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kv::test {

inline void Le16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Le32(std::vector<uint8_t>& b, uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}
inline void Be32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// One RIFF chunk; an odd length is followed by its pad byte.
inline std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& body, uint32_t declared = ~0u) {
  std::vector<uint8_t> c(id, id + 4);
  Le32(c, declared == ~0u ? uint32_t(body.size()) : declared);
  c.insert(c.end(), body.begin(), body.end());
  if (body.size() & 1) c.push_back(0);
  return c;
}

inline std::vector<uint8_t> FmtBody(int tag, int channels, int rate, int avg, int align, int bits, size_t size = 16) {
  std::vector<uint8_t> f;
  Le16(f, uint32_t(tag));
  Le16(f, uint32_t(channels));
  Le32(f, uint32_t(rate));
  Le32(f, uint32_t(avg));
  Le16(f, uint32_t(align));
  if (size >= 16) Le16(f, uint32_t(bits));
  f.resize(size, 0);
  return f;
}

inline std::vector<uint8_t> Riff(std::initializer_list<std::vector<uint8_t>> chunks, uint32_t declared = ~0u) {
  std::vector<uint8_t> body{'W', 'A', 'V', 'E'};
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  std::vector<uint8_t> f{'R', 'I', 'F', 'F'};
  Le32(f, declared == ~0u ? uint32_t(body.size()) : declared);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// A plain 16-bit mono wave of N samples at RATE, a square wave at a quarter of full scale.
inline std::vector<uint8_t> Wave16(size_t n, int rate = 22050) {
  std::vector<uint8_t> data;
  for (size_t i = 0; i < n; ++i) Le16(data, uint16_t(int16_t((i / 20) % 2 ? 8192 : -8192)));
  return Riff({Chunk("fmt ", FmtBody(1, 1, rate, rate * 2, 2, 16)), Chunk("data", data)});
}

inline std::vector<uint8_t> Vlq(uint32_t v) {
  std::vector<uint8_t> out{uint8_t(v & 0x7F)};
  while (v >>= 7) out.insert(out.begin(), uint8_t((v & 0x7F) | 0x80));
  return out;
}

struct MidiEvent {
  uint32_t delta;
  std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> Track(const std::vector<MidiEvent>& events, bool endOfTrack = true) {
  std::vector<uint8_t> body;
  for (const auto& e : events) {
    auto d = Vlq(e.delta);
    body.insert(body.end(), d.begin(), d.end());
    body.insert(body.end(), e.bytes.begin(), e.bytes.end());
  }
  if (endOfTrack) body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> t{'M', 'T', 'r', 'k'};
  Be32(t, uint32_t(body.size()));
  t.insert(t.end(), body.begin(), body.end());
  return t;
}

inline MidiEvent Tempo(uint32_t delta, uint32_t usPerQuarter) {
  return {delta, {0xFF, 0x51, 0x03, uint8_t(usPerQuarter >> 16), uint8_t(usPerQuarter >> 8), uint8_t(usPerQuarter)}};
}

inline std::vector<uint8_t> Midi(int format, int division, std::initializer_list<std::vector<uint8_t>> tracks,
                                 int declaredTracks = -1) {
  std::vector<uint8_t> f{'M', 'T', 'h', 'd'};
  Be32(f, 6);
  f.push_back(uint8_t(format >> 8));
  f.push_back(uint8_t(format));
  int n = declaredTracks >= 0 ? declaredTracks : int(tracks.size());
  f.push_back(uint8_t(n >> 8));
  f.push_back(uint8_t(n));
  f.push_back(uint8_t(division >> 8));
  f.push_back(uint8_t(division));
  for (const auto& t : tracks) f.insert(f.end(), t.begin(), t.end());
  return f;
}

// A short tune: a piano phrase of NOTES quarter notes at 120 beats a minute (96 ticks a
// quarter) and a drum beat, as a type 1 file: 0.5 s a note.
inline std::vector<uint8_t> Tune(int notes) {
  std::vector<MidiEvent> melody{{0, {0xC0, 0}}};
  for (int i = 0; i < notes; ++i) {
    melody.push_back({0, {0x90, uint8_t(60 + i % 12), 100}});
    melody.push_back({96, {0x80, uint8_t(60 + i % 12), 0}});
  }
  return Midi(1, 96, {Track({Tempo(0, 500000)}), Track(melody), Track({{0, {0x99, 36, 110}}, {48, {0x89, 36, 0}}})});
}

}  // namespace kv::test
