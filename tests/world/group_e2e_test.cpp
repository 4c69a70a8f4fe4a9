// The group window's buttons in the installed client against the reference server,
// posted by an input script: a player alone asks for the members' status, and can
// neither leave nor dissolve his group of one.
#include <gtest/gtest.h>

#include <string>

#include "tests/world/E2eUtil.h"

namespace kv::test {
namespace {

constexpr char kSuite[] = "kv-group";
class GroupE2e : public TWorldSuite<kSuite> {};

TEST_F(GroupE2e, ButtonsOfAPlayerAlone) {
  fs::path record = s_server.Account("Solo", ResidentNumber(41), m_work);
  ASSERT_FALSE(record.empty());
  // The posts wait 30 s: the world is entered in about 5 s, later on a busy machine.
  const std::string script = std::string(kContinue) +
                             "900 post 10\n"
                             "930 post 9\n"
                             "960 post 22\n"
                             "990 post 26\n"
                             "1020 post 1\n";
  pid_t client = StartClient(s_server, record, script, 1100, m_work, "solo");
  ASSERT_GT(client, 0);
  EXPECT_EQ(WaitFor(client, 120s), 0) << ReadAll(m_work / "solo.err");
  const std::string log = ReadAll(m_work / "solo.err");
  const size_t entered = log.find("world: stage 0 entered");
  ASSERT_NE(entered, std::string::npos) << log;
  const size_t refresh = log.find("ui: command 10\n", entered);
  const size_t leave = log.find("ui: command 9\n", entered);
  const size_t end = log.find("ui: command 1\n", entered);
  ASSERT_NE(refresh, std::string::npos) << log;
  ASSERT_NE(leave, std::string::npos) << log;
  ASSERT_NE(end, std::string::npos) << log;
  ASSERT_LT(refresh, leave);
  // Refresh asks for the status of nobody but asks.
  const size_t asked = log.find(" send command 81\n", refresh);
  EXPECT_LT(asked, leave) << log.substr(refresh, leave - refresh);
  // Leave, Ungroup and Invite (no profile prepared) send nothing.
  const std::string after = log.substr(leave, end - leave);
  for (int cmd : {80, 67, 60, 66})
    EXPECT_EQ(after.find(" send command " + std::to_string(cmd) + "\n"), std::string::npos) << cmd << "\n"
                                                                                            << after;
}

}  // namespace
}  // namespace kv::test
