// Where the programs look for the game's data, in the order a system installation
// and a one-folder installation both need.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/DataDir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = fs::temp_directory_path() / ("kvdata-" + std::to_string(::getpid()));
    fs::remove_all(m_root);
    for (const char* d : {"home/.local/share/tessarine", "xdg/tessarine", "a/tessarine", "b/tessarine"})
      fs::create_directories(m_root / d);
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
      const char* old = std::getenv(v);
      m_saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
  }
  void TearDown() override {
    for (auto& [name, value] : m_saved) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    fs::remove_all(m_root);
  }
  void Pack(const char* dir) { std::ofstream(m_root / dir / "Resource.dat") << "x"; }
  std::string P(const char* dir) const { return (m_root / dir).string(); }

  fs::path m_root;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(DataDirTest, FirstFolderHoldingThePackWins) {
  ::setenv("HOME", P("home").c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("XDG_DATA_DIRS", (P("a") + ":" + P("b") + "/").c_str(), 1);
  // Nothing anywhere: the program's folder, so the error names where a one-folder
  // installation keeps its pack.
  EXPECT_EQ(FindDataDir(), ProgramFolder());
  Pack("b/tessarine");
  EXPECT_EQ(FindDataDir(), P("b/tessarine"));
  Pack("a/tessarine");
  EXPECT_EQ(FindDataDir(), P("a/tessarine"));
  Pack("home/.local/share/tessarine");
  EXPECT_EQ(FindDataDir(), P("home/.local/share/tessarine"));
  // XDG_DATA_HOME replaces the default under HOME.
  ::setenv("XDG_DATA_HOME", P("xdg").c_str(), 1);
  EXPECT_EQ(FindDataDir(), P("a/tessarine"));
  Pack("xdg/tessarine");
  EXPECT_EQ(FindDataDir(), P("xdg/tessarine"));
  // The explicit folder is taken as it is, pack or not.
  EXPECT_EQ(FindDataDir(P("nowhere")), P("nowhere"));
}

TEST_F(DataDirTest, RelativeAndEmptyEntriesAreIgnored) {
  ::setenv("HOME", P("home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", "relative/share", 1);
  ::setenv("XDG_DATA_DIRS", ("::relative:" + P("b")).c_str(), 1);
  EXPECT_EQ(DataSearchPath(),
            ProgramFolder() + ":" + P("home") + "/.local/share/tessarine:" + P("b") + "/tessarine");
  // Unset: the standard system folders.
  ::unsetenv("XDG_DATA_DIRS");
  std::string path = DataSearchPath();
  EXPECT_NE(path.find(":/usr/local/share/tessarine:/usr/share/tessarine"), std::string::npos) << path;
}

TEST_F(DataDirTest, AFolderNamedLikeThePackDoesNotCount) {
  ::setenv("HOME", P("home").c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("XDG_DATA_DIRS", (P("a") + ":" + P("b")).c_str(), 1);
  fs::create_directories(m_root / "a/tessarine/Resource.dat");
  Pack("b/tessarine");
  EXPECT_EQ(FindDataDir(), P("b/tessarine"));
}

}  // namespace
}  // namespace kv
