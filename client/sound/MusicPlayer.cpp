/*
 * CMixer stores the music gain and passes it to the device only after FindSynthesizerVolume
 * enables control. CMusicPlayer caches piece bytes under lower-cased names, reading each one once
 * through its reader. It starts the current piece on the device and keeps the device's piece
 * number, so end notices for older pieces can be told apart. Play stops whatever is playing before
 * it starts.
 */
#include "client/sound/MusicPlayer.h"

#include <algorithm>

#include "client/sound/AudioLog.h"
#include "common/Log.h"

namespace kv {
namespace {

std::string Lower(std::string s) {
  // Only ASCII letters are lowered, so names that differ only in ASCII case share one cache entry.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

}  // namespace

bool CMixer::Open(IAudio* audio) {
  m_audio = audio;
  m_control = false;
  return audio != nullptr;
}

bool CMixer::FindSynthesizerVolume() {
  m_control = m_audio != nullptr;
  return m_control;
}

void CMixer::SetValue(int value) {
  m_value = std::clamp(value, 0, 65535);
  if (m_control) m_audio->MusicSetGain(m_value);
}

void CMixer::Close() {
  m_control = false;
  m_audio = nullptr;
}

CMusicPlayer::CMusicPlayer(IAudio* audio, ResourceReader reader) : m_audio(audio), m_reader(std::move(reader)) {}

bool CMusicPlayer::Init(const std::string& soundFont) {
  m_font = false;
  if (!m_audio) return false;
  std::string why;
  m_font = m_audio->SetSoundFont(soundFont, &why);
  if (!m_font) KV_WARN("music: no sound font (%s); the game plays no music", why.c_str());
  return m_font;
}

int CMusicPlayer::LoadPieces(const std::vector<std::string>& names) {
  for (const std::string& n : names)
    if (!Bytes(n)) {
      KV_WARN("music: %s is not in the pack", n.c_str());
      // The scan stops at the first missing piece; the pieces read before it stay cached.
      return 0;
    }
  return 1;
}

const std::vector<uint8_t>* CMusicPlayer::Bytes(const std::string& name) {
  const std::string key = Lower(name);
  auto it = m_pieces.find(key);
  if (it != m_pieces.end()) return &it->second;
  std::vector<uint8_t> bytes;
  // A failed read is not cached, so a missing name is tried again on each lookup.
  if (!m_reader || !m_reader(name, &bytes)) return nullptr;
  return &m_pieces.emplace(key, std::move(bytes)).first->second;
}

bool CMusicPlayer::Start(const char* verb) {
  if (!m_audio || !m_font) return false;
  const std::vector<uint8_t>* bytes = Bytes(m_file);
  uint32_t piece = bytes ? m_audio->MusicPlay(bytes->data(), bytes->size()) : 0;
  // On failure m_piece becomes 0, so a late end notice for the previous piece no longer matches.
  m_piece = piece;
  if (!piece) {
    AudioLog("music fail %s %s", m_file.c_str(), bytes ? "the synthesizer refuses it" : "not in the pack");
    return false;
  }
  AudioLog("music %s %s", verb, m_file.c_str());
  return true;
}

int CMusicPlayer::Play() {
  // Whatever played is closed first, as the sequencer's "close all" did.
  if (m_audio) m_audio->MusicStop();
  m_piece = 0;
  if (!Start("play")) return 0;
  m_playing = true;
  return 1;
}

int CMusicPlayer::Play(const std::string& name) {
  SetFile(name);
  return Play();
}

void CMusicPlayer::Restart(uint32_t piece) {
  if (!m_playing || piece == 0 || piece != m_piece) return;
  Start("restart");
}

void CMusicPlayer::Close() {
  if (m_audio) m_audio->MusicStop();
  m_piece = 0;
  m_playing = false;
  AudioLog("music close");
}

void CMusicPlayer::SetVolume(int setting) {
  m_volume = std::clamp(setting, 0, 100);
  // For example, setting 100 gives 65500, just under the mixer's 65535 ceiling, and 50 gives
  // 32750.
  const int control = m_volume * 655;
  if (m_mixer) m_mixer->SetValue(control);
  AudioLog("music volume %d", control);
}

}  // namespace kv
