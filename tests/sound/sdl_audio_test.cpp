// The SDL2_mixer device on SDL's dummy driver: every wave and every piece of the pack
// plays, a piece's end arrives as an event, and every piece renders audibly through
// FluidSynth. A missing sound font is a failure: the game would have no music.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/sound/MusicPlayer.h"
#include "client/sound/SoundManager.h"
#include "client/sound/Wave.h"
#include "common/ResFile.h"
#include "tests/sound/SoundFixtures.h"
#include "tests/support/Programs.h"
#ifdef KV_HAVE_SDL
#include "platform/sdl/SdlPlatform.h"
#endif

namespace kv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A pack entry or fixture, by name, with its whole contents.
struct SNamed {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The pack's entries with the given ending, and the fixtures beside them.
std::vector<SNamed> PackEntries(const char* ending) {
  std::vector<SNamed> out;
  // KV_PACK_PATH comes from the build; if the pack cannot be opened the list is empty.
  PackSetPath(KV_PACK_PATH);
  if (PackOpen() != 0) return out;
  for (int i = 0; i < PackCount(); ++i) {
    std::string n = PackEntry(i)->name;
    // Names shorter than the four-character ending are skipped.
    if (n.size() < 4) continue;
    std::string tail = n.substr(n.size() - 4);
    // Only the name's tail is lowercased, so ENDING must be given in lowercase to match ".WAV" as
    // well as ".wav".
    for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (tail != ending) continue;
    SNamed e{n, {}};
    // Entries that fail to read are left out without a message.
    if (ReadPackResource(n, &e.bytes)) out.push_back(std::move(e));
  }
  return out;
}

std::vector<SNamed> Waves() {
  auto w = PackEntries(".wav");
  std::vector<uint8_t> st8;
  // An 8-bit square wave around the unsigned midpoint 128, at 88 and 168, switching every 30
  // bytes; 4000 bytes are 2000 stereo frames, about 181 ms at 11025 Hz.
  for (int i = 0; i < 4000; ++i) st8.push_back(uint8_t(128 + ((i / 30) % 2 ? 40 : -40)));
  // 11025 samples at 22050 Hz: half a second of 16-bit mono.
  w.push_back({"fixture-16-mono", Wave16(11025, 22050)});
  // The format is PCM, 2 channels, 11025 Hz, 22050 bytes a second and 2-byte blocks of 8 bits, so
  // every field agrees with the others.
  w.push_back({"fixture-8-stereo", Riff({Chunk("fmt ", FmtBody(1, 2, 11025, 22050, 2, 8)), Chunk("data", st8)})});
  return w;
}

std::vector<SNamed> Pieces() {
  auto p = PackEntries(".mid");
  // Tune(3) lasts 1.5 s.
  p.push_back({"fixture-tune", Tune(3)});
  return p;
}

// Outside the SDL guard, so a build without SDL still fails when the font is absent.
TEST(SoundFont, TheDefaultGeneralMidiFontIsInstalled) {
  // Not a skip: without it the game has no music (scripts/deps.sh installs it).
  EXPECT_TRUE(fs::is_regular_file(kDefaultSoundFont)) << kDefaultSoundFont << " is missing";
}

#ifdef KV_HAVE_SDL
class SdlAudio : public ::testing::Test {
 protected:
  // The dummy drivers are set before the platform is created, so no real sound card or display is
  // needed.
  void SetUp() override {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    m_platform = CreateSdlPlatform(true);
    ASSERT_NE(m_platform, nullptr);
    m_audio = m_platform->Audio();
    ASSERT_NE(m_audio, nullptr) << m_platform->AudioUnavailableReason();
  }
  // Waits for the end notice of PIECE; false after LIMIT.
  bool WaitForEnd(uint32_t piece, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      PlatformEvent ev;
      while (m_platform->PollEvent(&ev))
        if (ev.type == EventType::MusicDone && ev.ch == piece) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::unique_ptr<IPlatform> m_platform;
  IAudio* m_audio = nullptr;
};

TEST_F(SdlAudio, EveryWavePlaysToItsEnd) {
  auto waves = Waves();
  ASSERT_GE(waves.size(), 3u) << "the pack holds no waves";
  // Sixteen at a time, one a slot, as the game does.
  for (size_t first = 0; first < waves.size(); first += IAudio::kSlots) {
    uint32_t longest = 0;
    size_t n = std::min<size_t>(IAudio::kSlots, waves.size() - first);
    for (size_t i = 0; i < n; ++i) {
      const SNamed& w = waves[first + i];
      SCOPED_TRACE(w.name);
      SWave wave;
      std::string why;
      ASSERT_TRUE(ReadWave(w.bytes.data(), w.bytes.size(), &wave, &why)) << why;
      int slot = int(i);
      ASSERT_TRUE(m_audio->CreateBuffer(slot, wave.format, wave.data, wave.size));
      // -4500 is the attenuation the sound manager gives at volume 50.
      m_audio->SetAttenuation(slot, -4500);
      m_audio->SetPosition(slot, 0, 0, 0);
      ASSERT_TRUE(m_audio->Play(slot));
      // A wave under 50 ms may already have finished before IsPlaying is asked.
      EXPECT_TRUE(m_audio->IsPlaying(slot) || wave.DurationMs() < 50);
      longest = std::max(longest, wave.DurationMs());
    }
    // One deadline for the whole batch: the longest wave plus 3 s of slack.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(longest + 3000);
    for (size_t i = 0; i < n; ++i) {
      while (m_audio->IsPlaying(int(i)) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
      EXPECT_FALSE(m_audio->IsPlaying(int(i))) << waves[first + i].name << " never ends";
    }
  }
  // A stopped buffer is no longer playing; a deleted slot plays nothing.
  auto w = Wave16(22050 * 5);
  SWave wave;
  ASSERT_TRUE(ReadWave(w.data(), w.size(), &wave, nullptr));
  ASSERT_TRUE(m_audio->CreateBuffer(0, wave.format, wave.data, wave.size));
  ASSERT_TRUE(m_audio->Play(0));
  EXPECT_TRUE(m_audio->IsPlaying(0));
  m_audio->Stop(0);
  EXPECT_FALSE(m_audio->IsPlaying(0));
  m_audio->DeleteBuffer(0);
  EXPECT_FALSE(m_audio->Play(0));
}

TEST_F(SdlAudio, EveryPiecePlaysAndTheEndOfOneArrivesOnlyForTheCurrentPiece) {
  std::string why;
  ASSERT_TRUE(m_audio->SetSoundFont(kDefaultSoundFont, &why)) << why;
  // 32750 is the gain the music player gives at volume 50.
  m_audio->MusicSetGain(32750);
  for (const SNamed& p : Pieces()) {
    SCOPED_TRACE(p.name);
    uint32_t piece = m_audio->MusicPlay(p.bytes.data(), p.bytes.size());
    EXPECT_NE(piece, 0u);
    // Each piece plays for 100 ms and is then replaced by the next, so only a nonzero id is
    // checked, not its end.
    std::this_thread::sleep_for(100ms);
  }
  m_audio->MusicStop();
  // A 1.5 s tune plays to its end and says so once.
  auto tune = Tune(3);
  uint32_t piece = m_audio->MusicPlay(tune.data(), tune.size());
  ASSERT_NE(piece, 0u);
  // Ten seconds is ample for a 1.5 s tune at real-time speed on the dummy driver.
  EXPECT_TRUE(WaitForEnd(piece, 10s));
  // Replaced and stopped pieces say nothing.
  uint32_t replaced = m_audio->MusicPlay(tune.data(), tune.size());
  uint32_t stopped = m_audio->MusicPlay(tune.data(), tune.size());
  m_audio->MusicStop();
  // The 3 s wait runs past the tune's 1.5 s length, so an end notice for the replaced piece would
  // have come by then.
  EXPECT_FALSE(WaitForEnd(replaced, 3s));
  EXPECT_FALSE(WaitForEnd(stopped, 1s));
  // Not a MIDI file: refused.
  std::vector<uint8_t> junk(100, 'x');
  EXPECT_EQ(m_audio->MusicPlay(junk.data(), junk.size()), 0u);
}

TEST_F(SdlAudio, WithoutASoundFontNoPiecePlays) {
  std::string why;
  EXPECT_FALSE(m_audio->SetSoundFont("/nonexistent/none.sf2", &why));
  // The reason must name the path it failed on.
  EXPECT_NE(why.find("/nonexistent/none.sf2"), std::string::npos);
  auto tune = Tune(1);
  EXPECT_EQ(m_audio->MusicPlay(tune.data(), tune.size()), 0u);
}
#endif

TEST(SoundTool, EveryPieceRendersAboveALoudnessFloor) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("render-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto pieces = Pieces();
  for (const SNamed& p : pieces) {
    SCOPED_TRACE(p.name);
    fs::path in = dir / "piece.mid", out = dir / "piece.wav";
    // Each piece goes through the same input and output files, overwritten on every pass.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(p.bytes.data()), std::streamsize(p.bytes.size()));
    pid_t pid = Spawn({std::string(KV_DIST_DIR) + "/kvtool", "sound", "render", in.string(), out.string()}, {},
                      dir / "render.out", dir / "render.err");
    // The renderer gets up to 120 s a piece; on failure its stderr is shown.
    ASSERT_EQ(WaitFor(pid, 120s), 0) << ReadAll(dir / "render.err");
    std::string wav = ReadAll(out);
    SWave w;
    std::string why;
    ASSERT_TRUE(ReadWave(reinterpret_cast<const uint8_t*>(wav.data()), wav.size(), &w, &why)) << why;
    ASSERT_EQ(w.format.bits, 16);
    double sum = 0;
    // Samples from every channel are counted together, two little-endian bytes each.
    size_t n = w.size / 2;
    for (size_t i = 0; i < n; ++i) {
      // Two bytes make a signed 16-bit sample, and dividing by 32768 scales it into [-1, 1).
      double v = int16_t(w.data[2 * i] | w.data[2 * i + 1] << 8) / 32768.0;
      sum += v * v;
    }
    // The 1e-30 keeps log10 away from zero when every sample is silent; an empty render counts as
    // -300 dB. A square wave at full scale gives 0 dB.
    double rmsDb = n ? 10 * std::log10(sum / double(n) + 1e-30) : -300;
    EXPECT_GT(rmsDb, -50.0) << "almost silent";
  }
  fs::remove_all(dir);
}

TEST(SoundTool, InfoTellsWhatAPieceAndAWaveHold) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("info-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto tune = Tune(3);
  std::ofstream(dir / "t.mid", std::ios::binary).write(reinterpret_cast<const char*>(tune.data()), std::streamsize(tune.size()));
  auto wave = Wave16(11025, 22050);
  std::ofstream(dir / "t.wav", std::ios::binary).write(reinterpret_cast<const char*>(wave.data()), std::streamsize(wave.size()));
  pid_t pid = Spawn({std::string(KV_DIST_DIR) + "/kvtool", "sound", "info", (dir / "t.mid").string()}, {},
                    dir / "midi.out", dir / "midi.err");
  ASSERT_EQ(WaitFor(pid, 30s), 0) << ReadAll(dir / "midi.err");
  std::string midi = ReadAll(dir / "midi.out");
  // Tune(3): format 1, three tracks, 96 ticks a quarter note, 1.5 s, one program change, and drum
  // events.
  for (const char* line : {"format 1\n", "tracks 3\n", "division 96\n", "length_s 1.50\n", "programs 1\n", "drums yes\n"})
    EXPECT_NE(midi.find(line), std::string::npos) << line << " in\n" << midi;
  pid = Spawn({std::string(KV_DIST_DIR) + "/kvtool", "sound", "info", (dir / "t.wav").string()}, {}, dir / "wave.out",
              dir / "wave.err");
  ASSERT_EQ(WaitFor(pid, 30s), 0) << ReadAll(dir / "wave.err");
  std::string w = ReadAll(dir / "wave.out");
  // A quarter of full scale is -12 dB.
  for (const char* line : {"rate 22050\n", "bits 16\n", "channels 1\n", "length_ms 500\n", "peak_dbfs -12.0\n"})
    EXPECT_NE(w.find(line), std::string::npos) << line << " in\n" << w;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kv::test
