/*
 * Imitates a sound device that makes no sound: each slot keeps a length in milliseconds and how
 * much of it has played, measured on the clock passed in. Settle brings a slot up to date only
 * when Play, Stop or IsPlaying looks at it. Music needs a readable sound font first; MusicPlay
 * takes the length from the MIDI data, and TakeMusicDone reports the piece once the clock passes
 * its end.
 */
#include "platform/headless/HeadlessAudio.h"

#include <unistd.h>

#include <algorithm>

#include "common/Midi.h"

namespace kv {

CHeadlessAudio::CHeadlessAudio(std::function<uint64_t()> clock) : m_clock(std::move(clock)), m_slots(kSlots) {}

void CHeadlessAudio::Settle(Slot& s) {
  if (!s.playing) return;
  uint64_t now = m_clock();
  // Counts nothing when the clock reads earlier than the start, instead of wrapping the unsigned
  // difference.
  uint64_t played = now - std::min(now, s.startedAt);
  // Example: 200 ms done, 500 ms long, started at 1000; at 1300 the sum reaches 500, so the slot
  // ends with doneMs pinned to its length.
  if (s.doneMs + played >= s.lengthMs) {
    s.playing = false;
    s.doneMs = s.lengthMs;
  }
}

bool CHeadlessAudio::CreateBuffer(int slot, const AudioFormat& fmt, const uint8_t*, size_t size) {
  if (!Valid(slot)) return false;
  Slot& s = m_slots[size_t(slot)];
  // The slot is cleared before the format is checked, so a rejected format leaves it without a
  // buffer; the sample bytes are never read.
  s = Slot{};
  if (fmt.avgBytesPerSec <= 0 || (fmt.channels != 1 && fmt.channels != 2) || (fmt.bits != 8 && fmt.bits != 16))
    return false;
  s.used = true;
  // 22050 bytes at 44100 bytes a second give 500 ms.
  s.lengthMs = uint64_t(size) * 1000 / uint64_t(fmt.avgBytesPerSec);
  return true;
}

void CHeadlessAudio::DeleteBuffer(int slot) {
  if (Valid(slot)) m_slots[size_t(slot)] = Slot{};
}

bool CHeadlessAudio::Play(int slot) {
  if (!Valid(slot) || !m_slots[size_t(slot)].used) return false;
  Slot& s = m_slots[size_t(slot)];
  Settle(s);
  ++s.plays;
  s.startedAt = m_clock();
  // A slot that ran to its end keeps doneMs at its length, so it stays silent (though counted as
  // played) until Rewind resets it.
  s.playing = s.doneMs < s.lengthMs;
  return true;
}

void CHeadlessAudio::Stop(int slot) {
  if (!Valid(slot)) return;
  Slot& s = m_slots[size_t(slot)];
  Settle(s);
  if (s.playing) s.doneMs += m_clock() - s.startedAt;
  s.playing = false;
}

void CHeadlessAudio::Rewind(int slot) {
  if (!Valid(slot)) return;
  Slot& s = m_slots[size_t(slot)];
  s.doneMs = 0;
  s.startedAt = m_clock();
}

bool CHeadlessAudio::IsPlaying(int slot) {
  if (!Valid(slot)) return false;
  Settle(m_slots[size_t(slot)]);
  return m_slots[size_t(slot)].playing;
}

void CHeadlessAudio::SetAttenuation(int slot, int hundredthsDb) {
  if (Valid(slot)) m_slots[size_t(slot)].attenuation = hundredthsDb;
}

void CHeadlessAudio::SetPosition(int, float, float, float) {}

bool CHeadlessAudio::SetSoundFont(const std::string& path, std::string* why) {
  // Silent, but as strict as a real synthesizer about the font being there.
  m_font = !path.empty() && ::access(path.c_str(), R_OK) == 0;
  if (!m_font && why) *why = "cannot read " + path;
  return m_font;
}

uint32_t CHeadlessAudio::MusicPlay(const uint8_t* data, size_t size) {
  m_musicOn = false;
  SMidiInfo info;
  if (!m_font || !ReadMidi(data, size, &info, nullptr)) return 0;
  // At least a millisecond, so a piece without notes cannot end within the same pass
  // that restarted it.
  m_musicLengthMs = std::max<uint64_t>(1, info.lengthUs / 1000);
  m_musicEnd = m_clock() + m_musicLengthMs;
  m_musicOn = true;
  // Id 0 means no piece, so the counter skips it when it wraps.
  if (++m_musicId == 0) ++m_musicId;
  return m_musicId;
}

uint32_t CHeadlessAudio::TakeMusicDone() {
  // Reports the id once; m_musicOn then stays false until the next MusicPlay.
  if (!m_musicOn || m_clock() < m_musicEnd) return 0;
  m_musicOn = false;
  return m_musicId;
}

}  // namespace kv
