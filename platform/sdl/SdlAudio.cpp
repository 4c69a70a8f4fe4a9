/*
 * Plays sound through SDL_mixer. Each slot uses the mixer channel with the same number, holds a
 * buffer converted to the device format, gets its loudness from a per-channel effect and its
 * direction from the listener. MIDI music plays from a copy of the data once a sound font is set,
 * and each piece gets a nonzero id. The end of a piece arrives from the mixer's thread as a
 * registered SDL event carrying that id, and TakeDone turns it into MusicDone only if it matches
 * the piece still current.
 */
#include "platform/sdl/SdlAudio.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/Log.h"

namespace kv {
namespace {

constexpr int kRate = 44100;

// The piece now playing and the event type of its end: read by the mixer's thread.
std::atomic<uint32_t> g_playingPiece{0};
std::atomic<uint32_t> g_doneType{0};

void SDLCALL OnMusicFinished() {
  // Also called by Mix_HaltMusic; the id is 0 then, and the notice is dropped.
  SDL_Event e{};
  e.type = g_doneType.load();
  e.user.code = int32_t(g_playingPiece.load());
  SDL_PushEvent(&e);
}

// Float gain on signed 16-bit device samples: the mixer's own 0..128 volume steps
// would turn -45 dB into silence.
void SDLCALL GainEffect(int, void* stream, int len, void* udata) {
  float g = static_cast<std::atomic<float>*>(udata)->load(std::memory_order_relaxed);
  // Near-unity gain leaves the stream untouched; otherwise each 16-bit sample is scaled and
  // rounded.
  if (g >= 0.9999f) return;
  auto* s = static_cast<int16_t*>(stream);
  for (int i = 0, n = len / 2; i < n; ++i) s[i] = int16_t(std::lrint(float(s[i]) * g));
}

class CSdlMixerAudio : public CSdlAudio {
 public:
  bool Open(std::string* why) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      *why = SDL_GetError();
      return false;
    }
    m_subsystem = true;
    Mix_Init(MIX_INIT_MID);
    if (Mix_OpenAudio(kRate, AUDIO_S16SYS, 2, 1024) != 0) {
      *why = Mix_GetError();
      return false;
    }
    m_open = true;
    int freq = 0, channels = 0;
    Uint16 format = 0;
    // The device may differ from what was asked, and buffers are later converted to the format it
    // actually reports.
    Mix_QuerySpec(&freq, &format, &channels);
    m_freq = freq;
    m_format = format;
    m_channels = channels;
    // One channel per slot, so a slot number serves directly as its channel.
    Mix_AllocateChannels(kSlots);
    g_doneType = SDL_RegisterEvents(1);
    Mix_HookMusicFinished(OnMusicFinished);
    // Full loudness until SetAttenuation lowers a slot.
    for (auto& g : m_gain) g = 1.0f;
    return true;
  }

  ~CSdlMixerAudio() override {
    if (m_open) {
      // The hook is removed and the id cleared before halting, so shutting down posts no end of
      // music.
      Mix_HookMusicFinished(nullptr);
      g_playingPiece = 0;
      Mix_HaltMusic();
      if (m_music) Mix_FreeMusic(m_music);
      Mix_HaltChannel(-1);
      // Chunks are freed while the device is still open.
      for (int i = 0; i < kSlots; ++i) FreeSlot(i);
      Mix_CloseAudio();
    }
    Mix_Quit();
    if (m_subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  uint32_t DoneEventType() const override { return g_doneType.load(); }

  bool TakeDone(int32_t code, PlatformEvent* ev) override {
    // Drops the end of a piece that was stopped or replaced: after piece 3 is stopped and 4
    // started, a late notice for 3 is ignored. Clearing m_piece reports each piece only once.
    if (code == 0 || uint32_t(code) != m_piece) return false;
    m_piece = 0;
    *ev = PlatformEvent{};
    ev->type = EventType::MusicDone;
    ev->ch = uint32_t(code);
    return true;
  }

  bool CreateBuffer(int slot, const AudioFormat& fmt, const uint8_t* data, size_t size) override {
    if (!Valid(slot)) return false;
    // The slot is emptied first, so any failure below leaves it without a buffer.
    FreeSlot(slot);
    if ((fmt.bits != 8 && fmt.bits != 16) || (fmt.channels != 1 && fmt.channels != 2) || fmt.rate <= 0 ||
        size > 0x7FFFFFF)
      return false;
    SDL_AudioCVT cvt;
    // The 8-bit source is unsigned, the 16-bit source is signed little-endian; the target is the
    // format the device reported.
    if (SDL_BuildAudioCVT(&cvt, fmt.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB, Uint8(fmt.channels), fmt.rate,
                          m_format, Uint8(m_channels), m_freq) < 0) {
      KV_WARN("sound: cannot convert %d Hz %d-bit %d channels: %s", fmt.rate, fmt.bits, fmt.channels,
              SDL_GetError());
      return false;
    }
    Slot& s = m_slots[slot];
    cvt.len = int(size);
    // Conversion runs in place, so the buffer is sized for the growth len_mult allows, plus a
    // little spare.
    s.pcm.assign(size_t(cvt.len) * size_t(std::max(cvt.len_mult, 1)) + 16, 0);
    if (size) std::memcpy(s.pcm.data(), data, size);
    cvt.buf = s.pcm.data();
    if (cvt.needed && SDL_ConvertAudio(&cvt) != 0) {
      s.pcm.clear();
      return false;
    }
    size_t len = cvt.needed ? size_t(cvt.len_cvt) : size;
    // A chunk of no samples still stands for a loaded (silent) buffer.
    if (len == 0) s.pcm.assign(4, 0), len = 4;
    s.pcm.resize(len);
    // The chunk points into s.pcm rather than copying it, so pcm must stay unchanged while the
    // chunk exists; FreeSlot frees the chunk before clearing pcm.
    s.chunk = Mix_QuickLoad_RAW(s.pcm.data(), Uint32(len));
    if (!s.chunk) {
      s.pcm.clear();
      return false;
    }
    return true;
  }

  void DeleteBuffer(int slot) override {
    if (Valid(slot)) FreeSlot(slot);
  }

  bool Play(int slot) override {
    if (!Valid(slot) || !m_slots[slot].chunk) return false;
    // Halting first makes a repeated Play restart the sound.
    Mix_HaltChannel(slot);
    // Effects are dropped when a channel ends, so they are set for every play.
    Mix_RegisterEffect(slot, GainEffect, nullptr, &m_gain[slot]);
    Mix_SetPosition(slot, m_slots[slot].angle, 0);
    // Succeeds only if the mixer took the slot's own channel.
    return Mix_PlayChannel(slot, m_slots[slot].chunk, 0) == slot;
  }

  void Stop(int slot) override {
    if (Valid(slot) && IsPlaying(slot)) Mix_HaltChannel(slot);
  }

  // A chunk always plays from its start.
  void Rewind(int) override {}

  bool IsPlaying(int slot) override {
    // Comparing the chunk keeps a channel busy with some other chunk from counting as this slot
    // playing.
    return Valid(slot) && m_slots[slot].chunk && Mix_Playing(slot) && Mix_GetChunk(slot) == m_slots[slot].chunk;
  }

  void SetAttenuation(int slot, int hundredthsDb) override {
    if (!Valid(slot)) return;
    hundredthsDb = std::clamp(hundredthsDb, -10000, 0);
    // Hundredths of a decibel divided by 2000 give the power of ten for amplitude: -600 gives
    // about 0.5, and the clamp keeps the range between 0 and -100 dB.
    m_gain[slot] = float(std::pow(10.0, hundredthsDb / 2000.0));
  }

  void SetPosition(int slot, float x, float, float z) override {
    if (!Valid(slot)) return;
    float dx = x - m_lx, dz = z - m_lz;
    if (dx == 0 && dz == 0) {
      m_slots[slot].angle = 0;
      return;
    }
    // 0 degrees ahead (+z), 90 to the right (+x).
    double deg = std::atan2(double(dx), double(dz)) * 180.0 / M_PI;
    if (deg < 0) deg += 360.0;
    // Rounding 359.6 gives 360, which the modulo turns back into 0.
    m_slots[slot].angle = Sint16(std::lrint(deg) % 360);
  }

  void SetListener(float x, float, float z) override {
    m_lx = x;
    m_lz = z;
  }

  bool SetSoundFont(const std::string& path, std::string* why) override {
    // Cleared first, so a failed call leaves music off.
    m_font = false;
    if (!Mix_HasMusicDecoder("MIDI")) {
      if (why) *why = "SDL2_mixer was built without MIDI";
      return false;
    }
    if (path.empty() || ::access(path.c_str(), R_OK) != 0) {
      if (why) *why = "cannot read " + path;
      return false;
    }
    if (!Mix_SetSoundFonts(path.c_str())) {
      if (why) *why = Mix_GetError();
      return false;
    }
    m_font = true;
    return true;
  }

  uint32_t MusicPlay(const uint8_t* data, size_t size) override {
    MusicStop();
    if (!m_font || size == 0 || size > 0x7FFFFFFF) return 0;
    // The data is copied into m_bytes because the mixer reads from that memory while the piece
    // plays; the stream wrapping it is freed along with the music.
    m_bytes.assign(data, data + size);
    m_music = Mix_LoadMUS_RW(SDL_RWFromConstMem(m_bytes.data(), int(m_bytes.size())), 1);
    if (!m_music) {
      KV_WARN("music: %s", Mix_GetError());
      return 0;
    }
    // Ids skip 0, which means no piece.
    if (++m_lastPiece == 0) ++m_lastPiece;
    m_piece = m_lastPiece;
    // Published before playback starts, so the finish callback sees this piece's id.
    g_playingPiece = m_piece;
    ApplyGain();
    if (Mix_PlayMusic(m_music, 1) != 0) {
      KV_WARN("music: %s", Mix_GetError());
      MusicStop();
      return 0;
    }
    return m_piece;
  }

  void MusicStop() override {
    // Clearing the ids before halting makes the callback triggered by Mix_HaltMusic carry 0, which
    // TakeDone ignores.
    m_piece = 0;
    g_playingPiece = 0;
    if (!m_music) return;
    Mix_HaltMusic();
    Mix_FreeMusic(m_music);
    m_music = nullptr;
  }

  void MusicSetGain(int control) override {
    m_musicGain = std::clamp(control, 0, 65535);
    ApplyGain();
  }

 private:
  struct Slot {
    std::vector<uint8_t> pcm;
    Mix_Chunk* chunk = nullptr;
    Sint16 angle = 0;
  };
  static bool Valid(int slot) { return slot >= 0 && slot < kSlots; }

  void FreeSlot(int slot) {
    Slot& s = m_slots[slot];
    if (s.chunk) {
      Mix_HaltChannel(slot);
      Mix_FreeChunk(s.chunk);
    }
    s.chunk = nullptr;
    s.pcm.clear();
  }

  // Maps 0..65535 onto the mixer's 0..128 with rounding: 65535 gives 128, 32768 gives 64.
  void ApplyGain() { Mix_VolumeMusic((m_musicGain * MIX_MAX_VOLUME + 32767) / 65535); }

  bool m_subsystem = false;
  bool m_open = false;
  int m_freq = kRate;
  Uint16 m_format = AUDIO_S16SYS;
  int m_channels = 2;
  Slot m_slots[kSlots];
  // Atomic because GainEffect reads these on the mixer's thread.
  std::atomic<float> m_gain[kSlots];
  float m_lx = 0, m_lz = 0;
  bool m_font = false;
  Mix_Music* m_music = nullptr;
  std::vector<uint8_t> m_bytes;
  uint32_t m_piece = 0;
  uint32_t m_lastPiece = 0;
  int m_musicGain = 65535;
};

}  // namespace

std::unique_ptr<CSdlAudio> CreateSdlAudio(std::string* why) {
  auto a = std::make_unique<CSdlMixerAudio>();
  std::string reason;
  // On failure the object is destroyed, and its destructor undoes only the steps Open reached.
  if (!a->Open(&reason)) {
    if (why) *why = reason;
    return nullptr;
  }
  return a;
}

}  // namespace kv
