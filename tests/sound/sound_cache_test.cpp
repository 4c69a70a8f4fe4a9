// The sound manager's 16-buffer cache and hearing rule on a device whose playing state
// the test sets.
#include <gtest/gtest.h>

#include <map>

#include "client/sound/SoundManager.h"
#include "tests/sound/SoundFixtures.h"

namespace kv::test {
namespace {

// A device whose slots keep only what the manager set. A buffer stops only through Stop,
// DeleteBuffer, a new CreateBuffer or a write to s by the test, never by reaching its end; the
// music calls always refuse.
class CFakeAudio : public IAudio {
 public:
  struct Slot {
    bool loaded = false;
    bool playing = false;
    int attenuation = 0;
    int plays = 0;
    float x = 0, y = 0, z = 0;
  };
  Slot s[kSlots];
  int creates = 0, deletes = 0;

  // Loading wipes whatever the slot held before and ignores the sound's bytes; creates counts the
  // loads.
  bool CreateBuffer(int slot, const AudioFormat&, const uint8_t*, size_t) override {
    ++creates;
    s[slot] = Slot{};
    s[slot].loaded = true;
    return true;
  }
  void DeleteBuffer(int slot) override {
    ++deletes;
    s[slot] = Slot{};
  }
  // plays counts every start, including restarts of a buffer that was reused.
  bool Play(int slot) override {
    ++s[slot].plays;
    s[slot].playing = true;
    return true;
  }
  void Stop(int slot) override { s[slot].playing = false; }
  void Rewind(int) override {}
  bool IsPlaying(int slot) override { return s[slot].playing; }
  void SetAttenuation(int slot, int v) override { s[slot].attenuation = v; }
  void SetPosition(int slot, float x, float y, float z) override { s[slot].x = x, s[slot].y = y, s[slot].z = z; }
  void SetListener(float, float, float) override {}
  bool SetSoundFont(const std::string&, std::string*) override { return false; }
  uint32_t MusicPlay(const uint8_t*, size_t) override { return 0; }
  void MusicStop() override {}
  void MusicSetGain(int) override {}
};

class SoundCache : public ::testing::Test {
 protected:
  SoundCache()
      : m_sound(&m_audio, {}, [this](const std::string& name, std::vector<uint8_t>* out) {
          ++m_reads[name];
          if (name == "missing.wav") return false;
          *out = name == "broken.wav" ? std::vector<uint8_t>{'R', 'I', 'F', 'F'} : Wave16(2205);
          return true;
        }) {
    // With a device Init returns 1; without one it returns 2.
    EXPECT_EQ(m_sound.Init(), 1);
    // With the listener at the origin, each sound's distance is measured from (0, 0).
    m_sound.SetListener(0, 0);
  }
  // Where NAME plays now, or -1.
  int SlotOf(const std::string& name) const {
    for (int i = 0; i < 16; ++i)
      if (const CSoundBuffer* b = m_sound.Slot(i); b && b->name == name && m_audio.s[i].playing) return i;
    return -1;
  }
  // Sixteen different sounds, all still playing, at the given places.
  void Fill(const std::vector<std::pair<int, int>>& places) {
    for (int i = 0; i < 16; ++i) {
      auto [x, y] = i < int(places.size()) ? places[size_t(i)] : std::pair<int, int>{0, 0};
      ASSERT_EQ(m_sound.PlaySoundAt("s" + std::to_string(i) + ".wav", x, y), 1);
      ASSERT_EQ(SlotOf("s" + std::to_string(i) + ".wav"), i);
    }
  }

  CFakeAudio m_audio;
  std::map<std::string, int> m_reads;
  CSoundManager m_sound;
};

TEST_F(SoundCache, HearingEndsAtFiveHundredPixels) {
  struct {
    int x, y;
    bool plays;
  } cases[] = {{500, 0, true}, {501, 0, false}, {300, 400, true}, {300, 401, false}, {0, -500, true}, {-353, -354, true},
               {-354, -354, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    int before = m_audio.creates;
    // Out of hearing is still "done": 1.
    EXPECT_EQ(m_sound.PlaySoundAt("hit.wav", c.x, c.y), 1);
    int slot = SlotOf("hit.wav");
    EXPECT_EQ(slot >= 0, c.plays);
    if (slot >= 0) {
      EXPECT_EQ(m_audio.s[slot].x, float(c.x));
      // Screen y becomes negative z on the device.
      EXPECT_EQ(m_audio.s[slot].z, float(-c.y));
      // Stopped, so the next case may reuse this buffer by name instead of finding it still
      // playing.
      m_audio.Stop(slot);
    } else {
      EXPECT_EQ(m_audio.creates, before);
    }
  }
}

TEST_F(SoundCache, ASeventeenthSoundAtTheListenerIsNotPlayed) {
  Fill({});
  int creates = m_audio.creates;
  // Every slot plays a sound at distance 0, no farther than the new one, so nothing is stopped or
  // loaded and 0 comes back.
  EXPECT_EQ(m_sound.PlaySoundAt("s16.wav", 0, 0), 0);
  EXPECT_EQ(m_audio.creates, creates);
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(m_audio.s[i].playing) << i;
}

TEST_F(SoundCache, TheFarthestPlayingSoundGivesWayAndTheFirstOfEquallyFarOnes) {
  // Slots 4 and 9 are equally the farthest.
  std::vector<std::pair<int, int>> places(16, {10, 10});
  places[4] = {0, 400};
  places[9] = {-400, 0};
  places[12] = {300, 0};
  Fill(places);
  EXPECT_EQ(m_sound.PlaySoundAt("new.wav", 0, 0), 1);
  EXPECT_EQ(SlotOf("new.wav"), 4);
  EXPECT_EQ(m_sound.Slot(4)->name, "new.wav");
  // The new sound sits at the listener: the next one takes slot 9.
  EXPECT_EQ(m_sound.PlaySoundAt("newer.wav", 0, 0), 1);
  EXPECT_EQ(SlotOf("newer.wav"), 9);
  EXPECT_EQ(SlotOf("s12.wav"), 12);
}

TEST_F(SoundCache, ASoundThatIsNotPlayingIsReusedByNameAndAPlayingOneGetsASecondCopy) {
  ASSERT_EQ(m_sound.PlaySoundAt("hit.wav", 0, 0), 1);
  ASSERT_EQ(SlotOf("hit.wav"), 0);
  // Still playing: a second copy in the next empty slot, loaded again.
  ASSERT_EQ(m_sound.PlaySoundAt("HIT.WAV", 0, 0), 1);
  EXPECT_TRUE(m_audio.s[0].playing);
  EXPECT_TRUE(m_audio.s[1].playing);
  // The second copy was loaded anew: two creates in all.
  EXPECT_EQ(m_audio.creates, 2);
  // Both done: the first is used again as it is, without loading.
  m_audio.s[0].playing = m_audio.s[1].playing = false;
  ASSERT_EQ(m_sound.PlaySoundAt("hit.wav", 0, 0), 1);
  // No third create: the stopped buffer in slot 0 is started again, so its play count goes to 2.
  EXPECT_EQ(m_audio.creates, 2);
  EXPECT_EQ(m_audio.s[0].plays, 2);
  EXPECT_EQ(m_audio.s[1].plays, 1);
}

TEST_F(SoundCache, AFinishedSoundGivesWayBeforeAnyPlayingOne) {
  std::vector<std::pair<int, int>> places(16, {0, 0});
  places[2] = {0, 450};  // farthest, but still playing
  Fill(places);
  m_audio.s[7].playing = false;
  m_audio.s[11].playing = false;
  int deletes = m_audio.deletes;
  ASSERT_EQ(m_sound.PlaySoundAt("new.wav", 0, 0), 1);
  EXPECT_EQ(SlotOf("new.wav"), 7);
  // Slot 7 is the lowest finished one; its old buffer is deleted once before the new load, and the
  // playing slot 2 survives although it is farther.
  EXPECT_EQ(m_audio.deletes, deletes + 1);
  EXPECT_TRUE(m_audio.s[2].playing);
}

TEST_F(SoundCache, AFailedLoadLeavesTheChosenSlotEmpty) {
  Fill({});
  m_audio.s[5].playing = false;
  for (const char* bad : {"missing.wav", "broken.wav"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(m_sound.PlaySoundAt(bad, 0, 0), 0);
    // The old buffer went; nothing took its place.
    EXPECT_EQ(m_sound.Slot(5), nullptr);
    EXPECT_FALSE(m_audio.s[5].loaded);
  }
  // The empty slot is the first choice of the next sound.
  EXPECT_EQ(m_sound.PlaySoundAt("good.wav", 0, 0), 1);
  EXPECT_EQ(SlotOf("good.wav"), 5);
}

TEST_F(SoundCache, VolumeSettingsBecomeAttenuationOnLoadedAndNewBuffers) {
  EXPECT_EQ(m_sound.Attenuation(), -4500);
  m_sound.PlaySoundAt("a.wav", 0, 0);
  m_sound.PlaySoundAt("b.wav", 0, 0);
  EXPECT_EQ(m_audio.s[0].attenuation, -4500);
  struct {
    int setting, attenuation;
  } cases[] = {{0, -7000}, {100, -2000}, {50, -4500}, {1, -6950}, {-5, -7000}, {250, -2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    m_sound.SetVolume(c.setting);
    EXPECT_EQ(m_sound.Attenuation(), c.attenuation);
    EXPECT_EQ(m_audio.s[0].attenuation, c.attenuation);
    EXPECT_EQ(m_audio.s[1].attenuation, c.attenuation);
  }
  m_sound.SetVolume(0);
  m_sound.PlaySoundAt("c.wav", 0, 0);
  // A buffer loaded after the change starts at the current attenuation.
  EXPECT_EQ(m_audio.s[2].attenuation, -7000);
}

TEST_F(SoundCache, StopAllStopsEveryBuffer) {
  Fill({});
  m_sound.StopAll();
  for (int i = 0; i < 16; ++i) EXPECT_FALSE(m_audio.s[i].playing) << i;
}

TEST(SoundManager, WithoutADeviceNothingPlays) {
  int reads = 0;
  CSoundManager sound(nullptr, "test", [&](const std::string&, std::vector<uint8_t>* out) {
    ++reads;
    *out = Wave16(100);
    return true;
  });
  // Init reports 2 and a fixed text; afterwards every call is a no-op, and the pack is never read.
  EXPECT_EQ(sound.Init(), 2);
  EXPECT_EQ(sound.ResultText(), "Direct Sound Initialize Failed!");
  EXPECT_EQ(sound.PlaySoundAt("hit.wav", 0, 0), 0);
  sound.SetVolume(80);
  sound.StopAll();
  EXPECT_EQ(reads, 0);
}

}  // namespace
}  // namespace kv::test
