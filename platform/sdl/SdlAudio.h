// The SDL2_mixer sound device: 16 channels, one for each buffer slot, with exact
// decibel gain; MIDI music through FluidSynth from bytes in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Platform.h"

namespace kv {

class CSdlAudio : public IAudio {
 public:
  ~CSdlAudio() override = default;
  // The window-system event type that carries the end of a piece.
  virtual uint32_t DoneEventType() const = 0;
  // Turns a posted end notice (its code) into MusicDone; false for the end of a piece
  // that was stopped or replaced since.
  virtual bool TakeDone(int32_t code, PlatformEvent* ev) = 0;
};

// Opens the default audio device (SDL's audio subsystem, SDL2_mixer); null with the
// reason when there is none.
std::unique_ptr<CSdlAudio> CreateSdlAudio(std::string* why);

}  // namespace kv
