// A reader of standard MIDI files (the pack's music): enough to know how long a piece
// plays and what it asks of the synthesizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

struct SMidiInfo {
  int format = 0;    // 0, 1 or 2
  int tracks = 0;    // track chunks found
  int division = 0;  // the header's raw division word
  uint32_t endTick = 0;
  uint64_t lengthUs = 0;  // the last event's time through the tempo map
  int notes = 0;          // note-ons with a velocity
  bool programs[128] = {};  // General MIDI programs chosen outside the drum channel
  bool drums = false;       // notes on channel 10
};

// False with the reason for a file that is not a standard MIDI file or whose tracks do
// not read to their end. Never reads outside [data, data + size).
bool ReadMidi(const uint8_t* data, size_t size, SMidiInfo* info, std::string* why);

}  // namespace kv
