// Music: one MIDI piece of the pack at a time, looped by starting it again when it
// ends, at the program's own music gain.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/sound/SoundManager.h"
#include "platform/Platform.h"

namespace kv {

constexpr const char* kDefaultSoundFont = "/usr/share/sounds/sf2/default-GM.sf2";

// The program's music gain: the only "mixer" it ever changes (never the desktop's).
class CMixer {
 public:
  // False without a sound device.
  bool Open(IAudio* audio);
  // The synthesizer's volume control; false when there is none.
  bool FindSynthesizerVolume();
  // 0 to 65535; no effect without a control.
  void SetValue(int value);
  int Value() const { return m_value; }
  void Close();

 private:
  IAudio* m_audio = nullptr;
  bool m_control = false;
  int m_value = 65535;
};

class CMusicPlayer {
 public:
  // AUDIO may be null (no device): nothing plays then.
  explicit CMusicPlayer(IAudio* audio, ResourceReader reader = ReadPackResource);

  // Sets the sound font; without one music stays off (said once in the log).
  bool Init(const std::string& soundFont);
  // Pieces are kept in memory, never written out; 1 when every name was read.
  int LoadPieces(const std::vector<std::string>& names);
  void SetMixer(CMixer* mixer) { m_mixer = mixer; }

  void SetFile(const std::string& name) { m_file = name; }
  // Starts the current piece from its beginning: 1, or 0 (the playing flag is then left
  // as it was).
  int Play();
  int Play(const std::string& name);
  // The end notice of piece PIECE: the current piece starts again from 0. A notice of
  // a piece that was closed or replaced since is ignored.
  void Restart(uint32_t piece);
  void Close();
  // Stores the 0..100 setting; the mixer control becomes setting x 655.
  void SetVolume(int setting);

  bool Playing() const { return m_playing; }
  const std::string& File() const { return m_file; }
  int Volume() const { return m_volume; }
  uint32_t Piece() const { return m_piece; }

 private:
  const std::vector<uint8_t>* Bytes(const std::string& name);
  bool Start(const char* verb);

  IAudio* m_audio;
  ResourceReader m_reader;
  CMixer* m_mixer = nullptr;
  bool m_font = false;
  std::map<std::string, std::vector<uint8_t>> m_pieces;
  std::string m_file;
  bool m_playing = false;
  uint32_t m_piece = 0;
  int m_volume = 50;
};

}  // namespace kv
