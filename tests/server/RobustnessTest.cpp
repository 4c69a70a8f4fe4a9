// Bad input and slow clients affect only their own connection.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>

#include "ServerTestUtil.h"

namespace kv::server::test {
namespace {

using namespace proto;

class RobustnessTest : public ::testing::Test {
 protected:
  void SetUp() override { cfg = TestConfig(dir.File("kv.db")); }
  void Start() {
    srv = std::make_unique<CServerThread>(cfg);
    ASSERT_TRUE(srv->Ok());
  }
  // Everyone else still talks: B's chat reaches C.
  void OthersStillServed(SPlayer& b, SPlayer& c) {
    cs::Chat m;
    m.myId = b.id;
    m.mode = 0;
    m.text = {'o', 'k', 0};
    b.c.Send(m);
    sc::Chat got;
    do {
      ASSERT_TRUE(c.c.WaitFor(&got));
    } while (got.sender != b.id);
  }
  CTempDir dir;
  SServerConfig cfg;
  std::unique_ptr<CServerThread> srv;
};

TEST_F(RobustnessTest, MalformedCommandsCloseOnlyTheirConnection) {
  Start();
  SPlayer b, c;
  ASSERT_TRUE(JoinGame(*srv, "beta", 1, 175, 298, &b));
  ASSERT_TRUE(JoinGame(*srv, "gamma", 2, 176, 298, &c));

  struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"command byte 0", {0}},
      {"a command only the server sends", {4, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0}},
      {"record field code without a value", {53, 40}},
      {"an inventory slot past the end", {53, 51, 100, 1, 0}},
      {"stage 4 (no such stage)", {3, 4, 10, 0, 10, 0}},
      {"a kingdom sub-command without a layout", {100, 9, 0, 0}},
  };
  int n = 10;
  for (const auto& k : cases) {
    SPlayer bad;
    ASSERT_TRUE(JoinGame(*srv, "bad" + std::to_string(n), n, 175, 290, &bad)) << k.what;
    ++n;
    bad.c.SendRaw(k.bytes.data(), k.bytes.size());
    EXPECT_TRUE(bad.c.WaitClosed()) << k.what;
    OthersStillServed(b, c);
  }

  // A chat line longer than the limit is refused as soon as its length is read.
  SPlayer big;
  ASSERT_TRUE(JoinGame(*srv, "big", 50, 175, 290, &big));
  uint8_t head[18] = {7};
  head[16] = 0x00;
  head[17] = 0x40;  // 16 KiB announced
  big.c.SendRaw(head, sizeof head);
  EXPECT_TRUE(big.c.WaitClosed());
  OthersStillServed(b, c);

  // Garbage before any login.
  CClient raw;
  ASSERT_TRUE(raw.Connect(srv->GamePort()));
  std::vector<uint8_t> junk(1000, 0xEE);
  raw.SendRaw(junk.data(), junk.size());
  EXPECT_TRUE(raw.WaitClosed());
  OthersStillServed(c, b);
}

TEST_F(RobustnessTest, CommandsSplitAnywhereAreAssembled) {
  Start();
  SPlayer a, b;
  ASSERT_TRUE(JoinGame(*srv, "alpha", 1, 175, 298, &a));
  ASSERT_TRUE(JoinGame(*srv, "beta", 2, 176, 298, &b));
  cs::Chat m;
  m.myId = a.id;
  m.text = {'h', 'i', 0};
  auto bytes = EncodeToBytes(m);
  auto walk = EncodeToBytes(cs::Walk{177, 299});
  bytes.insert(bytes.end(), walk.begin(), walk.end());
  for (uint8_t byte : bytes) {
    a.c.SendRaw(&byte, 1);
    usleep(2000);
  }
  sc::Chat got;
  ASSERT_TRUE(b.c.WaitFor(&got));
  EXPECT_EQ(got.sender, a.id);
  sc::ObjectMove mv;
  ASSERT_TRUE(b.c.WaitFor(&mv));
  EXPECT_EQ(mv.entry.x, 177);
}

TEST_F(RobustnessTest, AClientThatStopsReadingIsDroppedWithoutStallingOthers) {
  // Room for the readers to fall a few hundred lines behind on a busy machine; the stuck
  // one still overflows it many times over.
  cfg.maxOutputBytes = 256 * 1024;
  cfg.chatPerSecond = cfg.chatBurst = 1 << 20;  // a heavy talker, not a flood to refuse
  Start();
  SPlayer talker, listener, stuck;
  ASSERT_TRUE(JoinGame(*srv, "talker", 1, 175, 298, &talker));
  ASSERT_TRUE(JoinGame(*srv, "listener", 2, 176, 298, &listener));
  ASSERT_TRUE(JoinGame(*srv, "stuck", 3, 177, 298, &stuck));
  int small = 2048;
  setsockopt(stuck.c.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

  cs::Chat m;
  m.myId = talker.id;
  m.text.assign(400, 'x');
  m.text.back() = 0;
  auto line = EncodeToBytes(m);
  const int kLines = 20000;  // 8 MB: more than the socket buffers and the queue limit
  int received = 0;
  std::vector<uint8_t> cmd;
  for (int i = 0; i < kLines; ++i) {
    ASSERT_TRUE(talker.c.SendRaw(line.data(), line.size()));
    // Both readers keep up; the stuck one never reads.
    while (listener.c.ReadCommand(&cmd, 0))
      if (cmd[0] == sc::Chat::kCmd) ++received;
    while (talker.c.ReadCommand(&cmd, 0)) {
    }
  }
  while (received < kLines && listener.c.ReadCommand(&cmd, 5000))
    if (cmd[0] == sc::Chat::kCmd) ++received;
  EXPECT_EQ(received, kLines);
  // The stuck player is gone from the game: "who" counts the two others. (Its socket
  // still drains what the system had buffered, at the pace of its tiny window.)
  cs::ChatCommand who;
  who.kind = 2;
  uint16_t count = 0;
  for (int tries = 0; tries < 50 && count != 2; ++tries) {
    listener.c.Send(who);
    sc::ChatReply r;
    ASSERT_TRUE(listener.c.WaitFor(&r));
    count = r.value;
    if (count != 2) usleep(100000);
  }
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace kv::server::test
