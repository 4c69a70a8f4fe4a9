// The music player on the silent device: a piece that ends starts again, a closed or
// replaced one does not; volumes reach the program's own gain; the audio log.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/sound/AudioLog.h"
#include "client/sound/MusicPlayer.h"
#include "platform/headless/HeadlessAudio.h"
#include "tests/sound/SoundFixtures.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// Fixture that joins a headless device, which reads the time from m_now, to a music player whose
// pack reader is a lambda counting its reads. It also opens an audio log that is unique to the
// process, so each test can check both the device state and the exact logged events.
class Music : public ::testing::Test {
 protected:
  Music()
      : m_audio([this] { return m_now; }),
        m_music(&m_audio, [this](const std::string& name, std::vector<uint8_t>* out) {
          // Counting every read lets a test tell a piece kept in memory from one fetched again.
          ++m_reads;
          // Tune(n) lasts n half-seconds (4 gives 2 s, 2 gives 1 s); Broken.mid is only a header,
          // so the read succeeds but the piece cannot play, and any other name fails the read.
          if (name == "Ext.mid") *out = Tune(4);        // 2 s
          else if (name == "Combat.mid") *out = Tune(2);  // 1 s
          else if (name == "Broken.mid") *out = {'M', 'T', 'h', 'd'};
          else return false;
          return true;
        }) {
    // The process id keeps parallel test processes from writing into one log.
    m_log = fs::path(::testing::TempDir()) / ("music-" + std::to_string(::getpid()) + ".log");
    AudioLogOpen(m_log.string());
    // Given a path that exists, Init succeeds; MusicWithoutFont below shows that a missing path
    // makes Init fail and Play refuse.
    EXPECT_TRUE(m_music.Init("/proc/self/exe"));
    // The mixer must be opened on the device and find its synthesizer volume before SetMixer, so
    // that SetVolume has a gain to drive.
    m_mixer.Open(&m_audio);
    m_mixer.FindSynthesizerVolume();
    m_music.SetMixer(&m_mixer);
  }
  // The log is closed before its file is removed.
  ~Music() override {
    AudioLogClose();
    fs::remove(m_log);
  }
  // Delivers the device's end notice, as the main loop does.
  void Advance(uint64_t ms) {
    m_now += ms;
    // TakeMusicDone yields 0 when nothing ended, otherwise the id of the piece that ended, which
    // Restart then matches against the current piece.
    if (uint32_t piece = m_audio.TakeMusicDone()) m_music.Restart(piece);
  }
  std::string Log() const {
    std::ifstream in(m_log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  uint64_t m_now = 0;
  int m_reads = 0;
  // Members are built in declaration order: m_audio and m_mixer exist before m_music, whose
  // constructor takes &m_audio.
  CHeadlessAudio m_audio;
  CMixer m_mixer;
  CMusicPlayer m_music;
  fs::path m_log;
};

TEST_F(Music, APieceThatEndsStartsAgainFromItsBeginning) {
  ASSERT_EQ(m_music.Play("Ext.mid"), 1);
  uint32_t first = m_music.Piece();
  // Tune(4) ends at 2000 ms: one millisecond short, nothing happens; at 2000 the notice restarts
  // it under a new piece id.
  Advance(1999);
  EXPECT_EQ(m_music.Piece(), first);
  Advance(1);
  EXPECT_NE(m_music.Piece(), first);
  EXPECT_TRUE(m_audio.MusicPlaying());
  Advance(2000);
  EXPECT_TRUE(m_audio.MusicPlaying());
  // Read from the pack once, kept in memory after.
  EXPECT_EQ(m_reads, 1);
  EXPECT_EQ(Log(), "0 music play Ext.mid\n0 music restart Ext.mid\n0 music restart Ext.mid\n");
}

TEST_F(Music, ClosingBeforeTheEndPreventsTheRestart) {
  ASSERT_EQ(m_music.Play("Ext.mid"), 1);
  uint32_t piece = m_music.Piece();
  Advance(1000);
  m_music.Close();
  EXPECT_FALSE(m_music.Playing());
  // 6000 ms is well past the 2000 ms end, yet a closed piece sends no notice.
  Advance(5000);
  // A late notice of the closed piece changes nothing either.
  m_music.Restart(piece);
  EXPECT_FALSE(m_audio.MusicPlaying());
  EXPECT_EQ(Log(), "0 music play Ext.mid\n0 music close\n");
}

TEST_F(Music, TheEndOfAReplacedPieceIsIgnored) {
  ASSERT_EQ(m_music.Play("Ext.mid"), 1);
  uint32_t old = m_music.Piece();
  ASSERT_EQ(m_music.Play("Combat.mid"), 1);
  // The id of the replaced piece no longer matches, so Combat.mid keeps playing untouched.
  m_music.Restart(old);
  EXPECT_EQ(m_music.File(), "Combat.mid");
  // Combat.mid lasts 1000 ms from its Play at time 0, so its restart appears only at the 1000th
  // millisecond.
  Advance(999);
  EXPECT_EQ(Log(), "0 music play Ext.mid\n0 music play Combat.mid\n");
  Advance(1);
  EXPECT_EQ(Log(), "0 music play Ext.mid\n0 music play Combat.mid\n0 music restart Combat.mid\n");
}

TEST_F(Music, APieceThatCannotPlayLeavesThePlayingFlagAsItWas) {
  EXPECT_EQ(m_music.Play("Nope.mid"), 0);
  EXPECT_FALSE(m_music.Playing());
  ASSERT_EQ(m_music.Play("Ext.mid"), 1);
  // The device stops playing, yet Playing() still reports true, as it was before the failed Play.
  EXPECT_EQ(m_music.Play("Broken.mid"), 0);
  EXPECT_TRUE(m_music.Playing());
  EXPECT_FALSE(m_audio.MusicPlaying());
}

TEST_F(Music, VolumeSettingsReachTheMusicGain) {
  struct {
    int setting, control;
  } cases[] = {{50, 32750}, {0, 0}, {100, 65500}, {1, 655}, {101, 65500}};
  for (const auto& c : cases) {
    m_music.SetVolume(c.setting);
    EXPECT_EQ(m_audio.MusicGain(), c.control) << c.setting;
  }
  EXPECT_EQ(Log(), "0 music volume 32750\n0 music volume 0\n0 music volume 65500\n0 music volume 655\n"
                   "0 music volume 65500\n");
}

TEST_F(Music, LoadingTheTableStopsAtAMissingPiece) {
  EXPECT_EQ(m_music.LoadPieces({"Ext.mid", "Combat.mid"}), 1);
  EXPECT_EQ(m_music.LoadPieces({"Ext.mid", "Gone.mid", "Combat.mid"}), 0);
  // Two reads in the first call, and one in the second for Gone.mid: Ext.mid is already in memory,
  // and loading stops before Combat.mid is read.
  EXPECT_EQ(m_reads, 3);
}

TEST(MusicWithoutFont, NothingPlays) {
  CHeadlessAudio audio([] { return uint64_t(0); });
  CMusicPlayer music(&audio, [](const std::string&, std::vector<uint8_t>* out) {
    *out = Tune(1);
    return true;
  });
  EXPECT_FALSE(music.Init("/nonexistent/default-GM.sf2"));
  EXPECT_EQ(music.Play("Ext.mid"), 0);
  EXPECT_FALSE(audio.MusicPlaying());
}

}  // namespace
}  // namespace kv::test
