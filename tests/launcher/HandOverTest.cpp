// The hand-over file between the launcher and the client: private, replaced whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/HandOver.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The folder is named by process id and removed first, so anything left by an earlier run cannot
// affect the test.
class HandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::path(::testing::TempDir()) / ("handover-" + std::to_string(::getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    // The folder's mode is reset so that remove_all can enter it and delete it.
    fs::permissions(m_dir, fs::perms::owner_all);
    fs::remove_all(m_dir);
  }
  // Byte i is seed+i, wrapping at 256; seed 7 gives 7, 8, 9 and so on.
  static void Fill(uint8_t (&rec)[kHandOverSize], uint8_t seed) {
    for (int i = 0; i < kHandOverSize; ++i) rec[i] = static_cast<uint8_t>(seed + i);
  }
  static mode_t Mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Masking with 07777 keeps the special bits as well, so a stray sticky or setuid bit would
    // fail the comparison.
    return st.st_mode & 07777;
  }
  fs::path m_dir;
};

TEST_F(HandOverTest, NewFolderAndFileArePrivateWhateverTheUmask) {
  // With umask 0, the 0700 and 0600 modes can only come from HandOverWrite itself. The old umask
  // is restored before any ASSERT can end the test.
  mode_t old = ::umask(0);
  uint8_t rec[kHandOverSize];
  Fill(rec, 1);
  // Two folder levels above the file do not exist yet, and HandOverWrite must create them.
  fs::path path = m_dir / "run" / "korvan" / "logdata.dat";
  bool ok = HandOverWrite(path, rec);
  ::umask(old);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Mode(path.parent_path()), 0700u);
  EXPECT_EQ(Mode(path), 0600u);
}

TEST_F(HandOverTest, ReplacementIsWholeAndLeavesNoTemporaryFile) {
  fs::path path = m_dir / "logdata.dat";
  {
    std::ofstream old(path);
    old << "an older, readable record";
  }
  fs::permissions(path, fs::perms(0644));
  // The reader is opened before the replacement. It keeps seeing the old contents, because the
  // file is replaced whole rather than rewritten in place.
  std::ifstream reader(path, std::ios::binary);  // a client reading the old record

  uint8_t rec[kHandOverSize];
  Fill(rec, 7);
  ASSERT_TRUE(HandOverWrite(path, rec));
  std::string before((std::istreambuf_iterator<char>(reader)), {});
  EXPECT_EQ(before, "an older, readable record");  // the reader never sees a mix
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(fs::file_size(path), 296u);
  int files = 0;
  // Counting the regular files shows that no temporary file is left beside the record.
  for (const auto& e : fs::directory_iterator(m_dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);

  uint8_t back[kHandOverSize];
  // HandOverConsume reads the record and removes the file, so the second call finds nothing and
  // fails.
  ASSERT_TRUE(HandOverConsume(path, back));
  EXPECT_EQ(std::memcmp(back, rec, sizeof rec), 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(HandOverConsume(path, back));
}

TEST_F(HandOverTest, FolderOthersCanWriteInIsRefusedUnlessSticky) {
  uint8_t rec[kHandOverSize];
  Fill(rec, 3);
  fs::path shared = m_dir / "shared";
  fs::create_directories(shared);
  // A folder that anyone can write to is refused, and nothing is created in it. Adding the sticky
  // bit (01777) makes the same folder acceptable.
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  EXPECT_FALSE(HandOverWrite(shared / "logdata.dat", rec));
  EXPECT_FALSE(fs::exists(shared / "logdata.dat"));
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  EXPECT_TRUE(HandOverWrite(shared / "logdata.dat", rec));
}

TEST_F(HandOverTest, ConsumeRefusesALinkAndLeavesItAlone) {
  fs::path target = m_dir / "elsewhere.dat";
  std::ofstream(target) << std::string(296, 'x');
  fs::path path = m_dir / "logdata.dat";
  // The path is a symlink to a full-size file. HandOverConsume must refuse it and delete neither
  // the link nor its target.
  fs::create_symlink(target, path);
  uint8_t back[kHandOverSize];
  EXPECT_FALSE(HandOverConsume(path, back));
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(HandOverTest, ShortFileReadsAsZeroPadded) {
  fs::path path = m_dir / "logdata.dat";
  // Eight bytes are on disk; everything past them, including the 0xEE fill, must become zero. The
  // string at offset 5 therefore ends after three characters.
  std::ofstream(path) << "abcdeKim";
  uint8_t back[kHandOverSize];
  std::memset(back, 0xEE, sizeof back);
  ASSERT_TRUE(HandOverConsume(path, back));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back + 5)), "Kim");
  EXPECT_EQ(back[295], 0);
}

}  // namespace
}  // namespace kv
