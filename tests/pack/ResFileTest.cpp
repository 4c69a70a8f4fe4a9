// The client's pack functions, CResFile and CRFileException.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ResFile.h"
#include "tests/pack/PackTestUtil.h"

namespace kv {
namespace {

using test::Bytes;
using test::Pattern;

// The handlers are free functions without context, so what they receive is kept in globals that
// SetUp clears.
std::vector<std::string> g_failures;
void RecordFailure(const char* message) {
  g_failures.push_back(message);
}

std::vector<std::pair<std::string, unsigned>> g_reports;
void RecordReport(const char* text, unsigned style) {
  g_reports.emplace_back(text, style);
}

// Sixteen letters plus ".tle" make exactly 20 bytes, the longest name a pack entry holds.
const std::string kLongName = "abcdefghijklmnop.tle";  // exactly 20 bytes

class ResFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_failures.clear();
    eric = Pattern(100, 1);
    palette = Pattern(768, 2);
    tile = Pattern(33, 3);
    music = Pattern(5000, 4);
    // Appended out of name order, so data order and index order differ.
    test::BuildPack(pack,
                    {{"eric.obr", eric}, {"Korvan.PAL", palette}, {kLongName, tile}, {"Summer1.mid", music}});
    // Every test starts with the pack functions pointed at this fixture's fresh pack.
    PackSetPath(pack.c_str());
    PackSetFailureHandler(RecordFailure);
  }
  // The path and both handlers are process-wide, so they are reset to keep one test's setup out of
  // the next.
  void TearDown() override {
    PackSetPath(nullptr);
    PackSetFailureHandler(nullptr);
    CRFileException::SetReportHandler(nullptr);
  }

  // Reads GetLength bytes from the current position and expects the full amount.
  Bytes ReadAll(CResFile& f) {
    Bytes b(f.GetLength());
    EXPECT_EQ(f.Read(b.data(), b.size()), b.size());
    return b;
  }

  test::TempDir dir;
  std::string pack = dir / "Resource.dat";
  Bytes eric, palette, tile, music;
};

TEST_F(ResFileTest, FindsByBaseNameIgnoringCase) {
  struct Case {
    const char* path;
    const char* entry;  // nullptr: not found
  } cases[] = {
      {"eric.obr", "eric.obr"},
      {"ERIC.OBR", "eric.obr"},
      {"Eric.Obr", "eric.obr"},
      {"data\\sprites\\monsters\\eric.obr", "eric.obr"},
      {"data\\Korvan.PAL", "Korvan.PAL"},
      {"korvan.pal", "Korvan.PAL"},
      {"data\\abcdefghijklmnop.tle", "abcdefghijklmnop.tle"},
      {"abcdefghijklmnop.tlex", nullptr},  // 21 bytes
      {"abcdefghijklmnop.tl", nullptr},
      {"eric", nullptr},
      {"", nullptr},
      {"data\\", nullptr},
      {"data/eric.obr", nullptr},  // only the backslash separates folders
  };
  // PackOpen returns 0 on success.
  ASSERT_EQ(PackOpen(), 0);
  for (const auto& c : cases) {
    int e = PackFind(c.path);
    if (!c.entry) {
      EXPECT_EQ(e, -1) << c.path;
      continue;
    }
    ASSERT_GE(e, 0) << c.path;
    EXPECT_STREQ(PackEntry(e)->name, c.entry) << c.path;
  }
}

TEST_F(ResFileTest, ResFileReadsWholeEntry) {
  CResFile a("data\\eric.obr", CResFile::modeRead | CResFile::typeBinary);
  EXPECT_EQ(ReadAll(a), eric);
  // The lookup uses only the part after the last backslash, so any number of folder levels may
  // come before the name.
  CResFile b(("x\\y\\" + kLongName).c_str());
  EXPECT_EQ(ReadAll(b), tile);
  CResFile c("SUMMER1.MID");
  EXPECT_EQ(ReadAll(c), music);
}

TEST_F(ResFileTest, ReadPositionIsSharedAndResetByOpening) {
  CResFile a("eric.obr");
  Bytes first(10), second(10);
  ASSERT_EQ(a.Read(first.data(), 10), 10u);
  CResFile b("data\\ERIC.obr");  // opening resets the shared position
  ASSERT_EQ(b.Read(first.data(), 10), 10u);
  ASSERT_EQ(a.Read(second.data(), 10), 10u);  // a continues where b stopped
  EXPECT_EQ(first, Bytes(eric.begin(), eric.begin() + 10));
  EXPECT_EQ(second, Bytes(eric.begin() + 10, eric.begin() + 20));
}

TEST_F(ResFileTest, SeekOrigins) {
  CResFile f("eric.obr");
  uint8_t b[4];
  // Seek origin 0 is the entry's start, 1 the current position and 2 the entry's end. A successful
  // seek returns 0.
  ASSERT_EQ(f.Seek(-4, 2), 0);
  ASSERT_EQ(f.Read(b, 4), 4u);
  EXPECT_EQ(Bytes(b, b + 4), Bytes(eric.end() - 4, eric.end()));

  ASSERT_EQ(f.Seek(30, 0), 0);
  // 30 from the start, then back 10, leaves the position at 20.
  ASSERT_EQ(f.Seek(-10, 1), 0);
  ASSERT_EQ(f.Read(b, 1), 1u);
  EXPECT_EQ(b[0], eric[20]);

  EXPECT_EQ(f.Seek(0, 3), -1);
  // A position before the entry is refused and leaves the position alone.
  EXPECT_EQ(f.Seek(-1000, 1), -1);
  ASSERT_EQ(f.Read(b, 1), 1u);
  // The refused seek left the position at 21, right after the byte read before it.
  EXPECT_EQ(b[0], eric[21]);
}

TEST_F(ResFileTest, ReadsPastEntryEndReachNextDataButNotPastFile) {
  ASSERT_EQ(PackOpen(), 0);
  int e = PackFind("eric.obr");
  // eric.obr was appended first, Korvan.PAL right behind it.
  ASSERT_EQ(PackSeek(e, -2, 2), 0);
  uint8_t b[4];
  EXPECT_EQ(PackRead(b, 1, 4, e), 4u);
  // PackRead keeps reading past the entry's end, into the next data in the file.
  EXPECT_EQ(Bytes(b, b + 4), Bytes({eric[98], eric[99], palette[0], palette[1]}));
  // The position moved by what was asked, whole items count.
  ASSERT_EQ(PackSeek(e, 0, 0), 0);
  // Two items of two bytes move the position to 4. The following one item of four bytes then
  // starts at eric[4].
  EXPECT_EQ(PackRead(b, 2, 2, e), 2u);
  EXPECT_EQ(PackRead(b, 4, 1, e), 1u);
  EXPECT_EQ(b[0], eric[4]);

  uint64_t fileSize = std::filesystem::file_size(pack);
  // A position is counted from the entry's start, so this lies past the end of the file and reads
  // nothing.
  ASSERT_EQ(PackSeek(e, int64_t(fileSize), 0), 0);
  EXPECT_EQ(PackRead(b, 1, 4, e), 0u);
  // This places the position three bytes before the end of the file, so only those three bytes
  // come back.
  ASSERT_EQ(PackSeek(e, int64_t(fileSize) - PackEntry(e)->offset - 3, 0), 0);
  EXPECT_EQ(PackRead(b, 1, 4, e), 3u);  // stops at the end of the file
  EXPECT_EQ(PackRead(b, 1, 4, -1), 0u);
  // Entry indices -1 and PackCount() are both out of range and refused.
  EXPECT_EQ(PackRead(b, 1, 4, PackCount()), 0u);
  EXPECT_EQ(PackSeek(PackCount(), 0, 0), -1);
}

TEST_F(ResFileTest, MissingResourceThrowsCauseOne) {
  CRFileException::SetReportHandler(RecordReport);
  g_reports.clear();
  try {
    CResFile f("data\\nothere.spr");
    FAIL() << "no exception";
  } catch (const CRFileException& e) {
    EXPECT_EQ(e.Cause(), 1);
    EXPECT_STREQ(e.ErrorText(), "화일을 열수가 없습니다.");
    // ReportError passes the text and style to the report handler and returns 0 here.
    EXPECT_EQ(e.ReportError(0x30), 0);
  }
  EXPECT_STREQ(CRFileException(0).ErrorText(), "에러.");
  // Causes 0 and 7 both map to the generic text.
  EXPECT_STREQ(CRFileException(7).what(), "에러.");
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].first, "화일을 열수가 없습니다.");
  EXPECT_EQ(g_reports[0].second, 0x30u);
  // A missing entry throws but is not a pack failure, so the failure handler stays silent.
  EXPECT_TRUE(g_failures.empty());
}

TEST_F(ResFileTest, OpenNeedsReadModeAndReportsMissing) {
  CResFile f;
  // Mode 0x0002 is refused, and the object stays closed.
  EXPECT_FALSE(f.Open("eric.obr", 0x0002));
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(f.Open("nothere.obr"));
  // Reading from a closed object returns 0, even with a null buffer.
  EXPECT_EQ(f.Read(nullptr, 10), 0u);
  EXPECT_TRUE(f.Open("eric.obr"));
  EXPECT_TRUE(f.Open("Korvan.PAL"));  // already open: stays on its entry
  EXPECT_EQ(f.GetLength(), eric.size());
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  // After Close the length is 0.
  EXPECT_EQ(f.GetLength(), 0u);
}

TEST_F(ResFileTest, MissingPackReportsOnceUntilClosed) {
  PackSetPath((dir / "absent.dat").c_str());
  EXPECT_THROW(CResFile("eric.obr"), CRFileException);
  // Constructing with no name still leads to no second report while the failure stands.
  CResFile quiet;
  EXPECT_THROW(CResFile("eric.obr"), CRFileException);
  EXPECT_EQ(g_failures, std::vector<std::string>{"Data file not found!"});
  // A later run in the same process (after PackClose) tries again.
  PackClose();
  CResFile again;
  // After PackClose, a default construction tries the pack again and reports once more.
  EXPECT_EQ(g_failures.size(), 2u);
  // The pack appears: the next first use opens it.
  PackSetPath(pack.c_str());
  CResFile ok("eric.obr");
  // Once the pack exists, opening succeeds without a new failure report.
  EXPECT_EQ(g_failures.size(), 2u);
}

TEST_F(ResFileTest, DamagedHeaderIsRefused) {
  Bytes good = test::ReadFile(pack);
  uint32_t indexOffset = test::Le32At(good, 15);
  std::vector<std::pair<std::string, Bytes>> cases;
  for (size_t i = 0; i < 8; ++i) {
    Bytes b = good;
    // Each flip of 0x20 changes one byte of the 8-byte index tag.
    b[indexOffset + i] ^= 0x20;
    cases.emplace_back("index tag byte " + std::to_string(i), b);
  }
  for (size_t i = 0; i < 11; ++i) {
    Bytes b = good;
    b[i] ^= 0x01;
    cases.emplace_back("magic byte " + std::to_string(i), b);
  }
  {
    Bytes b = good;
    test::PutLe32At(b, 11, 0x7FFFFFFF);  // an index far larger than the file
    cases.emplace_back("huge count", b);
  }
  {
    Bytes b = good;
    test::PutLe32At(b, 15, uint32_t(good.size()));
    cases.emplace_back("index offset at the end", b);
  }
  // Twenty bytes is shorter than the 23-byte header.
  cases.emplace_back("short file", Bytes(good.begin(), good.begin() + 20));
  cases.emplace_back("empty file", Bytes());

  std::string bad = dir / "bad.dat";
  for (const auto& [what, bytes] : cases) {
    test::WriteFile(bad, bytes);
    PackSetPath(bad.c_str());
    g_failures.clear();
    // Every case must fail the same way: PackOpen returns -1, the pack stays closed, CResFile
    // throws, and exactly one failure message is reported.
    EXPECT_EQ(PackOpen(), -1) << what;
    EXPECT_FALSE(PackIsOpen()) << what;
    EXPECT_THROW(CResFile("eric.obr"), CRFileException) << what;
    EXPECT_EQ(g_failures, std::vector<std::string>{"Data file not found!"}) << what;
  }
}

// Entries whose data lie past the end of the file still open (only the start-up check
// refuses them) but never read outside it.
TEST_F(ResFileTest, EntryOutsideFileReadsNothing) {
  Bytes b = test::ReadFile(pack);
  uint32_t indexOffset = test::Le32At(b, 15);
  // The 20-byte name sorts first, so it sits at index position 0.
  size_t first = indexOffset + 8;  // index entry 0, the first name in order
  // An offset near 4 GiB lies far past this small file.
  test::PutLe32At(b, first + 24, 0xFFFFFF00u);
  test::WriteFile(pack, b);
  PackSetPath(pack.c_str());
  ASSERT_EQ(PackOpen(), 0);
  int e = PackFind(kLongName.c_str());
  ASSERT_EQ(e, 0);
  uint8_t buf[16];
  EXPECT_EQ(PackRead(buf, 1, sizeof buf, e), 0u);
  test::ScopedChdir cd(dir.Path());
  // Extract returns 0 and creates no file when nothing can be read.
  EXPECT_EQ(PackExtract(kLongName.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / kLongName));
}

TEST_F(ResFileTest, ExtractWritesIntoCurrentFolder) {
  test::ScopedChdir cd(dir.Path());
  // The longer old file must be replaced completely, not overwritten in part.
  test::WriteFile(dir / "Summer1.mid", Bytes(9000, 0xAA));  // an older, longer copy
  CResFile f("Summer1.mid");
  uint8_t b[7];
  f.Read(b, sizeof b);
  // PackExtract returns 1 on success and looks the entry up by base name.
  EXPECT_EQ(PackExtract("music\\Summer1.mid"), 1);
  EXPECT_EQ(test::ReadFile(dir / "Summer1.mid"), music);
  // Its read position is left alone.
  ASSERT_EQ(f.Read(b, 1), 1u);
  EXPECT_EQ(b[0], music[7]);
  EXPECT_EQ(PackExtract("nothere.mid"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "nothere.mid"));
}

TEST_F(ResFileTest, ExtractRefusesNamesThatAreNotPlainFileNames) {
  test::TempDir other;
  std::filesystem::create_directory(other / "sub");
  std::string evil = other / "evil.dat";
  // Names a hostile pack could carry, each present in it.
  test::BuildPack(
      evil, {{"..", Bytes(4, 1)}, {".", Bytes(4, 2)}, {"sub/x.mid", Bytes(4, 3)}, {"ok.mid", Bytes(4, 4)}});
  PackSetPath(evil.c_str());
  test::ScopedChdir cd(other.Path());
  // Every one of these names is refused before any file is written.
  for (const char* path : {"data\\..", "..", ".", "data\\.", "sub/x.mid", "data\\sub/x.mid", "", "data\\"})
    EXPECT_EQ(PackExtract(path), 0) << path;
  EXPECT_FALSE(std::filesystem::exists(other / "sub/x.mid"));
  std::vector<std::string> left;
  // Only the pack and the sub folder may remain, so nothing was written for the refused names.
  for (const auto& d : std::filesystem::directory_iterator(other.Path())) left.push_back(d.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"evil.dat", "sub"}));
  // A plain file name still extracts, which shows the refusals came from the names and not from
  // the pack.
  EXPECT_EQ(PackExtract("ok.mid"), 1);
}

}  // namespace
}  // namespace kv
