// kvtool pack, run as the real program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/PackWriter.h"
#include "tests/pack/PackTestUtil.h"

namespace kv {
namespace {

using test::Bytes;

// status stays -1 when popen fails or the child does not exit normally, for example when it is
// killed by a signal.
struct Result {
  int status;
  std::string out;  // stdout and stderr together
};

Result Kvtool(const std::string& args) {
  // KV_BIN_DIR comes from the build. The args are pasted into a shell command unchanged, so
  // callers quote paths with Q. The 2>&1 puts error messages into the same captured text.
  std::string cmd = std::string(KV_BIN_DIR) + "/kvtool " + args + " 2>&1";
  Result r{-1, {}};
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  // WEXITSTATUS is only meaningful when WIFEXITED holds.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Single-quotes a string so that temp paths with spaces reach kvtool as one shell word.
std::string Q(const std::string& s) {
  return "'" + s + "'";
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  // getline drops the newlines, and a final trailing newline does not add an empty line.
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

class PackToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip from SetUp skips the test body as well.
    if (!std::filesystem::exists(std::string(KV_BIN_DIR) + "/kvtool")) GTEST_SKIP() << "kvtool not built";
    std::filesystem::create_directories(src / "sub");
    test::WriteFile(src / "Seng.fnt", test::Pattern(300, 1));
    test::WriteFile(src / "eric.obr", test::Pattern(50, 2));
    test::WriteFile(src / "Summer1.mid", test::Pattern(7, 3));
    // hidden.bin sits one level down, so a correct pack holds only the three top-level files.
    test::WriteFile(src / "sub" / "hidden.bin", Bytes(4, 9));  // subfolders are not packed
  }

  // Members initialize in declaration order, so dir must stay above src and pack, which are both
  // built from its path.
  test::TempDir dir;
  std::filesystem::path src = std::filesystem::path(dir.Path()) / "src";
  std::string pack = dir / "Resource.dat";
};

TEST_F(PackToolTest, CreateListAndStamps) {
  // The pack is checked both ways: once against its integrity trailer and once structurally, where
  // an empty fault list means no fault was found.
  Result c = Kvtool("pack create " + Q(pack) + " " + Q(src));
  ASSERT_EQ(c.status, 0) << c.out;
  EXPECT_TRUE(VerifyResourcePack(pack.c_str()));
  EXPECT_EQ(PackCheck(pack.c_str()), std::vector<std::string>{});

  Result l = Kvtool("pack list " + Q(pack));
  ASSERT_EQ(l.status, 0) << l.out;
  auto lines = Lines(l.out);
  ASSERT_EQ(lines.size(), 3u) << l.out;
  // Index order ignores case: eric.obr, Seng.fnt, Summer1.mid.
  const char* names[] = {"eric.obr", "Seng.fnt", "Summer1.mid"};
  const unsigned sizes[] = {50, 300, 7};
  std::vector<std::string> stamps;
  for (size_t i = 0; i < 3; ++i) {
    std::istringstream in(lines[i]);
    unsigned number, size, offset;
    std::string name, s0, s1;
    in >> number >> name >> size >> offset >> s0 >> s1;
    EXPECT_EQ(number, i);
    EXPECT_EQ(name, names[i]);
    EXPECT_EQ(size, sizes[i]);
    // Data cannot start before byte 23, because the pack header fills bytes 0 to 22.
    EXPECT_GE(offset, 23u);
    stamps.push_back(s0 + s1);
  }

  // Rebuilt after one file changed: only that entry's stamp moves.
  test::WriteFile(src / "Seng.fnt", test::Pattern(300, 77));
  ASSERT_EQ(Kvtool("pack create " + Q(pack) + " " + Q(src)).status, 0);
  auto again = Lines(Kvtool("pack list " + Q(pack)).out);
  ASSERT_EQ(again.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    std::istringstream in(again[i]);
    std::string skip, s0, s1;
    in >> skip >> skip >> skip >> skip >> s0 >> s1;
    // Index position 1 is Seng.fnt, the only file rewritten, so only its stamp must differ.
    if (i == 1)
      EXPECT_NE(s0 + s1, stamps[i]);
    else
      EXPECT_EQ(s0 + s1, stamps[i]) << names[i];
  }
}

// The first name is one byte over the 20-byte limit. The second differs from eric.obr only in
// case. Each must make create exit with 1, name the file, and leave the old pack byte-for-byte
// unchanged.
TEST_F(PackToolTest, CreateRefusesBadNamesAndKeepsOldPack) {
  ASSERT_EQ(Kvtool("pack create " + Q(pack) + " " + Q(src)).status, 0);
  const Bytes before = test::ReadFile(pack);
  struct Case {
    const char* file;
    const char* message;
  } cases[] = {
      {"abcdefghijklmnopq.tle", "name too long"},  // 21 bytes
      {"ERIC.OBR", "collide"},
  };
  for (const auto& c : cases) {
    test::WriteFile(src / c.file, Bytes(3, 1));
    Result r = Kvtool("pack create " + Q(pack) + " " + Q(src));
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.file), std::string::npos) << r.out;
    EXPECT_EQ(test::ReadFile(pack), before) << c.file;
    // Removed so the next case sees only its own bad file.
    std::filesystem::remove(src / c.file);
  }
  // A source folder that does not exist is also a failure with exit 1.
  EXPECT_EQ(Kvtool("pack create " + Q(pack) + " " + Q(dir / "nothere")).status, 1);
}

TEST_F(PackToolTest, Extract) {
  ASSERT_EQ(Kvtool("pack create " + Q(pack) + " " + Q(src)).status, 0);
  std::string out = dir / "copy.fnt";
  // The name is resolved by its base name after the last backslash, ignoring case, so this finds
  // Seng.fnt.
  Result r = Kvtool("pack extract " + Q(pack) + " 'data\\SENG.FNT' " + Q(out));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(test::ReadFile(out), test::Pattern(300, 1));
  {
    test::ScopedChdir cd(dir.Path());
    // Without an OUT argument the file lands in the current folder, under the name stored in the
    // pack rather than the one typed.
    ASSERT_EQ(Kvtool("pack extract " + Q(pack) + " summer1.mid").status, 0);
  }
  EXPECT_EQ(test::ReadFile(dir / "Summer1.mid"), test::Pattern(7, 3));
  // hidden.bin was never packed, so extract reports "no entry" and exits with 1.
  r = Kvtool("pack extract " + Q(pack) + " hidden.bin " + Q(out));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("no entry"), std::string::npos) << r.out;
}

TEST_F(PackToolTest, VerifyReportsEveryFault) {
  ASSERT_EQ(Kvtool("pack create " + Q(pack) + " " + Q(src)).status, 0);
  Result ok = Kvtool("pack verify " + Q(pack));
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_NE(ok.out.find("intact"), std::string::npos);

  Bytes b = test::ReadFile(pack);
  // The index offset is stored at byte 15. The first entry follows the 8-byte index tag.
  size_t e0 = test::Le32At(b, 15) + 8;
  // Byte 22 of an entry is the low byte of its number, which must be 0 for the first entry.
  b[e0 + 22] = 5;           // numbering
  b[e0 + 48 + 1] = 'A';     // "Seng.fnt" -> "Aeng.fnt": out of order
  b[b.size() - 1] ^= 0x10;  // trailer
  test::WriteFile(pack, b);
  // Three independent faults are made, and verify must report each one on its own line.
  Result bad = Kvtool("pack verify " + Q(pack));
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(Lines(bad.out).size(), 3u) << bad.out;
  EXPECT_EQ(Kvtool("pack verify " + Q(dir / "absent.dat")).status, 1);
  // A missing pack makes both verify and list fail with 1.
  EXPECT_EQ(Kvtool("pack list " + Q(dir / "absent.dat")).status, 1);
}

TEST_F(PackToolTest, Help) {
  Result top = Kvtool("--help");
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("pack"), std::string::npos);
  Result r = Kvtool("pack --help");
  EXPECT_EQ(r.status, 0);
  for (const char* sub : {"create OUT.dat DIR", "list PACK", "extract PACK NAME [OUT]", "verify PACK"})
    EXPECT_NE(r.out.find(sub), std::string::npos) << sub;
  // A missing or unknown subcommand is a usage error, with exit code 2.
  EXPECT_EQ(Kvtool("pack").status, 2);
  EXPECT_EQ(Kvtool("pack frobnicate x").status, 2);
}

// Every command that `kvtool --help` lists answers its own --help with a usage text
// and success, so scripts and man pages can rely on it.
TEST_F(PackToolTest, EveryCommandHasHelp) {
  Result top = Kvtool("--help");
  std::istringstream lines(top.out);
  std::string line;
  int commands = 0;
  bool listed = false;
  while (std::getline(lines, line)) {
    // Only lines after the "commands:" heading count as command lines.
    if (line == "commands:") {
      listed = true;
      continue;
    }
    // A command line is indented exactly two spaces with a non-space third character.
    // Deeper-indented continuation lines are skipped.
    if (!listed || line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
    // The name runs up to the first space. If there is no space, find returns npos, and npos - 2
    // as a length takes the rest of the line.
    std::string name = line.substr(2, line.find(' ', 2) - 2);
    ++commands;
    for (const char* flag : {" --help", " -h"}) {
      Result r = Kvtool(name + flag);
      EXPECT_EQ(r.status, 0) << name << flag << ": " << r.out;
      EXPECT_NE(r.out.find("usage"), std::string::npos) << name << flag << ": " << r.out;
    }
  }
  // Requiring at least eight commands catches the parse silently finding none.
  EXPECT_GE(commands, 8) << top.out;
}

}  // namespace
}  // namespace kv
