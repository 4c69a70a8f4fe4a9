// kvtool bots against a server of this process: the smoke test an operator runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ServerTestUtil.h"

namespace kv::server::test {
namespace {

// Runs kvtool with ARGS; its standard output and exit status.
std::string RunTool(const std::string& args, int* status) {
  std::string cmd = std::string(KV_BIN_DIR) + "/kvtool " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  int st = p ? pclose(p) : -1;
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

std::string Ports(const CServerThread& s) {
  return " --port-signup " + std::to_string(s.SignUpPort()) + " --port-login " +
         std::to_string(s.LoginPort()) + " --port-game " + std::to_string(s.GamePort());
}

TEST(BotsTool, BotsPlayAndReport) {
  CTempDir dir;
  SServerConfig cfg = TestConfig(dir.File("kv.db"));
  cfg.itemsPerStage = 3000;  // as many as the cells round the start can hold
  cfg.wanderRadius = 10;
  CServerThread srv(cfg);
  ASSERT_TRUE(srv.Ok());
  int status = -1;
  std::string out =
      RunTool("bots --count 6 --seconds 10 --ramp 0.5 --walk-ms 100 --chat-ms 300" + Ports(srv), &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("6 reached the game"), std::string::npos) << out;
  EXPECT_NE(out.find("errors: 0"), std::string::npos) << out;
  EXPECT_NE(out.find("chat latency ms"), std::string::npos) << out;
  EXPECT_EQ(out.find("items picked up: 0"), std::string::npos) << out;

  // The run made its own password and said it once.
  const std::string said = "the password of this run's accounts is ";
  size_t at = out.find(said);
  ASSERT_NE(at, std::string::npos) << out;
  std::string password = out.substr(at + said.size(), out.find('\n', at) - at - said.size());
  EXPECT_EQ(password.size(), 9u) << out;
  // Another run makes another password, which the first run's accounts refuse...
  out = RunTool("bots --count 3 --seconds 2 --ramp 0" + Ports(srv), &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_EQ(out.find(said + password), std::string::npos) << out;
  // ...while the password given in a file reuses them and finds the stored characters.
  std::string file = dir.File("pw.txt");
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "%s\n", password.c_str());
  std::fclose(f);
  out = RunTool("bots --count 3 --seconds 2 --ramp 0 --password-file " + file + Ports(srv), &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("3 reached the game"), std::string::npos) << out;
  EXPECT_EQ(out.find(said), std::string::npos) << out;
}

TEST(BotsTool, BotsFightBattlesAndReportTheRelayLatency) {
  CTempDir dir;
  SServerConfig cfg = TestConfig(dir.File("kv.db"));
  cfg.tickMs = 20;
  cfg.monsterRespawnSec = 1;
  const std::string place = "0:250:250:17,0:252:250:17,0:250:252:17,0:252:252:17";
  ASSERT_TRUE(ParseMonsterPlaces(place, &cfg.monsterPlaces));
  // Monsters worth experience and money.
  CWorldData world = TestWorld();
  for (STemplate& t : world.templates)
    if (t.number == kMonsterKind) {
      rec::SetU32(t.record, rec::kLevel, 2);
      rec::SetU32(t.record, rec::kMoney, 40);
    }
  CServerThread srv(cfg, world);
  ASSERT_TRUE(srv.Ok());
  int status = -1;
  std::string out =
      RunTool("bots --battle --place " + place +
                  " --battles 3 --battle-seconds 6 --relay-ms 100 --chat-ms 300 --ramp 0.2" + Ports(srv),
              &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("4 reached the game"), std::string::npos) << out;
  EXPECT_NE(out.find("battles: 3 fought"), std::string::npos) << out;
  EXPECT_EQ(out.find(" 0 monsters killed"), std::string::npos) << out;
  EXPECT_NE(out.find("relay latency ms"), std::string::npos) << out;
  EXPECT_NE(out.find("chat latency ms"), std::string::npos) << out;
  EXPECT_NE(out.find("errors: 0"), std::string::npos) << out;
  // The rewards the bots count as the client does are the ones the server granted.
  EXPECT_EQ(out.find(" 0 reward reports,"), std::string::npos) << out;
  EXPECT_NE(out.find("reward reports refused by the server: 0"), std::string::npos) << out;

  // Without the monsters' places there is nothing to fight.
  out = RunTool("bots --battle" + Ports(srv), &status);
  EXPECT_EQ(status, 2) << out;
}

TEST(BotsTool, RefusalsAreCountedAsErrors) {
  CTempDir dir;
  SServerConfig cfg = TestConfig(dir.File("kv.db"));
  cfg.accessLoginMin = 50;  // nobody may play
  CServerThread srv(cfg);
  ASSERT_TRUE(srv.Ok());
  int status = -1;
  std::string out = RunTool("bots --count 2 --seconds 2 --ramp 0" + Ports(srv), &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("2 x login refused: LEVE"), std::string::npos) << out;

  out = RunTool("bots --count many", &status);
  EXPECT_EQ(status, 2) << out;
}

}  // namespace
}  // namespace kv::server::test
