// The wave reader on small files, each with the fault or corner it shows.
#include <gtest/gtest.h>

#include "client/sound/Wave.h"
#include "tests/sound/SoundFixtures.h"

namespace kv::test {
namespace {

// Filler of N bytes, all V.
std::vector<uint8_t> Bytes(size_t n, uint8_t v = 0x40) { return std::vector<uint8_t>(n, v); }

// One reader case: error is a substring the reason must contain, or null when the read must
// succeed with the listed format and data size.
struct WaveCase {
  const char* what;
  std::vector<uint8_t> file;
  const char* error;  // null: read
  int bits = 0, channels = 0, avg = 0;
  size_t size = 0;
};

TEST(WaveReader, Cases) {
  // PCM, mono, 22050 Hz, 44100 bytes a second, 2-byte blocks of 16 bits; FmtBody's seventh
  // argument, where given, is the chunk length (12, 14 or 20).
  const auto pcm16 = FmtBody(1, 1, 22050, 44100, 2, 16);
  const auto pcm8st = FmtBody(1, 2, 11025, 22050, 2, 8);
  // Case by case, the 14-byte format derives 16 bits from a 4-byte block over 2 channels; 4+24
  // covers "WAVE" and the 24-byte fmt chunk only, leaving data outside; 11 data bytes drop to 10,
  // one whole 2-byte frame fewer; a zero byte rate becomes 11025 × 4 = 44100.
  const WaveCase cases[] = {
      {"16-bit mono", Riff({Chunk("fmt ", pcm16), Chunk("data", Bytes(100))}), nullptr, 16, 1, 44100, 100},
      {"8-bit stereo", Riff({Chunk("fmt ", pcm8st), Chunk("data", Bytes(64))}), nullptr, 8, 2, 22050, 64},
      {"an odd-length chunk before the format is padded",
       Riff({Chunk("LIST", Bytes(3)), Chunk("fmt ", pcm16), Chunk("data", Bytes(10))}), nullptr, 16, 1, 44100, 10},
      {"data before format", Riff({Chunk("data", Bytes(8)), Chunk("fmt ", pcm16)}), nullptr, 16, 1, 44100, 8},
      {"a 14-byte format takes the sample size from the block",
       Riff({Chunk("fmt ", FmtBody(1, 2, 8000, 32000, 4, 0, 14)), Chunk("data", Bytes(8))}), nullptr, 16, 2, 32000, 8},
      {"a format of 12 bytes", Riff({Chunk("fmt ", FmtBody(1, 1, 22050, 44100, 2, 16, 12)), Chunk("data", Bytes(8))}),
       "shorter than 14"},
      {"the first format counts",
       Riff({Chunk("fmt ", FmtBody(2, 1, 22050, 11100, 512, 4, 20)), Chunk("fmt ", pcm16), Chunk("data", Bytes(8))}),
       "not PCM"},
      {"floating point", Riff({Chunk("fmt ", FmtBody(3, 1, 22050, 88200, 4, 32)), Chunk("data", Bytes(8))}),
       "not PCM"},
      {"24-bit", Riff({Chunk("fmt ", FmtBody(1, 1, 22050, 66150, 3, 24)), Chunk("data", Bytes(9))}), "8 or 16"},
      {"three channels", Riff({Chunk("fmt ", FmtBody(1, 3, 22050, 132300, 6, 16)), Chunk("data", Bytes(12))}),
       "channels"},
      {"a block that does not match", Riff({Chunk("fmt ", FmtBody(1, 2, 22050, 88200, 2, 16)), Chunk("data", Bytes(8))}),
       "block"},
      {"data longer than the file is clipped",
       [] {
         // The data chunk claims 100000 bytes but holds 100, so the size is cut to what the file
         // has.
         auto f = Riff({Chunk("fmt ", FmtBody(1, 1, 22050, 44100, 2, 16)), Chunk("data", Bytes(100), 100000)});
         return f;
       }(),
       nullptr, 16, 1, 44100, 100},
      {"a RIFF length past the file is clipped", Riff({Chunk("fmt ", pcm16), Chunk("data", Bytes(20))}, 1000000),
       nullptr, 16, 1, 44100, 20},
      {"chunks past the RIFF length are not read", Riff({Chunk("fmt ", pcm16), Chunk("data", Bytes(20))}, 4 + 24),
       "no data"},
      {"half a sample frame at the end is dropped", Riff({Chunk("fmt ", pcm16), Chunk("data", Bytes(11))}), nullptr, 16,
       1, 44100, 10},
      {"zero bytes a second are recomputed",
       Riff({Chunk("fmt ", FmtBody(1, 2, 11025, 0, 4, 16)), Chunk("data", Bytes(8))}), nullptr, 16, 2, 44100, 8},
      {"zero rate", Riff({Chunk("fmt ", FmtBody(1, 1, 0, 0, 2, 16)), Chunk("data", Bytes(8))}), "rate"},
      {"no format", Riff({Chunk("data", Bytes(8))}), "no format"},
      {"no data", Riff({Chunk("fmt ", pcm16)}), "no data"},
      {"not RIFF", std::vector<uint8_t>{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, "RIFF"},
      {"RIFF but not WAVE", std::vector<uint8_t>{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, "RIFF"},
      {"too short", std::vector<uint8_t>{'R', 'I', 'F', 'F'}, "RIFF"},
  };
  for (const WaveCase& c : cases) {
    SCOPED_TRACE(c.what);
    SWave w;
    std::string why;
    bool ok = ReadWave(c.file.data(), c.file.size(), &w, &why);
    if (c.error) {
      EXPECT_FALSE(ok);
      // Only the presence of the expected phrase in the reason is checked, not its exact wording.
      EXPECT_NE(why.find(c.error), std::string::npos) << why;
      continue;
    }
    ASSERT_TRUE(ok) << why;
    EXPECT_EQ(w.format.bits, c.bits);
    EXPECT_EQ(w.format.channels, c.channels);
    EXPECT_EQ(w.format.avgBytesPerSec, c.avg);
    EXPECT_EQ(w.size, c.size);
    ASSERT_NE(w.data, nullptr);
    // The data must point inside the input bytes, so the file buffer has to outlive the SWave that
    // refers to it.
    EXPECT_GE(w.data, c.file.data());
    EXPECT_LE(w.data + w.size, c.file.data() + c.file.size());
  }
}

TEST(WaveReader, DurationIsLengthOverBytesASecond) {
  // 11025 samples × 2 bytes = 22050 bytes, over 44100 bytes a second, give 500 ms.
  auto f = Wave16(22050 / 2);  // half a second
  SWave w;
  ASSERT_TRUE(ReadWave(f.data(), f.size(), &w, nullptr));
  EXPECT_EQ(w.DurationMs(), 500u);
}

}  // namespace
}  // namespace kv::test
