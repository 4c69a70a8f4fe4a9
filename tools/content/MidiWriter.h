// Music of the pack: Standard MIDI Files of type 1, one conductor track with the tempo,
// metre and key, then one track per instrument.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kv::content {

class CMidiTrack {
 public:
  void Name(uint32_t tick, const std::string& text);
  void Tempo(uint32_t tick, uint32_t microsPerQuarter);
  void TimeSignature(uint32_t tick, int numerator, int denominator);
  // SHARPS is -7..7 (negative for flats).
  void KeySignature(uint32_t tick, int sharps, bool minor);
  // CHANNEL 0..15, as sent on the wire.
  void Program(uint32_t tick, int channel, int program);
  void Control(uint32_t tick, int channel, int control, int value);
  void Note(uint32_t tick, uint32_t length, int channel, int key, int velocity);

  // The MTrk chunk, its end-of-track event at END or at the last event if that is later.
  std::vector<uint8_t> Encode(uint32_t end) const;

 private:
  struct SEvent {
    uint32_t tick;
    int order;  // at one tick: meta, then settings, then note-offs, then note-ons
    std::vector<uint8_t> bytes;
  };
  void Add(uint32_t tick, int order, std::vector<uint8_t> bytes);
  std::vector<SEvent> m_events;
};

// The whole file: header (format 1, DIVISION ticks per quarter note) and the tracks.
std::vector<uint8_t> WriteMidi(int division, const std::vector<CMidiTrack>& tracks, uint32_t end);

// Ticks per quarter note of the pieces compiled from scores.
constexpr int kScoreDivision = 96;

// A text score compiled to a MIDI file; throws CContentError naming the file and line.
std::vector<uint8_t> CompileScore(const std::filesystem::path& file);

}  // namespace kv::content
