// The headless sound device: silent, on the platform's clock. A buffer plays for its
// length in milliseconds, a piece for its MIDI length; what was played is recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace kv {

class CHeadlessAudio : public IAudio {
 public:
  explicit CHeadlessAudio(std::function<uint64_t()> clock);

  // The id of a piece that has played to its end by now (once), else 0.
  uint32_t TakeMusicDone();

  // What was played, for tests.
  int Plays(int slot) const { return Valid(slot) ? m_slots[size_t(slot)].plays : 0; }
  int Attenuation(int slot) const { return Valid(slot) ? m_slots[size_t(slot)].attenuation : 0; }
  bool HasBuffer(int slot) const { return Valid(slot) && m_slots[size_t(slot)].used; }
  uint64_t LengthMs(int slot) const { return Valid(slot) ? m_slots[size_t(slot)].lengthMs : 0; }
  int MusicGain() const { return m_musicGain; }
  bool MusicPlaying() const { return m_musicOn; }
  uint64_t MusicLengthMs() const { return m_musicLengthMs; }

  bool CreateBuffer(int slot, const AudioFormat& fmt, const uint8_t* data, size_t size) override;
  void DeleteBuffer(int slot) override;
  bool Play(int slot) override;
  void Stop(int slot) override;
  void Rewind(int slot) override;
  bool IsPlaying(int slot) override;
  void SetAttenuation(int slot, int hundredthsDb) override;
  void SetPosition(int slot, float x, float y, float z) override;
  void SetListener(float, float, float) override {}
  bool SetSoundFont(const std::string& path, std::string* why) override;
  uint32_t MusicPlay(const uint8_t* data, size_t size) override;
  void MusicStop() override { m_musicOn = false; }
  void MusicSetGain(int control) override { m_musicGain = control; }

 private:
  struct Slot {
    bool used = false;
    uint64_t lengthMs = 0;
    uint64_t doneMs = 0;  // played so far, up to the start of the current play
    bool playing = false;
    uint64_t startedAt = 0;
    int attenuation = 0;
    int plays = 0;
  };
  static bool Valid(int slot) { return slot >= 0 && slot < kSlots; }
  void Settle(Slot& s);

  std::function<uint64_t()> m_clock;
  std::vector<Slot> m_slots;
  bool m_font = false;
  bool m_musicOn = false;
  uint32_t m_musicId = 0;
  uint64_t m_musicEnd = 0;
  uint64_t m_musicLengthMs = 0;
  int m_musicGain = 65535;
};

}  // namespace kv
