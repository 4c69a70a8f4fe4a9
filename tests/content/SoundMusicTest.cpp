// The music of the generated pack read as a sequencer reads a Standard MIDI File: every
// piece of the music table, type 1 with a program for each track, 40 to 120 seconds by its
// tempo map, closing cleanly so the restart loops; then the score compiler's exact bytes
// on a small score and its faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/ResFile.h"
#include "tools/content/Content.h"
#include "tools/content/MidiWriter.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Parses Standard MIDI Files with a reader kept apart from the writer, then checks the pack's
// music and the score compiler. ParseSmf walks each MTrk chunk. It pairs note-ons with note-offs
// per channel and key, and it gathers the tempo map, meter, key, each track's end tick and the
// counts of hanging and stray notes. Seconds turns a tick into time through the tempo map.
// MusicPack opens the pack once per suite for the piece tests, while the MidiWriter tests compile
// scores written to a temporary directory and compare bytes or fault messages.
struct SSmf {
  std::string fault;
  int format = -1, division = 0, declared = 0;
  struct SNote {
    size_t track;
    int channel, key;
    uint32_t on, off;
  };
  std::vector<SNote> notes;
  std::map<uint32_t, uint32_t> tempo;  // tick -> microseconds per quarter
  int num = 4, den = 4, sharps = 0;
  bool minor = false, haveKey = false;
  std::vector<uint32_t> ends;
  std::vector<size_t> tracksWithoutProgram;
  int hanging = 0, strayOffs = 0;

  // Tempo changes before the tick apply in order, starting from the MIDI default of 500000
  // microseconds per quarter; a change at the tick itself does not count. With division 96 and
  // 2000000 from tick 0, tick 1920 is 1920 × 2000000 / 96 / 1e6 = 40 s.
  double Seconds(uint32_t tick) const {
    double s = 0;
    uint32_t at = 0, us = 500000;
    for (const auto& [t, v] : tempo) {
      if (t >= tick) break;
      s += double(t - at) * us / division / 1e6;
      at = t;
      us = v;
    }
    return s + double(tick - at) * us / division / 1e6;
  }
};

// Big-endian, as SMF stores its integers: 0x00 0x60 with n = 2 is 96.
uint32_t Big(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// A reader of its own, with running status, so the test does not trust the writer.
SSmf ParseSmf(const std::vector<uint8_t>& d) {
  SSmf m;
  if (d.size() < 14 || std::memcmp(d.data(), "MThd", 4) || Big(&d[4], 4) != 6) {
    m.fault = "no MThd";
    return m;
  }
  m.format = int(Big(&d[8], 2));
  m.declared = int(Big(&d[10], 2));
  m.division = int(Big(&d[12], 2));
  // Zero and values with the top bit set, SMPTE timing in the SMF standard, are refused, so ticks
  // always count per quarter note.
  if (m.division <= 0 || m.division >= 0x8000) {
    m.fault = "division";
    return m;
  }
  size_t o = 14;
  while (o < d.size()) {
    if (o + 8 > d.size() || std::memcmp(&d[o], "MTrk", 4)) {
      m.fault = "chunk is not MTrk";
      return m;
    }
    const size_t len = Big(&d[o + 4], 4), end = o + 8 + len;
    if (end > d.size()) {
      m.fault = "track runs past the end";
      return m;
    }
    // A track's index is the number of tracks already closed, since ends grows by one per track.
    const size_t track = m.ends.size();
    size_t p = o + 8;
    uint32_t tick = 0;
    uint8_t status = 0;
    bool ended = false;
    // Which channels have had a program change in this track; program state does not carry from
    // one track to the next.
    bool program[16] = {};
    bool missing = false;
    // Open note-ons per channel and key, oldest first, so repeated notes close in the order they
    // started.
    std::map<std::pair<int, int>, std::vector<uint32_t>> open;
    // Reads up to four bytes of seven bits each, a high bit meaning more follow: 0x81 0x40 is 1 ×
    // 128 + 64 = 192 and 0x8F 0x00 is 15 × 128 = 1920. A fifth byte or the chunk's end gives
    // false.
    auto varlen = [&](uint32_t* v) {
      *v = 0;
      for (int i = 0; i < 4 && p < end; ++i) {
        const uint8_t b = d[p++];
        *v = *v << 7 | (b & 0x7F);
        if (!(b & 0x80)) return true;
      }
      return false;
    };
    while (p < end && !ended) {
      uint32_t delta = 0;
      if (!varlen(&delta)) {
        m.fault = "bad delta";
        return m;
      }
      tick += delta;
      if (p >= end) break;
      uint8_t b = d[p];
      if (b == 0xFF) {
        uint32_t n = 0;
        const uint8_t type = d[p + 1];
        p += 2;
        if (!varlen(&n) || p + n > end) break;
        const uint8_t* x = &d[p];
        // End-of-track stops the loop; any bytes left in the chunk after it are a fault below.
        if (type == 0x2F) ended = true;
        // Later events overwrite earlier ones, across tracks too, and a second tempo at one tick
        // replaces the first. The meter stores its denominator as a power of two, so 2 means 4;
        // the key's count is signed, negative for flats, and a second byte of 1 means minor.
        if (type == 0x51 && n == 3) m.tempo[tick] = Big(x, 3);
        if (type == 0x58 && n == 4) m.num = x[0], m.den = 1 << x[1];
        if (type == 0x59 && n == 2) m.sharps = int8_t(x[0]), m.minor = x[1] == 1, m.haveKey = true;
        p += n;
        continue;
      }
      // System-exclusive events are skipped by their length, and running status is kept.
      if (b == 0xF0 || b == 0xF7) {
        uint32_t n = 0;
        ++p;
        if (!varlen(&n)) break;
        p += n;
        continue;
      }
      // A status byte sets running status; a data byte in its place reuses the last status.
      if (b & 0x80) {
        status = b;
        ++p;
      } else if (!status) {
        m.fault = "running status without a status";
        return m;
      }
      const int kind = status & 0xF0, ch = status & 15;
      // Program change and channel pressure carry one data byte, every other channel message two.
      const int size = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
      if (p + size > end) break;
      const int k = d[p], v = size > 1 ? d[p + 1] : 0;
      p += size_t(size);
      if (kind == 0xC0) program[ch] = true;
      // A note-on with velocity 0 is taken as a note-off. A note-on on a channel without a program
      // yet in this track marks the track.
      if (kind == 0x90 && v > 0) {
        if (!program[ch]) missing = true;
        open[{ch, k}].push_back(tick);
      } else if (kind == 0x80 || (kind == 0x90 && v == 0)) {
        auto& on = open[{ch, k}];
        // An off with nothing open counts as stray; otherwise it closes the earliest open note of
        // that key.
        if (on.empty()) {
          ++m.strayOffs;
        } else {
          m.notes.push_back({track, ch, k, on.front(), tick});
          on.erase(on.begin());
        }
      }
    }
    // A truncated event breaks out of the loop with ended false or p short of the end, so it lands
    // here as well.
    if (!ended || p != end) {
      m.fault = "track does not close with end-of-track at its chunk's end";
      return m;
    }
    // Notes still open when the track closes count as hanging.
    for (const auto& [key, on] : open) m.hanging += int(on.size());
    if (missing) m.tracksWithoutProgram.push_back(track);
    m.ends.push_back(tick);
    o = end;
  }
  return m;
}

// An entry that cannot be opened comes back empty.
std::vector<uint8_t> ReadPack(const std::string& name) {
  CResFile f;
  if (!f.Open(name.c_str())) return {};
  std::vector<uint8_t> d(f.GetLength());
  f.Read(d.data(), d.size());
  return d;
}

class MusicPack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PackSetPath(KV_PACK_PATH);
    ASSERT_EQ(PackOpen(), 0) << "no generated pack at " << KV_PACK_PATH;
  }
  static void TearDownTestSuite() { PackClose(); }
};

// The mood picks the tempo, key and drum checks at the end of the piece test.
enum EMood { kCalm, kSummer, kWinter, kWandering, kCombat, kMarch };

TEST_F(MusicPack, EveryPieceIsAType1FileThatLoopsCleanly) {
  const struct {
    const char* name;
    EMood mood;
  } pieces[] = {{"Ext.mid", kCalm},           {"Summer1.mid", kSummer},     {"Summer2.mid", kSummer},
                {"Winter1.mid", kWinter},     {"Winter2.mid", kWinter},     {"Outer.mid", kWandering},
                {"summcombat1.mid", kCombat}, {"wintcombat1.mid", kCombat}, {"Simul.mid", kMarch},
                {"Combat.mid", kCombat}};
  for (const auto& piece : pieces) {
    SCOPED_TRACE(piece.name);
    const std::vector<uint8_t> bytes = ReadPack(piece.name);
    ASSERT_FALSE(bytes.empty()) << "missing";
    const SSmf m = ParseSmf(bytes);
    ASSERT_EQ(m.fault, "");
    EXPECT_EQ(m.format, 1);
    // The header's track count must equal the number of MTrk chunks parsed.
    EXPECT_EQ(size_t(m.declared), m.ends.size());
    EXPECT_TRUE(m.tracksWithoutProgram.empty()) << "a track plays before its program is set";
    EXPECT_EQ(m.hanging, 0) << "notes left sounding at the end of a track";
    EXPECT_EQ(m.strayOffs, 0);
    ASSERT_FALSE(m.notes.empty());
    ASSERT_TRUE(m.haveKey);

    // The restart comes right after the last bar, which is complete in every track.
    const uint32_t end = *std::max_element(m.ends.begin(), m.ends.end());
    // One bar in ticks: 4/4 at 96 per quarter is 4 × 4 × 96 / 4 = 384, and 6/8 would be 6 × 4 × 96
    // / 8 = 288.
    const uint32_t bar = uint32_t(m.num * 4 * m.division / m.den);
    EXPECT_EQ(end % bar, 0u) << "the last bar is not complete";
    // Tracks after the first must end on the same tick as the longest, so all restart together.
    for (size_t t = 1; t < m.ends.size(); ++t) EXPECT_EQ(m.ends[t], end) << "track " << t;
    for (const auto& n : m.notes) EXPECT_LE(n.off, end);
    const double seconds = m.Seconds(end);
    EXPECT_GE(seconds, 40);
    EXPECT_LE(seconds, 120);

    // Melody, bass and harmony: three pitched tracks playing through the piece.
    std::map<size_t, uint32_t> lastOn;
    bool drums = false;
    for (const auto& n : m.notes) {
      // Channel 9 counts from zero and is channel 10, the drum channel; its notes are left out of
      // the pitched checks.
      if (n.channel == 9) {
        drums = true;
        continue;
      }
      lastOn[n.track] = std::max(lastOn[n.track], n.on);
    }
    EXPECT_GE(lastOn.size(), 3u);
    // Each pitched track must start a note within the last two bars.
    for (const auto& [t, on] : lastOn) EXPECT_GE(on, end - 2 * bar) << "track " << t << " falls silent early";

    // It ends on its key's tonic: the lowest pitched note of the last bar.
    const int tonic = ((m.sharps * 7) % 12 + 12 + (m.minor ? 9 : 0)) % 12;
    int lowest = 128;
    // Only notes starting in the last bar take part; the pitch class of the lowest must be the
    // tonic.
    for (const auto& n : m.notes)
      if (n.channel != 9 && n.on >= end - bar) lowest = std::min(lowest, n.key);
    ASSERT_LT(lowest, 128) << "the last bar is silent";
    EXPECT_EQ(lowest % 12, tonic) << "the last bar rests on " << lowest;

    // Uses the first tempo entry: 500000 microseconds per quarter gives 60e6 / 500000 = 120 bpm.
    const double bpm = 60e6 / m.tempo.begin()->second;
    switch (piece.mood) {
      case kCalm:
        EXPECT_LE(bpm, 100);
        EXPECT_FALSE(m.minor);
        break;
      case kSummer:
        EXPECT_GE(bpm, 110);
        EXPECT_FALSE(m.minor) << "summer is in a major key";
        break;
      case kWinter:
        EXPECT_LE(bpm, 80);
        EXPECT_TRUE(m.minor) << "winter is in a minor key";
        break;
      case kWandering:
        break;
      case kCombat:
        EXPECT_GE(bpm, 130);
        EXPECT_TRUE(drums) << "battle music has drums on channel 10";
        break;
      case kMarch:
        // An even numerator such as 2/4 or 4/4.
        EXPECT_EQ(m.num % 2, 0);
        EXPECT_TRUE(drums) << "a march has its drums";
        break;
    }
  }
}

// The files behind the twelve entries of the client's music table.
TEST_F(MusicPack, TheMusicTableIsComplete) {
  // Ext.mid stands for three table entries; each file only has to hold at least the 14 header
  // bytes.
  for (const char* n :
       {"Ext.mid", "Ext.mid", "Ext.mid", "Summer2.mid", "Summer1.mid", "Winter1.mid", "Winter2.mid",
        "Outer.mid", "summcombat1.mid", "wintcombat1.mid", "Simul.mid", "Combat.mid"})
    EXPECT_GE(ReadPack(n).size(), 14u) << n;
}

// All scores share one temporary directory and each call overwrites its name, so every fault case
// replaces score.txt.
fs::path WriteScore(const std::string& name, const std::string& text) {
  const fs::path dir = fs::path(::testing::TempDir()) / "kv_scores";
  fs::create_directories(dir);
  const fs::path p = dir / name;
  std::ofstream(p) << text;
  return p;
}

// Two repeated notes meeting at one tick (the note-off first, or the second note would
// be cut), a chord, four empty bars and the conductor track, byte for byte.
TEST(MidiWriter, ATinyScoreByteForByte) {
  // c4:4 and c4 take 96 ticks each and the chord's :2 takes 192, filling one 384-tick bar; rest*4
  // adds four more, so the conductor's delta 0x8F 0x00 is 1920, and the lead's 0x8C 0x00 (1536)
  // after its last note reaches the same tick.
  const fs::path p = WriteScore("fixture.txt",
                                "piece tempo=30 meter=4/4 key=G\n"
                                "track lead channel=2 program=1 volume=100 pan=64 reverb=0 gate=100\n"
                                "pattern A !f c4:4 c4 d4+g4:2 |\n"
                                "play lead A rest*4\n");
  // clang-format off
  const std::vector<uint8_t> expected = {
      'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96,
      // Conductor: name, 4/4, one sharp major, 2 s a quarter, end after five bars.
      'M', 'T', 'r', 'k', 0, 0, 0, 37,
      0, 0xFF, 0x03, 7, 'f', 'i', 'x', 't', 'u', 'r', 'e',
      0, 0xFF, 0x58, 4, 4, 2, 24, 8,
      0, 0xFF, 0x59, 2, 1, 0,
      0, 0xFF, 0x51, 3, 0x1E, 0x84, 0x80,
      0x8F, 0x00, 0xFF, 0x2F, 0,
      // The lead on channel 2.
      'M', 'T', 'r', 'k', 0, 0, 0, 61,
      0, 0xFF, 0x03, 4, 'l', 'e', 'a', 'd',
      0, 0xC1, 0,
      0, 0xB1, 7, 100,
      0, 0xB1, 10, 64,
      0, 0xB1, 91, 0,
      0, 0x91, 60, 100,
      96, 0x81, 60, 0,
      0, 0x91, 60, 100,
      96, 0x81, 60, 0,
      0, 0x91, 62, 100,
      0, 0x91, 67, 100,
      0x81, 0x40, 0x81, 62, 0,
      0, 0x81, 67, 0,
      0x8C, 0x00, 0xFF, 0x2F, 0};
  // clang-format on
  const std::vector<uint8_t> got = content::CompileScore(p);
  EXPECT_EQ(got, expected);
  const SSmf m = ParseSmf(got);
  EXPECT_EQ(m.fault, "");
  // Reading the compiled bytes back checks the writer against this reader; 1920 ticks at 2000000
  // microseconds per 96-tick quarter is 40 s, the shortest length the pack test accepts.
  EXPECT_DOUBLE_EQ(m.Seconds(m.ends[0]), 40.0);
}

TEST(MidiWriter, ScoreFaultsNameTheFileAndLine) {
  const std::string head = "piece tempo=30 meter=4/4 key=Am\ntrack t channel=1 program=1\n";
  const std::string drums = "piece tempo=30 meter=4/4 key=C\ntrack d channel=10 program=1\n";
  const struct {
    std::string score, where, why;
  } cases[] = {
      {head + "pattern A c4:2. d4:4 e4 |\nplay t A*5\n", ":3", "bar line in the middle of a bar"},
      {head + "pattern A c4:2\nplay t A*5\n", ":4", "does not fill whole bars"},
      {head + "play t B*5\n", ":3", "no pattern named B"},
      {head + "pattern A kick:1\nplay t A*5\n", ":4", "drum names belong on channel 10"},
      {drums + "pattern A kick:1\nplay d A+2*5\n", ":4", "drums cannot be transposed"},
      {head + "pattern A c4:1\nplay t A\n", "score.txt", "not 40 to 120"},
      {head + "track u channel=2 program=1\npattern A c4:1\nplay t A*5\nplay u A*4\n", "score.txt",
       "not as long as"},
      {head + "pattern A _:4 c4 d4 e4\n", ":3", "_ holds the notes just before it"},
      {head + "pattern A h4:1\n", ":3", "not a note"},
      {head + "pattern A c4:3\n", ":3", "length must be"},
      {head + "pattern A c4 !loud\n", ":3", "dynamics"},
      {head + "pattern A c9:1\nplay t A+12*5\n", ":4", "out of range"},
      {"track t channel=1 program=1\n", ":1", "starts with its piece line"},
      {"piece tempo=30 meter=4/4 key=H\n", ":1", "unknown key"},
      {"piece tempo=30 meter=5/3 key=C\n", ":1", "meter"},
      {head + "track t channel=3 program=1\n", ":3", "track defined twice"},
      {head + "track u channel=17 program=1\n", ":3", "channel must be"},
      {head + "tune x\n", ":3", "unknown line"},
  };
  for (const auto& c : cases) {
    const fs::path p = WriteScore("score.txt", c.score);
    try {
      content::CompileScore(p);
      ADD_FAILURE() << "accepted:\n" << c.score;
    } catch (const content::CContentError& e) {
      const std::string m = e.what();
      // Faults of the whole piece name only the file; any other must carry its line too, e.g.
      // "score.txt:4".
      EXPECT_NE(m.find("score.txt" + (c.where == "score.txt" ? std::string() : c.where)), std::string::npos)
          << m;
      EXPECT_NE(m.find(c.why), std::string::npos) << m;
    }
  }
}

}  // namespace
}  // namespace kv
