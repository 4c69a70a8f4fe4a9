// The MIDI reader: lengths through tempo changes, what a piece uses, refused files; the
// headless device plays a piece for exactly that length.
#include <gtest/gtest.h>

#include "common/Midi.h"
#include "platform/headless/HeadlessAudio.h"
#include "tests/sound/SoundFixtures.h"

namespace kv::test {
namespace {

TEST(MidiReader, LengthFollowsTheTempoMapAcrossTracks) {
  // Track 0: 120 bpm, then 60 bpm from tick 192; track 1's last event at tick 384.
  // 192 ticks at 0.5 s a quarter (96 ticks) = 1 s, 192 more at 1 s a quarter = 2 s.
  auto f = Midi(1, 96,
                {Track({Tempo(0, 500000), Tempo(192, 1000000)}),
                 Track({{0, {0xC1, 40}}, {0, {0x91, 60, 90}}, {384, {0x81, 60, 0}}})});
  SMidiInfo m;
  std::string why;
  ASSERT_TRUE(ReadMidi(f.data(), f.size(), &m, &why)) << why;
  EXPECT_EQ(m.format, 1);
  EXPECT_EQ(m.tracks, 2);
  EXPECT_EQ(m.endTick, 384u);
  EXPECT_EQ(m.lengthUs, 3000000u);
  EXPECT_TRUE(m.programs[40]);
  EXPECT_FALSE(m.drums);
  EXPECT_EQ(m.notes, 1);
}

TEST(MidiReader, RunningStatusDrumsAndDefaultTempo) {
  // No tempo event: 120 bpm. Running status carries the note-ons; velocity 0 is an off.
  auto f = Midi(0, 480, {Track({{0, {0x99, 36, 100}}, {480, {38, 100}}, {480, {36, 0}}, {0, {38, 0}}})});
  SMidiInfo m;
  std::string why;
  ASSERT_TRUE(ReadMidi(f.data(), f.size(), &m, &why)) << why;
  EXPECT_EQ(m.lengthUs, 1000000u);
  EXPECT_TRUE(m.drums);
  EXPECT_EQ(m.notes, 2);
  for (bool p : m.programs) EXPECT_FALSE(p);
}

TEST(MidiReader, TimeCodeDivision) {
  // 25 frames a second, 40 ticks a frame: 1000 ticks is one second, whatever the tempo.
  auto f = Midi(0, 0xE728, {Track({Tempo(0, 250000), {1000, {0x90, 60, 0}}})});
  SMidiInfo m;
  ASSERT_TRUE(ReadMidi(f.data(), f.size(), &m, nullptr));
  EXPECT_EQ(m.lengthUs, 1000000u);
}

TEST(MidiReader, RefusedFiles) {
  auto good = Tune(2);
  auto cut = good;
  cut.resize(cut.size() - 3);
  auto raw = [](std::vector<uint8_t> body) {
    std::vector<uint8_t> t{'M', 'T', 'r', 'k'};
    Be32(t, uint32_t(body.size()));
    t.insert(t.end(), body.begin(), body.end());
    return t;
  };
  auto noStatus = Midi(0, 96, {raw({0x00, 60, 100})});
  auto badVlq = Midi(0, 96, {raw({0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 100})});
  auto longMeta = Midi(0, 96, {raw({0x00, 0xFF, 0x01, 0x7F, 'a'})});
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* error;
  } cases[] = {
      {"not MThd", std::vector<uint8_t>(20, 'x'), "not a standard MIDI"},
      {"cut inside a track", cut, "past the end"},
      {"format 3", Midi(3, 96, {Track({})}), "format"},
      {"division 0", Midi(0, 0, {Track({})}), "division"},
      {"a bad time code", Midi(0, 0xE300, {Track({})}), "time code"},
      {"fewer tracks than named", Midi(1, 96, {Track({})}, 3), "tracks"},
      {"no track", Midi(0, 96, {}, 0), "no track"},
      {"data byte first", noStatus, "running status"},
      {"a delta time of five bytes", badVlq, "delta"},
      {"a meta event longer than its track", longMeta, "meta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SMidiInfo m;
    std::string why;
    EXPECT_FALSE(ReadMidi(c.file.data(), c.file.size(), &m, &why));
    EXPECT_NE(why.find(c.error), std::string::npos) << why;
  }
}

TEST(HeadlessAudio, BuffersAndPiecesPlayForTheirLengthOnThePlatformClock) {
  uint64_t now = 1000;
  CHeadlessAudio a([&] { return now; });
  AudioFormat fmt;  // 22050 Hz, 16-bit mono: 44100 bytes a second
  std::vector<uint8_t> pcm(44100 / 4);
  ASSERT_TRUE(a.CreateBuffer(3, fmt, pcm.data(), pcm.size()));
  ASSERT_TRUE(a.Play(3));
  now += 249;
  EXPECT_TRUE(a.IsPlaying(3));
  now += 1;
  EXPECT_FALSE(a.IsPlaying(3));
  // Played out, it plays again only once rewound.
  a.Play(3);
  EXPECT_FALSE(a.IsPlaying(3));
  a.Rewind(3);
  a.Play(3);
  EXPECT_TRUE(a.IsPlaying(3));

  std::string why;
  ASSERT_TRUE(a.SetSoundFont("/proc/self/exe", &why)) << why;
  auto tune = Tune(4);  // 2 s
  uint32_t piece = a.MusicPlay(tune.data(), tune.size());
  ASSERT_NE(piece, 0u);
  now += 1999;
  EXPECT_EQ(a.TakeMusicDone(), 0u);
  now += 1;
  EXPECT_EQ(a.TakeMusicDone(), piece);
  EXPECT_EQ(a.TakeMusicDone(), 0u);
  // A stopped piece sends no end.
  piece = a.MusicPlay(tune.data(), tune.size());
  a.MusicStop();
  now += 5000;
  EXPECT_EQ(a.TakeMusicDone(), 0u);
  // Nor does anything play without a sound font.
  EXPECT_FALSE(a.SetSoundFont("/nonexistent/font.sf2", &why));
  EXPECT_EQ(a.MusicPlay(tune.data(), tune.size()), 0u);
}

}  // namespace
}  // namespace kv::test
