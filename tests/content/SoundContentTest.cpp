// The sound effects of the generated pack, read back the way the client's sound loader
// reads them: every wave the game asks for, every sound a figure or an attack step names,
// loud enough for the game's low default volume, and shaped for its use. Then the faults
// of the recipe sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "client/gfx/ByteSource.h"
#include "client/gfx/SpritesEx.h"
#include "common/CharRecord.h"
#include "common/ResFile.h"
#include "tools/content/Content.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Reads the generated pack's waves with its own RIFF/WAVE parser, then measures them by peak
// level, zero-crossing brightness and autocorrelation pitch. SoundPack opens the pack once per
// suite, and each test reads entries by name through CResFile; a missing or empty entry comes back
// as a wave whose fault is "missing". The pack tests check the client's fixed names, the names
// that figure records and attack steps produce, and how cries and effects sound. The recipe tests
// build waves from text in a temporary directory and expect each fault to carry its file, line and
// reason.
struct SWave {
  std::string fault;  // empty when the wave is one the client can play
  int format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  std::vector<double> samples;  // -1..1
  double Seconds() const { return rate ? double(samples.size()) / rate : 0; }
};

// Little-endian, as RIFF stores its integers: the bytes 0x44 0xAC 0x00 0x00 read as 44100.
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}

// RIFF, its length, WAVE, then chunks padded to even lengths: the first "fmt " (at
// least 14 bytes) and the first "data".
SWave ParseWave(const std::vector<uint8_t>& d) {
  SWave w;
  // Twelve bytes cover the "RIFF" tag, the length and the "WAVE" tag; anything shorter or tagged
  // otherwise yields no samples.
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) || std::memcmp(d.data() + 8, "WAVE", 4)) {
    w.fault = "not RIFF/WAVE";
    return w;
  }
  // The length field counts everything after itself and the tag, so a 46-byte file must declare
  // 38.
  if (U32(d.data() + 4) != d.size() - 8) {
    w.fault = "RIFF length is not the file's";
    return w;
  }
  const uint8_t* data = nullptr;
  uint32_t dataLen = 0;
  bool fmt = false;
  // A chunk header is an 8-byte tag and length; trailing bytes too few for a header are ignored,
  // while a length reaching past the file is a fault.
  for (size_t o = 12; o + 8 <= d.size();) {
    const uint32_t len = U32(d.data() + o + 4);
    if (o + 8 + len > d.size()) {
      w.fault = "chunk runs past the end";
      return w;
    }
    const uint8_t* body = d.data() + o + 8;
    // Only the first format chunk is read; later ones fall through and are skipped like any
    // unknown chunk.
    if (!fmt && !std::memcmp(d.data() + o, "fmt ", 4)) {
      if (len < 14) {
        w.fault = "format chunk too short";
        return w;
      }
      fmt = true;
      w.format = U16(body);
      w.channels = U16(body + 2);
      w.rate = U32(body + 4);
      // A 14- or 15-byte format chunk has no bits field, so bits stays 0 and no samples are
      // decoded below.
      w.bits = len >= 16 ? U16(body + 14) : 0;
      // These two checks set the fault but keep parsing, and the block align text replaces the
      // byte rate text when both fail; for 22050 Hz mono 16-bit the expected values are 22050 × 1
      // × 2 = 44100 bytes per second and an align of 2.
      if (U32(body + 8) != w.rate * uint32_t(w.channels) * uint32_t(w.bits / 8)) w.fault = "bytes per second";
      if (U16(body + 12) != w.channels * (w.bits / 8)) w.fault = "block align";
    } else if (!data && !std::memcmp(d.data() + o, "data", 4)) {
      data = body;
      dataLen = len;
    }
    // An odd length is followed by one pad byte, so a 6615-byte data chunk advances the offset by
    // 8 + 6615 + 1.
    o += 8 + len + (len & 1);
  }
  if (!fmt || !data) {
    w.fault = "no format or no data chunk";
    return w;
  }
  // 16-bit samples are signed and scaled by 32768. 8-bit samples are unsigned around 128, so byte
  // 0 is -1.0 and 128 is 0. Any other depth leaves samples empty, and an odd last byte of 16-bit
  // data is dropped.
  if (w.bits == 16) {
    for (uint32_t i = 0; i + 1 < dataLen; i += 2) w.samples.push_back(int16_t(U16(data + i)) / 32768.0);
  } else if (w.bits == 8) {
    for (uint32_t i = 0; i < dataLen; ++i) w.samples.push_back((int(data[i]) - 128) / 128.0);
  }
  return w;
}

// Silence is floored at 1e-9, giving -180 dB instead of the log of zero; a peak of 0.891 gives
// about -1 dB.
double PeakDb(const std::vector<double>& s) {
  double peak = 0;
  for (double v : s) peak = std::max(peak, std::fabs(v));
  return 20 * std::log10(std::max(peak, 1e-9));
}

// Zero crossings per second over [a, b) seconds, halved: near the dominant frequency,
// a rough measure of how bright a stretch sounds.
double Brightness(const SWave& w, double a, double b) {
  // The end is clamped to the samples, the start is not.
  const size_t from = size_t(a * w.rate), to = std::min(w.samples.size(), size_t(b * w.rate));
  int crossings = 0;
  // A crossing counts each sign change between neighbours, with zero taken as positive. A 440 Hz
  // sine crosses 880 times a second, which halves to 440.
  for (size_t i = from + 1; i < to; ++i) crossings += (w.samples[i - 1] < 0) != (w.samples[i] < 0);
  return crossings / 2.0 / (double(to - from) / w.rate);
}

// The voice's pitch over [a, b) seconds: the shortest lag whose normalized
// autocorrelation comes within 10% of the best, so an octave below is not taken.
double Pitch(const SWave& w, double a, double b) {
  // Both bounds must lie within the samples, since this copy is not clamped.
  const std::vector<double> s(w.samples.begin() + long(a * w.rate), w.samples.begin() + long(b * w.rate));
  std::vector<std::pair<int, double>> r;
  double best = 0;
  // At 22050 Hz the lags run from 44 to 315 samples, about 500 Hz down to 70 Hz.
  for (int lag = int(w.rate / 500); lag <= int(w.rate / 70); ++lag) {
    double x = 0, e0 = 0, e1 = 0;
    for (size_t i = 0; i + size_t(lag) < s.size(); ++i) {
      x += s[i] * s[i + size_t(lag)];
      e0 += s[i] * s[i];
      e1 += s[i + size_t(lag)] * s[i + size_t(lag)];
    }
    // Dividing by both energies keeps the score between -1 and 1 whatever the loudness; a stretch
    // without energy scores 0.
    const double c = e0 > 0 && e1 > 0 ? x / std::sqrt(e0 * e1) : 0;
    r.push_back({lag, c});
    best = std::max(best, c);
  }
  // Lags are tried shortest first. For a 200 Hz voice at 22050 Hz, lag 110 and lag 220 (100 Hz)
  // both correlate well; if lag 110 reaches 90% of the best, it wins and gives about 200 Hz.
  for (const auto& [lag, c] : r)
    if (c >= 0.9 * best) return double(w.rate) / lag;
  return 0;
}

class SoundPack : public ::testing::Test {
 protected:
  // The pack is opened once for the suite and closed after its last test; Read and Wave rely on it
  // being open.
  static void SetUpTestSuite() {
    PackSetPath(KV_PACK_PATH);
    ASSERT_EQ(PackOpen(), 0) << "no generated pack at " << KV_PACK_PATH;
  }
  static void TearDownTestSuite() { PackClose(); }

  static std::vector<uint8_t> Read(const std::string& name) {
    CResFile f;
    // An entry that cannot be opened reads as empty, which Wave reports as "missing".
    if (!f.Open(name.c_str())) return {};
    std::vector<uint8_t> d(f.GetLength());
    f.Read(d.data(), d.size());
    return d;
  }
  static SWave Wave(const std::string& name) {
    const std::vector<uint8_t> d = Read(name);
    if (d.empty()) {
      SWave w;
      w.fault = "missing";
      return w;
    }
    return ParseWave(d);
  }
};

// The names the client plays: monsters, reactions and hurt cries, abilities, the
// screenshot key and the player's death.
const char* const kGameSounds[] = {"remorattr",
                                   "remorahit",
                                   "remoradie",
                                   "satirosatt",
                                   "satiroshit",
                                   "behimosatt",
                                   "behimoshit",
                                   "behimosdie",
                                   "brakatt",
                                   "burakhit",
                                   "burakdie",
                                   "crocotatt",
                                   "crocotahit",
                                   "crocotadie",
                                   "kabunkleatt",
                                   "kabunklehit",
                                   "kabumkledie",
                                   "simurgatt",
                                   "simurghit",
                                   "simurgdie",
                                   "katoblepasatt",
                                   "katoblepashit",
                                   "katoblepasdie",
                                   "8",
                                   "15",
                                   "17",
                                   "29",
                                   "30",
                                   "31",
                                   "32",
                                   "33",
                                   "34",
                                   "35",
                                   "dead",
                                   "printscreen",
                                   "powerbreak",
                                   "healother",
                                   "healingself",
                                   "thunder1",
                                   "thunder3",
                                   "freeze",
                                   "hide"};

// ASSERT_EQ returns only from this helper, so a broken wave skips its remaining checks while the
// caller goes on to the next name. The 0.1 to 2 second bounds match the length the recipe compiler
// accepts.
void ExpectPlayable(const SWave& w, const std::string& name) {
  ASSERT_EQ(w.fault, "") << name;
  EXPECT_EQ(w.format, 1) << name << " is not PCM";
  EXPECT_EQ(w.channels, 1) << name;
  EXPECT_EQ(w.rate, 22050u) << name;
  EXPECT_TRUE(w.bits == 8 || w.bits == 16) << name << " has " << w.bits << " bits";
  EXPECT_GE(w.Seconds(), 0.1) << name;
  EXPECT_LE(w.Seconds(), 2.0) << name;
  // The game starts at -45 dB: anything much below full scale is lost.
  EXPECT_NEAR(PeakDb(w.samples), -1.0, 0.5) << name;
}

// A missing or unparsed wave has bits 0, so it adds to total but not to eightBit. With the 42
// names listed, fewer than half means at most 20 8-bit waves.
TEST_F(SoundPack, EveryWaveTheGamePlaysIsALoudShortPcmWave) {
  int eightBit = 0, total = 0;
  for (const char* n : kGameSounds) {
    const SWave w = Wave(std::string(n) + ".wav");
    ExpectPlayable(w, n);
    eightBit += w.bits == 8;
    ++total;
  }
  EXPECT_GT(eightBit, 0);
  EXPECT_LT(eightBit, total / 2) << "mostly 16-bit";
}

TEST_F(SoundPack, WavesEndWithoutAClick) {
  for (const char* n : kGameSounds) {
    const SWave w = Wave(std::string(n) + ".wav");
    // A wave of ten samples or fewer stops the whole test here, not just this name. Ten samples at
    // 22050 Hz is under half a millisecond of tail, each kept below 5% of full scale.
    ASSERT_GT(w.samples.size(), 10u) << n;
    for (size_t i = w.samples.size() - 10; i < w.samples.size(); ++i)
      EXPECT_LT(std::fabs(w.samples[i]), 0.05) << n;
  }
}

// Every object file's templates and sprite sets: the sounds FigureSounds picks for the
// records, and the step texts of the attack animations, which play TEXT.WAV.
TEST_F(SoundPack, EverySoundAFigureOrAttackStepNamesIsInThePack) {
  // named gathers sound names from character records, swings the step texts of attack animations
  // with ".WAV" added, and setsWithSwing the files that had any such step.
  std::set<std::string> named, swings;
  std::set<std::string> setsWithSwing;
  int templates = 0;
  for (int i = 0; i < PackCount(); ++i) {
    const std::string file = PackEntry(i)->name;
    // Names of four characters or fewer get no extension; the extension is lowered so ".OBR"
    // entries count too.
    std::string ext = file.size() > 4 ? file.substr(file.size() - 4) : "";
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char ch) { return char(std::tolower(ch)); });
    if (ext != ".obr") continue;
    CObrFile obr;
    ASSERT_EQ(obr.LoadByName(file.c_str()), 0) << file;
    // Only character files have their records and sets read below.
    if (obr.kind != CObrFile::kCharacter) continue;
    for (const auto& rec : obr.records) {
      // Each record carries the character bytes from offset 36; a shorter record stops the test
      // rather than being copied from.
      ASSERT_GE(rec.size(), size_t(36 + kCharacterRecordSize));
      CCharRecord r;
      std::memcpy(r.b, rec.data() + 36, sizeof r.b);
      const SFigureSounds s = FigureSounds(r);
      // An empty name means the figure has no sound in that role, so nothing is looked up.
      for (const std::string* n : {&s.attack, &s.hit, &s.death, &s.reaction})
        if (!n->empty()) named.insert(*n);
      ++templates;
    }
    for (const auto& any : obr.sets) {
      // Sets of any other kind are skipped.
      const auto* set = dynamic_cast<const CAnimSet*>(any.get());
      if (!set) continue;
      for (int a = 0; a < set->GetAnimCount(); ++a) {
        if (std::strncmp(set->GetAnimation(a)->name, "ATTACK_", 7) != 0) continue;
        for (int st = 0; st < set->GetStepCount(a); ++st) {
          const SAnimStep* step = set->GetStep(a, st);
          // A step with empty text plays nothing.
          if (!step->text[0]) continue;
          swings.insert(std::string(step->text) + ".WAV");
          setsWithSwing.insert(file);
        }
      }
    }
  }
  ASSERT_GT(templates, 50);
  // The monster kinds and the six player figures all name sounds.
  EXPECT_GE(named.size(), 30u);
  // Matched against pack entry names exactly as stored, so case matters.
  for (const char* player :
       {"eric.obr", "celinne.obr", "andrew.obr", "julia.obr", "ingeborg.obr", "reinhardt.obr"})
    EXPECT_TRUE(setsWithSwing.count(player)) << player << " swings in silence";
  EXPECT_GE(swings.size(), 4u);
  // Both sets hold each name once, so a sound shared by many figures is checked once.
  for (const std::set<std::string>* names : {&named, &swings})
    for (const std::string& n : *names) ExpectPlayable(Wave(n), n);
}

// Men cry lower than women: Eric 30, Andrew 34 and Reian 31; Celinne 29, Inqube 35 and
// IngeBro 33.
TEST_F(SoundPack, HurtCriesMatchTheFigures) {
  // The window 0.05 to 0.25 s skips the onset. Men must be below 180 Hz and women above 200 Hz, so
  // no cry may sit between the two, and every cry must be above 80 Hz.
  const struct {
    const char* name;
    bool woman;
  } cases[] = {{"30", false}, {"34", false}, {"31", false}, {"29", true}, {"35", true}, {"33", true}};
  for (const auto& c : cases) {
    const SWave w = Wave(std::string(c.name) + ".wav");
    ASSERT_EQ(w.fault, "") << c.name;
    const double hz = Pitch(w, 0.05, 0.25);
    if (c.woman)
      EXPECT_GT(hz, 200) << c.name;
    else
      EXPECT_LT(hz, 180) << c.name;
    EXPECT_GT(hz, 80) << c.name;
  }
}

// 11025 Hz is half the 22050 Hz rate and the highest frequency such a wave holds, so those cases
// in effect set only a lower bound. Each window picks the part a case is about: the first 0.08 s
// of thunder for the crack, later for the rumble.
TEST_F(SoundPack, EffectsSoundLikeWhatTheyShow) {
  const struct {
    const char* name;
    double from, to, minHz, maxHz;
    const char* what;
  } cases[] = {
      {"thunder1", 0.0, 0.08, 2500, 11025, "a crack"},    {"thunder1", 0.5, 1.5, 0, 300, "then a rumble"},
      {"thunder3", 0.0, 0.08, 2500, 11025, "a crack"},    {"thunder3", 0.5, 1.8, 0, 300, "then a rumble"},
      {"freeze", 0.0, 0.8, 2500, 11025, "bright ice"},    {"healother", 0.0, 1.0, 800, 4000, "chimes"},
      {"healingself", 0.0, 1.0, 600, 4000, "chimes"},     {"powerbreak", 0.4, 0.8, 0, 300, "a heavy blow"},
      {"printscreen", 0.0, 0.14, 2000, 11025, "a click"},
  };
  for (const auto& c : cases) {
    const SWave w = Wave(std::string(c.name) + ".wav");
    ASSERT_EQ(w.fault, "") << c.name;
    const double hz = Brightness(w, c.from, c.to);
    EXPECT_GE(hz, c.minHz) << c.name << " should be " << c.what;
    EXPECT_LE(hz, c.maxHz) << c.name << " should be " << c.what;
  }
}

// Recipe faults stop the build with the file and line.
TEST(SoundRecipes, FaultsNameTheFileAndLine) {
  const struct {
    const char* recipe;
    const char* where;
    const char* why;
  } cases[] = {
      {"sound a 0.5\n  tone f=440 colour=red\n", "bad.txt:2", "unknown option colour"},
      {"sound a 2.5\n  tone f=440\n", "bad.txt:1", "0.1 to 2 seconds"},
      {"sound a 0.5\n  tone f=440 gain=0\n", "bad.txt:1", "silent"},
      {"sound a 0.5\n  cry voice=nobody\n", "bad.txt:2", "voice=NAME"},
      {"  tone f=440\nsound a 0.5\n", "bad.txt:1", "before the first sound"},
      {"sound a 0.5\n  noise lp=abc\n", "bad.txt:2", "not a number list"},
      {"sound a 0.5\n  noise lp=30000\n", "bad.txt:2", "out of range"},
      {"sound a 0.5\n  tone wave=organ\n", "bad.txt:2", "unknown wave"},
      {"sound a 0.5\n  cry voice=v vowel=y\nvoice v f0=100\n", "bad.txt:2", "unknown vowel"},
      {"sound a 0.5 bits=12\n  tone\n", "bad.txt:1", "bits is 8 or 16"},
      {"sound a 0.5\n", "bad.txt:1", "at least one layer"},
  };
  // Each case gets a fresh directory holding only bad.txt, so an earlier case's file cannot add or
  // hide a fault.
  const fs::path dir = fs::path(::testing::TempDir()) / "kv_sound_recipes";
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "bad.txt") << c.recipe;
    content::CContent content(dir);
    try {
      content::BuildSounds(content, dir);
      ADD_FAILURE() << "accepted: " << c.recipe;
    } catch (const content::CContentError& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find(c.where), std::string::npos) << m;
      EXPECT_NE(m.find(c.why), std::string::npos) << m;
    }
  }
  fs::remove_all(dir);
}

// A recipe makes NAME.wav at the sound's length and bit depth, raised to the peak.
TEST(SoundRecipes, ARecipeBecomesAWave) {
  const fs::path dir = fs::path(::testing::TempDir()) / "kv_sound_recipe";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // "quiet" is 0.3 s of 8-bit tone at gain 0.01 and must still come out at -1 dB. "cry" names no
  // bits and must come out 16-bit. The voice line makes no wave, hence two resources.
  std::ofstream(dir / "one.txt") << "voice v f0=200\nsound quiet 0.3 bits=8\n  tone f=440 gain=0.01\n"
                                    "sound cry 0.25\n  cry voice=v vowel=a>o pitch=1>2\n";
  content::CContent content(dir);
  content::BuildSounds(content, dir);
  ASSERT_EQ(content.Resources().size(), 2u);
  const SWave quiet = ParseWave(*content.Find("quiet.wav"));
  ASSERT_EQ(quiet.fault, "");
  EXPECT_EQ(quiet.bits, 8);
  EXPECT_EQ(quiet.samples.size(), 6615u);  // an odd count: the data chunk is padded
  EXPECT_NEAR(PeakDb(quiet.samples), -1.0, 0.1);
  // The window 0.02 to 0.28 s keeps both edges out, so a steady 440 Hz tone measures 440.
  EXPECT_NEAR(Brightness(quiet, 0.02, 0.28), 440, 10);
  const SWave cry = ParseWave(*content.Find("cry.wav"));
  ASSERT_EQ(cry.fault, "");
  EXPECT_EQ(cry.bits, 16);
  EXPECT_NEAR(PeakDb(cry.samples), -1.0, 0.1);
  // The pitch path rises an octave over the cry.
  EXPECT_NEAR(Pitch(cry, 0.0, 0.06), 220, 25);
  EXPECT_NEAR(Pitch(cry, 0.19, 0.25), 380, 40);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kv
