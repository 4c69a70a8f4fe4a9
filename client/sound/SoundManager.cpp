/*
 * Keeps up to kSlots wave buffers on the audio device: m_used marks the filled slots, and m_slots
 * holds each one's name and last position. PlaySoundAt drops sounds out of hearing. GetBuffer then
 * picks a slot: an idle one already holding the name, else an empty one, else an idle one, else
 * the one farthest from the listener. Any slot other than an idle one with the same name is freed
 * and reloaded through the reader and ReadWave. Map position (x, y) becomes device position (x, 0,
 * -y). One attenuation applies to every loaded buffer.
 */
#include "client/sound/SoundManager.h"

#include <algorithm>

#include "client/sound/AudioLog.h"
#include "client/sound/Wave.h"
#include "common/Log.h"
#include "common/ResFile.h"

namespace kv {
namespace {

// Resource names are compared without regard to case, as the pack does.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

bool ReadPackResource(const std::string& name, std::vector<uint8_t>* out) {
  CResFile f;
  if (!f.Open(name.c_str())) return false;
  out->resize(f.GetLength());
  // An empty resource still returns true with no bytes. A short read shrinks the bytes to what was
  // read.
  size_t got = out->empty() ? 0 : f.Read(out->data(), out->size());
  out->resize(got);
  return true;
}

CSoundManager::CSoundManager(IAudio* audio, std::string reason, ResourceReader reader)
    : m_audio(audio), m_reason(std::move(reason)), m_reader(std::move(reader)) {}

CSoundManager::~CSoundManager() {
  for (int i = 0; i < kSlots; ++i) Free(i);
}

int CSoundManager::Init() {
  if (!m_audio) {
    // Without a device, m_available stays false, so PlaySoundAt returns 0 and SetListener only
    // stores the position.
    m_available = false;
    m_result = "Direct Sound Initialize Failed!";
    KV_WARN("sound: no audio device (%s); the game runs without sound",
            m_reason.empty() ? "unknown" : m_reason.c_str());
    return 2;
  }
  m_available = true;
  m_result.clear();
  // The listener position stored before Init is applied now.
  m_audio->SetListener(float(m_listenerX), 0.0f, float(-m_listenerY));
  return 1;
}

void CSoundManager::SetListener(int x, int y) {
  m_listenerX = x;
  m_listenerY = y;
  if (m_available) m_audio->SetListener(float(x), 0.0f, float(-y));
}

const CSoundBuffer* CSoundManager::Slot(int i) const {
  return i >= 0 && i < kSlots && m_used[i] ? &m_slots[i] : nullptr;
}

void CSoundManager::Free(int slot) {
  // The device buffer is deleted only for a used slot with a device; the slot is then reset to an
  // empty buffer.
  if (m_used[slot] && m_audio) m_audio->DeleteBuffer(slot);
  m_used[slot] = false;
  m_slots[slot] = CSoundBuffer{};
}

bool CSoundManager::Load(int slot, const std::string& name) {
  std::vector<uint8_t> bytes;
  if (!m_reader || !m_reader(name, &bytes)) {
    AudioLog("sound fail %s not in the pack", name.c_str());
    return false;
  }
  SWave wave;
  std::string why;
  if (!ReadWave(bytes.data(), bytes.size(), &wave, &why)) {
    AudioLog("sound fail %s %s", name.c_str(), why.c_str());
    KV_DEBUG("sound: %s: %s", name.c_str(), why.c_str());
    return false;
  }
  // Load is reached only from GetBuffer, which PlaySoundAt calls only when the manager is
  // available, so m_audio is set here.
  if (!m_audio->CreateBuffer(slot, wave.format, wave.data, wave.size)) {
    AudioLog("sound fail %s the device refuses its format", name.c_str());
    return false;
  }
  m_used[slot] = true;
  CSoundBuffer& b = m_slots[slot];
  b.name = name;
  b.length = uint32_t(wave.size);
  b.durationMs = wave.DurationMs();
  // A new buffer sits at the listener until it plays.
  b.x = float(m_listenerX);
  b.y = 0;
  b.z = float(-m_listenerY);
  // The current attenuation is applied at load, so buffers loaded after SetVolume get the present
  // volume.
  m_audio->SetAttenuation(slot, m_attenuation);
  return true;
}

int CSoundManager::GetBuffer(const std::string& name) {
  for (int i = 0; i < kSlots; ++i)
    if (m_used[i] && SameName(m_slots[i].name, name) && !m_audio->IsPlaying(i)) return i;
  int chosen = -1;
  for (int i = 0; i < kSlots && chosen < 0; ++i)
    if (!m_used[i]) chosen = i;
  // Next choice is an idle slot that holds some other sound.
  for (int i = 0; i < kSlots && chosen < 0; ++i)
    if (!m_audio->IsPlaying(i)) chosen = i;
  if (chosen < 0) {
    // The farthest sound; equally far ones keep the first, and none at the listener's
    // own place is ever cut off.
    const double lx = m_listenerX, lz = -m_listenerY;
    double best = 0;
    for (int i = 0; i < kSlots; ++i) {
      const CSoundBuffer& b = m_slots[i];
      // For example, with the listener at (0, 0) and a slot at x 300, z -400, d is 250000.
      // Starting best at 0 with a strict comparison is what keeps the first of equals and skips
      // any slot at distance 0.
      double d = (b.x - lx) * (b.x - lx) + double(b.y) * b.y + (b.z - lz) * (b.z - lz);
      if (d > best) best = d, chosen = i;
    }
  }
  if (chosen < 0) {
    AudioLog("sound fail %s all %d buffers busy", name.c_str(), kSlots);
    return -1;
  }
  // The chosen slot is freed even while playing, which cuts that sound off before the new one
  // loads.
  Free(chosen);
  return Load(chosen, name) ? chosen : -1;
}

int CSoundManager::PlaySoundAt(const std::string& name, int x, int y) {
  const int64_t dx = int64_t(m_listenerX) - x, dy = int64_t(m_listenerY) - y;
  // For example, with the listener at (0, 0), a sound at (300, 400) gives exactly 250000 and is
  // heard; one at (301, 400) returns 1 without playing. The 64-bit terms keep large coordinates
  // from overflowing.
  if (dx * dx + dy * dy > kHearingSq) return 1;
  if (!m_available) return 0;
  int slot = GetBuffer(name);
  if (slot < 0) return 0;
  // A reused buffer is stopped and rewound so it plays from its start.
  m_audio->Stop(slot);
  m_audio->Rewind(slot);
  CSoundBuffer& b = m_slots[slot];
  b.x = float(x);
  b.y = 0;
  b.z = float(-y);
  m_audio->SetPosition(slot, b.x, b.y, b.z);
  if (!m_audio->Play(slot)) {
    AudioLog("sound fail %s the device does not play it", name.c_str());
    return 0;
  }
  AudioLog("sound play %s slot %d att %d", name.c_str(), slot, m_attenuation);
  return 1;
}

void CSoundManager::StopAll() {
  if (!m_available) return;
  for (int i = 0; i < kSlots; ++i)
    if (m_used[i]) m_audio->Stop(i);
  AudioLog("sound stopall");
}

void CSoundManager::SetVolume(int setting) {
  // Setting 0 gives -7000, 50 gives -4500 (the starting value), and 100 gives -2000.
  m_attenuation = std::clamp(setting, 0, 100) * 50 - 7000;
  if (m_available)
    for (int i = 0; i < kSlots; ++i)
      if (m_used[i]) m_audio->SetAttenuation(i, m_attenuation);
  AudioLog("sound volume %d", m_attenuation);
}

}  // namespace kv
