// Two headless clients in the world of the reference server: one walks by scripted
// clicks, the other watches it walk and stop.
#include <gtest/gtest.h>

#include <string>

#include "tests/world/E2eUtil.h"

namespace kv::test {
namespace {

constexpr char kSuite[] = "kv-world";
class WorldE2e : public TWorldSuite<kSuite> {};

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
  // along y from there. The clicks wait 30 s: the world is entered in about 5 s, later on a
  // busy machine, and a click before it is lost.
  std::string script = std::string(kContinue) +
                       "900 mouse 496 272 move\n"
                       "901 mouse 496 272 ldown\n"
                       "902 mouse 496 272 lup\n"
                       "1050 mouse 336 256 move\n"
                       "1051 mouse 336 256 ldown\n"
                       "1052 mouse 336 256 lup\n";
  pid_t walker = StartClient(s_server, walkerRecord, script, 1300, m_work, "walker");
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
