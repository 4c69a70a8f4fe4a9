#include <gtest/gtest.h>

#include <map>

#include "client/net/ServerChoice.h"
#include "common/Settings.h"

namespace kv {
namespace {

std::optional<std::string> Choose(const std::vector<std::pair<std::string, int>>& times) {
  std::vector<ServerCandidate> list;
  std::map<std::string, int> t;
  for (const auto& [h, ms] : times) {
    list.push_back({h, 8020});
    t[h] = ms;
  }
  auto c = ChooseBestServer(list, [&](const std::string& h) { return t[h]; });
  if (!c) return std::nullopt;
  return c->host;
}

TEST(ChooseBestServer, Rule) {
  EXPECT_EQ(Choose({{"a", 200}, {"b", 200}}), "b") << "ties go to the later candidate";
  EXPECT_EQ(Choose({{"a", 1500}, {"b", 1600}}), "a");
  EXPECT_EQ(Choose({{"a", 1501}}), std::nullopt);
  EXPECT_EQ(Choose({{"a", 300}, {"b", -1}, {"c", 10}}), "b") << "a probe that cannot run counts as fastest";
  EXPECT_EQ(Choose({{"a", 1000}}), "a") << "five time-outs average 1000 and qualify";
  EXPECT_EQ(Choose({}), std::nullopt);
}

TEST(EchoRequest, LayoutAndChecksum) {
  uint8_t req[kEchoRequestSize];
  BuildEchoRequest(req, 0x1234, 3, 0xA1B2C3D4);
  EXPECT_EQ(req[0], 8);
  EXPECT_EQ(req[1], 0);
  EXPECT_EQ(req[4] | req[5] << 8, 0x1234);
  EXPECT_EQ(req[6] | req[7] << 8, 3);
  EXPECT_EQ(req[8], 0xD4);
  EXPECT_EQ(req[11], 0xA1);
  for (int i = 12; i < kEchoRequestSize; ++i) EXPECT_EQ(req[i], 0x45) << i;
  // A correct checksum makes the sum over the whole message come out as zero.
  EXPECT_EQ(IcmpChecksum(req, sizeof req), 0);
  // The worked example of the Internet checksum: words 0x0001 0xf203 0xf4f5 0xf6f7.
  const uint8_t rfc[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  uint16_t sum = IcmpChecksum(rfc, sizeof rfc);
  // Its checksum is 0x220d in network order: bytes 22 0d, which a little-endian word holds as 0x0d22.
  EXPECT_EQ(sum, 0x0d22);
}

TEST(ServerCandidates, SettingOverrideAndBadEntries) {
  CSettings s("/nonexistent/settings.ini");
  auto d = ServerCandidates(&s, "");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].host, "127.0.0.1");
  EXPECT_EQ(d[0].port, 8020);
  s.SetString("GameServers", "10.0.0.1:8020, game.example:9000 bad:port :1");
  auto l = ServerCandidates(&s, "");
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1].host, "game.example");
  EXPECT_EQ(l[1].port, 9000);
  auto o = ServerCandidates(&s, "localhost:1234");
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].port, 1234);
}

TEST(EchoProbe, LoopbackAnswersOrCannotRun) {
  // Root or a permissive ping group can probe; anyone else gets -1, which the rule accepts.
  int ms = EchoProbe("127.0.0.1");
  EXPECT_GE(ms, -1);
  EXPECT_LT(ms, 1000);
  EXPECT_EQ(EchoProbe("no-such-host.invalid"), -1);
}

}  // namespace
}  // namespace kv
