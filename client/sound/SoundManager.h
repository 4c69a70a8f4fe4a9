// Sound effects: wave resources of the pack played once at a map position around one
// listener, through a cache of 16 buffers kept ready by name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace kv {

// Reads a resource's bytes by name; false when there is no such resource.
using ResourceReader = std::function<bool(const std::string& name, std::vector<uint8_t>* out)>;
bool ReadPackResource(const std::string& name, std::vector<uint8_t>* out);

// One loaded sound.
struct CSoundBuffer {
  std::string name;
  uint32_t length = 0;      // bytes of samples
  uint32_t durationMs = 0;  // length x 1000 / bytes per second
  float x = 0, y = 0, z = 0;  // where it last played
};

class CSoundManager {
 public:
  static constexpr int kSlots = IAudio::kSlots;
  static constexpr int64_t kHearingSq = 500 * 500;  // farther than 500 pixels is not heard
  static constexpr int kStartAttenuation = -4500;

  // AUDIO may be null (no device; REASON says why). It must outlive the manager.
  CSoundManager(IAudio* audio, std::string reason, ResourceReader reader = ReadPackResource);
  ~CSoundManager();
  CSoundManager(const CSoundManager&) = delete;
  CSoundManager& operator=(const CSoundManager&) = delete;

  // 1 ok, 2 no sound. The game goes on either way.
  int Init();
  const std::string& ResultText() const { return m_result; }
  bool Available() const { return m_available; }

  void SetListener(int x, int y);
  // Plays a wave resource once at map position (x, y). 1 when played or out of hearing,
  // 0 when nothing could play.
  int PlaySoundAt(const std::string& name, int x, int y);
  void StopAll();
  // From a 0..100 setting: hundredths of a decibel, setting x 50 - 7000, applied to
  // every loaded buffer as well.
  void SetVolume(int setting);
  int Attenuation() const { return m_attenuation; }

  // The slot's buffer, or null when empty.
  const CSoundBuffer* Slot(int i) const;

 private:
  int GetBuffer(const std::string& name);
  bool Load(int slot, const std::string& name);
  void Free(int slot);

  IAudio* m_audio;
  std::string m_reason;
  ResourceReader m_reader;
  bool m_available = false;
  std::string m_result;
  int m_listenerX = 0, m_listenerY = 0;
  int m_attenuation = kStartAttenuation;
  CSoundBuffer m_slots[kSlots];
  bool m_used[kSlots] = {};
};

}  // namespace kv
