// The byte streams: word orders, ends of data, the pack stream's buffering.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/DataStream.h"
#include "common/ResFile.h"
#include "tests/pack/PackTestUtil.h"

namespace kv {
namespace {

using test::Bytes;

class DataStreamTest : public ::testing::Test {
 protected:
  // 1500 bytes spans several refills of the pack stream's buffer; zz.bin is stored after big.scr,
  // so a read past big.scr's end would show 0xEE.
  void SetUp() override {
    big = test::Pattern(1500, 9);  // spans several refills of the pack stream's buffer
    test::BuildPack(pack, {{"word.bin", {0x12, 0x34}}, {"big.scr", big}, {"zz.bin", {0xEE, 0xEE, 0xEE}}});
    test::WriteFile(file, {0x12, 0x34});
    // Pack streams open entries from this file, and TearDown clears the path so later tests do not
    // see it.
    PackSetPath(pack.c_str());
  }
  void TearDown() override { PackSetPath(nullptr); }

  test::TempDir dir;
  std::string pack = dir / "Resource.dat";
  std::string file = dir / "word.bin";
  Bytes big;
};

TEST_F(DataStreamTest, WordOrderOfEachKind) {
  uint8_t mem[2] = {0x12, 0x34};
  struct Case {
    const char* kind;
    std::unique_ptr<CDataStream> s;
    uint16_t word;
  };
  // File and pack streams read the high byte first, and memory streams read the low byte first,
  // hence 0x3412.
  Case cases[] = {
      {"file", std::make_unique<CFileStream>(file.c_str(), "rb"), 0x1234},
      {"pack", std::make_unique<CPackStream>("data\\WORD.BIN"), 0x1234},
      {"memory", std::make_unique<CMemoryStream>(mem, sizeof mem), 0x3412},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.s->IsOk()) << c.kind;
    EXPECT_EQ(c.s->GetWord(), c.word) << c.kind;
    EXPECT_FALSE(c.s->Overrun()) << c.kind;
    // The data is used up: what follows reads as zero and is flagged.
    EXPECT_EQ(c.s->GetByte(), 0) << c.kind;
    EXPECT_TRUE(c.s->Overrun()) << c.kind;
  }
}

TEST_F(DataStreamTest, PutsKeepTheirWordOrder) {
  std::string out = dir / "out.bin";
  {
    CFileStream f(out.c_str(), "wb");
    ASSERT_TRUE(f.IsOk());
    f.PutWord(0xABCD);
    f.PutByte(0xFE);
    f.PutBytes("xy", 2);
  }
  EXPECT_EQ(test::ReadFile(out), (Bytes{0xAB, 0xCD, 0xFE, 'x', 'y'}));

  uint8_t mem[5] = {};
  CMemoryStream m(mem, sizeof mem);
  m.PutWord(0xABCD);
  m.PutByte(0xFE);
  // Only 2 of the 3 bytes fit, so those are stored and Overrun is set.
  m.PutBytes("xyz", 3);  // one byte too many: what fits is stored
  EXPECT_EQ(Bytes(mem, mem + 5), (Bytes{0xCD, 0xAB, 0xFE, 'x', 'y'}));
  EXPECT_TRUE(m.Overrun());
  EXPECT_EQ(m.Position(), 5u);

  // The const constructor makes the stream read-only, so PutByte fails and the buffer keeps its
  // 'x'.
  CMemoryStream r(static_cast<const void*>(mem), sizeof mem);
  EXPECT_EQ(r.GetWord(), 0xABCD);
  EXPECT_EQ(r.GetByte(), 0xFE);
  r.PutByte(0);  // read-only
  EXPECT_TRUE(r.Overrun());
  EXPECT_EQ(mem[3], 'x');
}

TEST_F(DataStreamTest, PackStreamStopsAtEntryEnd) {
  CPackStream s("big.scr");
  ASSERT_TRUE(s.IsOk());
  ASSERT_EQ(s.Size(), big.size());
  Bytes got;
  got.push_back(s.GetByte());
  uint16_t w = s.GetWord();
  got.push_back(uint8_t(w >> 8));
  got.push_back(uint8_t(w));
  // The buffer asks for 10 bytes more than remain, so GetBytes returns 1497 and leaves those 10
  // bytes zero.
  Bytes rest(big.size() - 3 + 10, 0x55);
  EXPECT_EQ(s.GetBytes(rest.data(), rest.size()), big.size() - 3);
  got.insert(got.end(), rest.begin(), rest.end() - 10);
  EXPECT_EQ(got, big);
  // The next entry's bytes (0xEE) never show up.
  EXPECT_EQ(Bytes(rest.end() - 10, rest.end()), Bytes(10, 0));
  EXPECT_TRUE(s.Overrun());
  EXPECT_EQ(s.Left(), 0u);
}

TEST_F(DataStreamTest, MissingSourcesAreNotOk) {
  CPackStream p("nothere.scr");
  EXPECT_FALSE(p.IsOk());
  EXPECT_EQ(p.GetWord(), 0);
  EXPECT_TRUE(p.Overrun());
  CFileStream f((dir / "nothere").c_str(), "rb");
  EXPECT_FALSE(f.IsOk());
  uint8_t b[3] = {1, 2, 3};
  EXPECT_EQ(f.GetBytes(b, 3), 0u);
  EXPECT_EQ(Bytes(b, b + 3), Bytes(3, 0));
  // A null buffer reads nothing despite the size of 100.
  CMemoryStream m(static_cast<void*>(nullptr), 100);
  EXPECT_EQ(m.GetByte(), 0);
  EXPECT_TRUE(m.Overrun());
}

TEST_F(DataStreamTest, PackStreamRejectsPuts) {
  CPackStream s("word.bin");
  // Debug builds stop with "read-only", and the stream is still readable afterwards.
  EXPECT_DEBUG_DEATH(s.PutByte(1), "read-only");
  EXPECT_EQ(s.GetWord(), 0x1234);
}

}  // namespace
}  // namespace kv
