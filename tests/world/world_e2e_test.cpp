// Two headless clients in the world of the reference server: one walks by scripted
// clicks, the other watches it walk and stop.
#include <gtest/gtest.h>

#include <string>

#include "tests/world/E2eUtil.h"

namespace kv::test {
namespace {

// Continue from the intro menu into the world (the menu's "continue" item).
const char* kContinue =
    "60 mouse 145 360 move\n"
    "70 mouse 145 360 ldown\n"
    "71 mouse 145 360 lup\n";

class WorldE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(KV_PACK_PATH) || !fs::exists(std::string(KV_DIST_DIR) + "/kvserver")) return;
    s_dir = fs::path(::testing::TempDir()) / ("kv-world-" + std::to_string(::getpid()));
    // Wandering monsters could stand on the path and end a walk early.
    s_up = s_server.Start(s_dir, "monsters.per_stage = 0\n");
  }
  static void TearDownTestSuite() {
    s_server.Stop();
    if (!s_dir.empty()) fs::remove_all(s_dir);
  }
  void SetUp() override {
    if (!fs::exists(KV_PACK_PATH)) GTEST_SKIP() << "no generated pack at " << KV_PACK_PATH;
    ASSERT_TRUE(s_up) << s_server.Log();
    m_work = s_dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(m_work);
  }

  static inline fs::path s_dir;
  static inline CWorldServer s_server;
  static inline bool s_up = false;
  fs::path m_work;
};

TEST_F(WorldE2e, OneWalksAndTheOtherSeesItStopAtTheSameCell) {
  fs::path watcherRecord = s_server.Account("Wanda", ResidentNumber(1), m_work);
  fs::path walkerRecord = s_server.Account("Walt", ResidentNumber(2), m_work);
  ASSERT_FALSE(watcherRecord.empty());
  ASSERT_FALSE(walkerRecord.empty());

  // The watcher enters first and stays.
  pid_t watcher = StartClient(s_server, watcherRecord, kContinue, 3000, m_work, "watcher");
  ASSERT_GT(watcher, 0);
  ASSERT_FALSE(WaitForLine(m_work / "watcher.err", "world: stage 0 entered", 60s).empty())
      << ReadAll(m_work / "watcher.err");

  // The walker enters at the start too; the view is centred on it, so a cell (dx, dy)
  // away is at (400 + 32 (dx - dy), 224 + 16 (dx + dy)): three cells along x, then two
  // along y from there.
  std::string script = std::string(kContinue) +
                       "300 mouse 496 272 move\n"
                       "301 mouse 496 272 ldown\n"
                       "302 mouse 496 272 lup\n"
                       "450 mouse 336 256 move\n"
                       "451 mouse 336 256 ldown\n"
                       "452 mouse 336 256 lup\n";
  pid_t walker = StartClient(s_server, walkerRecord, script, 700, m_work, "walker");
  ASSERT_GT(walker, 0);
  EXPECT_EQ(WaitFor(walker, 120s), 0) << ReadAll(m_work / "walker.err");
  std::string walkerLog = ReadAll(m_work / "walker.err");
  std::smatch id;
  std::string text = walkerLog;
  ASSERT_TRUE(std::regex_search(text, id, std::regex("playing as id (\\d+)"))) << walkerLog;
  std::string me = id[1];
  // Both walks ended where the clicks asked.
  std::regex stops("world: " + me + " stops at \\((\\d+), (\\d+)\\)");
  std::vector<std::string> own;
  for (std::sregex_iterator i(walkerLog.begin(), walkerLog.end(), stops), e; i != e; ++i)
    own.push_back((*i)[1].str() + "," + (*i)[2].str());
  ASSERT_EQ(own.size(), 2u) << walkerLog;
  EXPECT_EQ(own[0], "178,298");
  EXPECT_EQ(own[1], "178,300");

  // The watcher saw the same two stops.
  auto seen = WaitForLine(m_work / "watcher.err", "world: " + me + " stops at \\(178, 300\\)", 30s);
  std::string watcherLog = ReadAll(m_work / "watcher.err");
  EXPECT_FALSE(seen.empty()) << watcherLog;
  EXPECT_NE(watcherLog.find("world: " + me + " stops at (178, 298)"), std::string::npos) << watcherLog;
  ::kill(watcher, SIGTERM);
  WaitFor(watcher, 30s);
}

}  // namespace
}  // namespace kv::test
