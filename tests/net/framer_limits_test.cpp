// Every variable-length rule at the largest value its fields can carry: the framer takes
// the whole command into its buffer, in both directions, and the client's receive
// queue dispatches the longest one over a real connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "client/net/Dispatch.h"
#include "client/net/NetQue.h"
#include "client/shell/Game.h"
#include "common/MySocket.h"
#include "common/ProtocolFramer.h"
#include "tests/net/NetTestUtil.h"

namespace kv {
namespace {

using proto::CCommandFramer;
using proto::EDir;
using test::Bytes;

// The fixed part that gives the longest variable part of CMD: every byte 0xFF, except
// the one byte (a field code or sub-command) whose value picks a longer rule.
Bytes LongestFixed(EDir dir, int cmd, int* varOut) {
  int fixed = proto::FixedBodyLength(dir, cmd);
  Bytes best(static_cast<size_t>(fixed), 0xFF);
  int bestVar = fixed > 0 ? proto::VariableBodyLength(dir, cmd, best.data()) : 0;
  for (int pos = 0; pos < fixed; ++pos) {
    for (int v = 0; v < 256; ++v) {
      Bytes f(static_cast<size_t>(fixed), 0xFF);
      f[static_cast<size_t>(pos)] = static_cast<uint8_t>(v);
      int var = proto::VariableBodyLength(dir, cmd, f.data());
      if (var > bestVar) {
        bestVar = var;
        best = f;
      }
    }
  }
  *varOut = bestVar;
  return best;
}

struct SLongest {
  EDir dir;
  int cmd;
  size_t total;  // command byte + fixed + variable
};

// What the length rules give at their largest; a new rule must be added here.
const SLongest kLongest[] = {
    {EDir::ToClient, 7, 1 + 17 + 65535},          {EDir::ToClient, 8, 1 + 5 + 65535},
    {EDir::ToClient, 10, 1 + 6 + 65535 * 10},     {EDir::ToClient, 27, 1 + 11 + 255 * 20},
    {EDir::ToClient, 29, 1 + 2 + 65535 * 6},      {EDir::ToClient, 30, 1 + 6 + 65535},
    {EDir::ToClient, 45, 1 + 2 + 65535 * 6},      {EDir::ToClient, 52, 1 + 3 + 436},
    {EDir::ToClient, 102, 1 + 3 + 65535},         {EDir::ToClient, 110, 1 + 1 + 90},
    {EDir::ToServer, 7, 1 + 17 + 65535},          {EDir::ToServer, 8, 1 + 5 + 65535},
    {EDir::ToServer, 30, 1 + 6 + 65535},          {EDir::ToServer, 53, 1 + 1 + 436},
    {EDir::ToServer, 100, 1 + 3 + 65535},         {EDir::ToServer, 110, 1 + 1 + 12},
};

TEST(FramerLimits, EveryRuleAtItsLargestIsOneWholeCommand) {
  std::mt19937 rng(7);
  for (EDir dir : {EDir::ToClient, EDir::ToServer}) {
    size_t longest = 0;
    for (int cmd = 0; cmd < 256; ++cmd) {
      if (proto::FixedBodyLength(dir, cmd) < 0) continue;
      int var = 0;
      Bytes fixed = LongestFixed(dir, cmd, &var);
      size_t total = 1 + fixed.size() + static_cast<size_t>(var);
      longest = std::max(longest, total);
      if (var == 0) continue;
      const SLongest* want = nullptr;
      for (const auto& l : kLongest)
        if (l.dir == dir && l.cmd == cmd) want = &l;
      ASSERT_NE(want, nullptr) << "command " << cmd << " has a variable part the table lacks";
      EXPECT_EQ(total, want->total) << "command " << cmd;

      // The command, then a short one, arriving in pieces of random size.
      Bytes stream{static_cast<uint8_t>(cmd)};
      stream.insert(stream.end(), fixed.begin(), fixed.end());
      for (int i = 0; i < var; ++i) stream.push_back(static_cast<uint8_t>(i * 7 + 3));
      const uint8_t tail = dir == EDir::ToClient ? 43 : 1;  // no body
      stream.push_back(tail);
      CCommandFramer framer(dir);
      size_t pos = 0;
      auto read = [&](uint8_t* dst, size_t n) {
        size_t k = std::min({n, stream.size() - pos, static_cast<size_t>(1 + rng() % 9000)});
        std::memcpy(dst, stream.data() + pos, k);
        pos += k;
        return static_cast<int>(k);
      };
      CCommandFramer::EResult r;
      while ((r = framer.Assemble(read)) == CCommandFramer::EResult::Pending) ASSERT_LT(pos, stream.size());
      ASSERT_EQ(r, CCommandFramer::EResult::Complete) << "command " << cmd;
      ASSERT_EQ(framer.CommandSize(), total) << "command " << cmd;
      EXPECT_EQ(std::memcmp(framer.Command(), stream.data(), total), 0) << "command " << cmd;
      while ((r = framer.Assemble(read)) == CCommandFramer::EResult::Pending) ASSERT_LE(pos, stream.size());
      ASSERT_EQ(r, CCommandFramer::EResult::Complete);
      EXPECT_EQ(framer.CommandSize(), 1u);
      EXPECT_EQ(framer.Command()[0], tail);
      EXPECT_EQ(framer.PreviousCode(), tail);
    }
    EXPECT_EQ(longest, proto::MaxCommandSize(dir));
  }
}

std::vector<proto::sc::ObjectArea> g_areas;
int g_dropped = 0;

// The client over a real connection: a server sends the longest object list the
// rules allow, then a short command; both are dispatched and nothing is refused.
TEST(FramerLimits, ClientReceivesTheLongestObjectList) {
  test::CTestPlatform platform;
  Game().platform = &platform;
  Game().closeRequested = false;
  NetQueReset();
  ResetServerCommandOwners();
  g_areas.clear();
  g_dropped = 0;
  SetServerCommandOwner<proto::sc::ObjectArea>(+[](const proto::sc::ObjectArea& m) { g_areas.push_back(m); });
  SetServerCommandOwner<proto::sc::DropAccepted>(+[](const proto::sc::DropAccepted&) { ++g_dropped; });

  test::CLoopbackPeer peer;
  CMySocket sock;
  ASSERT_TRUE(sock.Create());
  ASSERT_GT(sock.Connect("127.0.0.1", peer.Port()), 0);
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(test::PumpUntil([&] { return sock.IsConnected(); }));
  Game().gameSocket = &sock;

  proto::sc::ObjectArea area;
  area.x = 100;
  area.y = 200;
  for (uint32_t i = 0; i < 65535; ++i)
    area.objects.push_back({static_cast<uint16_t>(i), static_cast<uint16_t>(i % 512), static_cast<uint16_t>(i / 512),
                            7, 2, static_cast<uint8_t>(i)});
  Bytes bytes = proto::EncodeToBytes(area);
  ASSERT_EQ(bytes.size(), proto::kMaxToClientCommandSize);
  bytes.push_back(proto::sc::DropAccepted::kCmd);
  ASSERT_TRUE(peer.SendAll(bytes));
  EXPECT_TRUE(test::PumpUntil(
      [&] {
        DispatchServerCommand();
        return g_dropped == 1 || NetQueFailed();
      },
      20000));
  EXPECT_FALSE(NetQueFailed());
  EXPECT_TRUE(platform.boxes.empty());
  ASSERT_EQ(g_areas.size(), 1u);
  EXPECT_EQ(g_areas[0].objects.size(), 65535u);
  EXPECT_EQ(g_areas[0].objects.back(), area.objects.back());
  EXPECT_EQ(g_dropped, 1);

  Game().gameSocket = nullptr;
  Game().platform = nullptr;
  ResetServerCommandOwners();
  NetQueReset();
}

}  // namespace
}  // namespace kv
