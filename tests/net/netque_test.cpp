/*
 * Tests the client's receive queue, which assembles bytes from the game socket into whole server
 * commands and hands each one to the owner registered for its type, one command per
 * DispatchServerCommand call. The fixture feeds bytes straight into a CMySocket's receive side and
 * registers Record for every layout. Each dispatched command is then re-encoded into g_seen and
 * compared byte for byte with what was fed. Failures show a box through CTestPlatform and set
 * Game().closeRequested. The queue reaches the socket and platform through Game(), so both must be
 * set before dispatching and cleared afterwards.
 */
#include "client/net/NetQue.h"

#include <gtest/gtest.h>

#include <memory>

#include "client/net/Dispatch.h"
#include "client/shell/Game.h"
#include "common/MySocket.h"
#include "tests/net/NetTestUtil.h"

namespace kv {
namespace {

using test::Bytes;
using test::ToClient;

// Holds the encoded form of each dispatched command, in order. A match with the fed bytes shows
// that decoding and re-encoding give back the same bytes.
std::vector<Bytes> g_seen;

template <class T>
void Record(const T& m) {
  g_seen.push_back(proto::EncodeToBytes(m));
}

// A fold expression that makes Record<T> the owner of every type in the list, so every layout in
// proto::sc::Layouts that is dispatched lands in g_seen.
template <class... Ts>
void RecordAll(proto::TypeList<Ts...>) {
  (SetServerCommandOwner<Ts>(&Record<Ts>), ...);
}

class NetQueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Game().platform = &platform;
    Game().closeRequested = false;
    NetQueReset();
    LoginAnswers() = {};
    ResetServerCommandOwners();
    // Runs after ResetServerCommandOwners, so the recording owners replace the default ones.
    RecordAll(proto::sc::Layouts{});
    g_seen.clear();
    // No peer is connected; tests push bytes into the socket with AppendReceived.
    ASSERT_TRUE(sock.Create());
    Game().gameSocket = &sock;
  }
  void TearDown() override {
    // The socket and platform are fixture members that die after TearDown, so the global pointers
    // to them must be cleared here.
    Game().gameSocket = nullptr;
    Game().platform = nullptr;
    Game().closeRequested = false;
    ResetServerCommandOwners();
    NetQueReset();
  }
  void Feed(const Bytes& b) { sock.AppendReceived(b.data(), b.size()); }
  // Feeds the half-open range [from, to); an empty range adds nothing.
  void Feed(const Bytes& b, size_t from, size_t to) {
    if (to > from) sock.AppendReceived(b.data() + from, to - from);
  }
  // Runs frames until nothing more is dispatched.
  void Frames(int n = 1000) {
    for (int i = 0; i < n; ++i) {
      size_t before = g_seen.size();
      DispatchServerCommand();
      // Stops once a frame dispatched nothing and the socket is empty, even if a partial command
      // is still held by the queue.
      if (g_seen.size() == before && sock.ReceivedBytes() == 0) return;
    }
  }
  // Builds message 40 with the previous command code, which is -1 when nothing completed before
  // the failure.
  std::string Message40(int prev) {
    char want[256];
    std::snprintf(want, sizeof want, "메시지 해독에 장애가 발생하였습니다. 이전의 명령은 %d였습니다.", prev);
    return want;
  }

  test::CTestPlatform platform;
  CMySocket sock;
};

// Commands with every kind of variable part, and their bytes one by one.
std::vector<Bytes> MixedCommands() {
  // The lines cover fixed-only commands, counted strings, lists of 10- and 20-byte entries, a
  // relay, a record field, a hex payload, and both forms of RankingPage (start 101 with no
  // entries, any other start with six).
  std::vector<std::string> lines = {
      "1 Version version=256",
      "7 Chat sender=3 name=\"김철수\" mode=1 text=\"안녕 hello\\0\"",
      "10 ObjectArea x=100 y=200 objects=[{id=1 x=2 y=3 kind=4 speed=5 look=6} {id=1001 x=9 y=8 kind=7 "
      "speed=1 look=0}]",
      "43 DropAccepted",
      "27 BattleEntry unused=0 battle=9 cx=10 cy=11 value=3 participants=[{id=5 x=65535 y=0 kind=1 speed=2 "
      "look=3 side=5 level=7 status=65536 rating=1200}]",
      "30 Relay head=0 battle=9 kind=6 dead=5 killer=6 money=-10 experience=20 script=3 items=[7 8 9]",
      "52 RecordField id=7 code=9 value=123456",
      "8 ChatReply kind=2 value=1 data=hex:41424300",
      "102 KingdomData sub=3 objects=[{type=45 x=-1 y=2 start=0 active=1}]",
      "110 RankingPage start=101",
      "110 RankingPage start=7 entries=[{name=\"a\" rank=1 value=9} {name=\"b\" rank=2 value=8} {name=\"c\" "
      "rank=3 value=7} {name=\"d\" rank=4 value=6} {name=\"e\" rank=5 value=5} {name=\"f\" rank=101 "
      "value=4}]",
      "48 GiftRefused",
  };
  std::vector<Bytes> out;
  // Each line becomes its own vector so that dispatched commands can be compared one by one.
  for (const auto& l : lines) out.push_back(ToClient({l}));
  return out;
}

Bytes Concat(const std::vector<Bytes>& cmds) {
  Bytes all;
  for (const auto& c : cmds) all.insert(all.end(), c.begin(), c.end());
  return all;
}

TEST_F(NetQueTest, CommandSplitAtEveryBytePositionIsDispatchedWholeOnce) {
  std::vector<Bytes> cmds = MixedCommands();
  Bytes all = Concat(cmds);
  // Cuts run from 0 to size inclusive, covering every boundary and every position inside a field.
  // Each run must give the same list, with no command lost, doubled or delivered in part.
  for (size_t cut = 0; cut <= all.size(); ++cut) {
    // Resetting between runs keeps a partial command from the last cut from carrying over.
    NetQueReset();
    g_seen.clear();
    Feed(all, 0, cut);
    Frames();
    Feed(all, cut, all.size());
    Frames();
    ASSERT_EQ(g_seen, cmds) << "cut at " << cut;
    ASSERT_TRUE(platform.boxes.empty());
  }
}

// With one byte per call, the queue must keep its place through the command byte, the fixed part
// and the variable part across calls that complete nothing.
TEST_F(NetQueTest, ByteByByteArrivalResumesEachStage) {
  std::vector<Bytes> cmds = MixedCommands();
  Bytes all = Concat(cmds);
  for (uint8_t b : all) {
    Feed(Bytes{b});
    DispatchServerCommand();
  }
  EXPECT_EQ(g_seen, cmds);
}

// With everything already buffered, each call still delivers exactly one command; the last call
// shows nothing extra remains.
TEST_F(NetQueTest, SeveralCommandsInOneReadGoOnePerFrameInOrder) {
  std::vector<Bytes> cmds = MixedCommands();
  Feed(Concat(cmds));
  for (size_t i = 0; i < cmds.size(); ++i) {
    DispatchServerCommand();
    ASSERT_EQ(g_seen.size(), i + 1);
    EXPECT_EQ(g_seen[i], cmds[i]);
  }
  DispatchServerCommand();
  EXPECT_EQ(g_seen.size(), cmds.size());
}

TEST_F(NetQueTest, ZeroLengthCommandsCompleteWithTheirByte) {
  // These codes have no body, so the command byte alone completes the command and becomes the
  // previous code.
  for (uint8_t c : {43, 44, 47, 48}) {
    g_seen.clear();
    Feed(Bytes{c});
    DispatchServerCommand();
    ASSERT_EQ(g_seen.size(), 1u) << int(c);
    EXPECT_EQ(g_seen[0], Bytes{c});
    EXPECT_EQ(NetQuePreviousCode(), c);
  }
}

// The length rules of the variable parts, on raw bytes: each case is followed by a
// command 43, which must come out as the next command on its own.
TEST_F(NetQueTest, VariableLengthRules) {
  struct Case {
    const char* what;
    Bytes head;
    size_t more;  // bytes after HEAD that belong to the command
  } cases[] = {
      {"52 code 5 has no value", {52, 7, 0, 5}, 0},
      {"52 code 0 is a name", {52, 7, 0, 0}, 12},
      {"52 code 7 is 4 bytes", {52, 7, 0, 7}, 4},
      {"52 code 29 is 2 bytes", {52, 7, 0, 29}, 2},
      {"52 code 31 is the inventory", {52, 7, 0, 31}, 200},
      {"52 code 32 is the equipment", {52, 7, 0, 32}, 16},
      {"52 code 50 is the whole record", {52, 7, 0, 50}, 436},
      {"102 sub 1 profile", {102, 1, 0, 0}, 98},
      {"102 sub 2 kingdom state", {102, 2, 0, 0}, 11},
      {"102 sub 3 takes its length", {102, 3, 16, 0}, 16},
      {"102 sub 4 cube slots", {102, 4, 0, 0}, 18},
      {"102 sub 9 has no variable part", {102, 9, 0, 0}, 0},
      {"110 start 101 has one byte", {110, 101}, 0},
      {"110 other starts have six entries", {110, 7}, 90},
      {"7 chat text length", {7, 1, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0}, 3},
      {"8 chat reply length", {8, 1, 0, 0, 2, 0}, 2},
      {"10 count times 10", {10, 1, 0, 1, 0, 2, 0}, 20},
      {"27 count times 20", {27, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, 20},
      {"29 count times 6", {29, 3, 0}, 18},
      {"45 count times 6", {45, 1, 0}, 6},
      {"30 relay length", {30, 0, 1, 0, 201, 2, 0}, 2},
  };
  // Every case is followed by a lone 43. If the queue took too few or too many bytes, 43 would not
  // come out as a one-byte second command. For example, {10,1,0,1,0,2,0} has count 2, so 2*10 = 20
  // more bytes; {102,3,16,0} has length 16 in little-endian order.
  for (const auto& c : cases) {
    NetQueReset();
    g_seen.clear();
    Bytes cmd = c.head;
    cmd.resize(c.head.size() + c.more, 0);
    if (cmd[0] == 102 && cmd[1] == 3) {  // entries with valid fields
      for (size_t i = 4; i < cmd.size(); ++i) cmd[i] = static_cast<uint8_t>(i);
    }
    Feed(cmd);
    Feed(Bytes{43});
    Frames();
    ASSERT_EQ(g_seen.size(), 2u) << c.what;
    EXPECT_EQ(g_seen[0], cmd) << c.what;
    EXPECT_EQ(g_seen[1], Bytes{43}) << c.what;
    EXPECT_TRUE(platform.boxes.empty()) << c.what;
  }
}

// Unknown command bytes, record field codes with no rule and relay contents that do not fit each
// fail. In {12,...,255}, 12 and its ten bytes are dispatched, then 255 fails with 12 as previous.
// In the relay cases the relay is never dispatched, yet 30 is still reported as previous.
TEST_F(NetQueTest, InvalidStreamsEndTheGameWithMessage40AndThePreviousCode) {
  struct Case {
    const char* what;
    Bytes stream;
    int previous;
    size_t dispatched;
  } cases[] = {
      {"command byte 0 first", {0}, -1, 0},
      {"command byte 5 first", {5, 1, 2}, -1, 0},
      {"command byte 111 after 43", {43, 111}, 43, 1},
      {"command byte 255 after 12", {12, 1, 0, 2, 0, 3, 0, 4, 0, 5, 6, 255}, 12, 1},
      {"record field code 40", {43, 52, 1, 0, 40}, 43, 1},
      {"record field code 51", {44, 52, 1, 0, 51}, 44, 1},
      {"relay kind without entry", {30, 0, 1, 0, 99, 2, 0, 1, 0}, 30, 0},
      // The handler asks for 10 payload bytes of a 2-byte payload: never stale bytes.
      {"relay payload shorter than its kind", {30, 0, 1, 0, 7, 2, 0, 1, 0, 43}, 30, 0},
  };
  for (const auto& c : cases) {
    NetQueReset();
    g_seen.clear();
    platform.boxes.clear();
    Game().closeRequested = false;
    Feed(c.stream);
    Frames(20);
    ASSERT_EQ(platform.boxes.size(), 1u) << c.what;
    EXPECT_EQ(platform.boxes[0], Message40(c.previous)) << c.what;
    EXPECT_TRUE(Game().closeRequested) << c.what;
    EXPECT_EQ(g_seen.size(), c.dispatched) << c.what;
    // Nothing is taken from the stream after the failure.
    Feed(Bytes{43});
    Frames(5);
    EXPECT_EQ(g_seen.size(), c.dispatched) << c.what;
    EXPECT_EQ(platform.boxes.size(), 1u) << c.what;
    // Drains leftover bytes so that the next case starts from an empty socket, since NetQueReset
    // is followed by this explicit drain.
    while (sock.ReceivedBytes()) {
      uint8_t b[64];
      int n = 64;
      sock.ReadReceived(b, &n);
    }
  }
}

TEST_F(NetQueTest, RelayBytesBeyondTheKindAreSkipped) {
  // Kind 201 carries 2 bytes; the length says 5.
  Feed(Bytes{30, 0, 1, 0, 201, 5, 0, 9, 0, 1, 2, 3, 44});
  // The queue consumes all five payload bytes given by the length, so the following 44 is read as
  // a command of its own.
  Frames();
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1], Bytes{44});
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(NetQueTest, ClosedConnectionShowsMessage9Once) {
  // 43 completes; 52,1 is a partial command that the close leaves unfinished.
  Feed(Bytes{43, 52, 1});
  sock.Close();
  Frames(10);
  // What arrived before the close is still dispatched.
  ASSERT_EQ(g_seen.size(), 1u);
  // Ten frames after the close still produce only one box.
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0], "접속이 끊어졌습니다. 다시 접속하십시오.");
  EXPECT_TRUE(Game().closeRequested);
}

// With no socket, neither dispatch nor assemble reads anything, and no disconnection box appears.
TEST_F(NetQueTest, NoConnectionNoDispatch) {
  Game().gameSocket = nullptr;
  DispatchServerCommand();
  EXPECT_EQ(NetQueAssemble(), 0);
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(NetQueTest, ReadingPastTheCommandReturnsOnlyWhatRemains) {
  // Command 6 here is 6,0x34,0x12; the 43 bytes after it belong to later commands.
  Feed(Bytes{6, 0x34, 0x12, 43, 43, 43});
  ASSERT_EQ(NetQueAssemble(), 1);
  uint8_t buf[16] = {};
  EXPECT_EQ(NetQueRead(buf, 1), 1);
  EXPECT_EQ(buf[0], 6);
  // Reads stop at the end of the current command: 2 of the 16 requested bytes, then 0.
  EXPECT_EQ(NetQueRead(buf, 16), 2);
  EXPECT_EQ(buf[0], 0x34);
  EXPECT_EQ(buf[1], 0x12);
  EXPECT_EQ(NetQueRead(buf, 16), 0);
  // A partly assembled next command is not current.
  NetQueReset();
  while (sock.ReceivedBytes()) {
    int n = 16;
    sock.ReadReceived(buf, &n);
  }
  Feed(Bytes{12, 1, 2});
  EXPECT_EQ(NetQueAssemble(), 0);
  EXPECT_EQ(NetQueRead(buf, 16), 0);
  EXPECT_EQ(NetQueRemaining(), 0u);
}

// The login answers, through the built-in owners.
class LoginAnswersTest : public NetQueTest {
 protected:
  // Removing the recording owners lets the default owners update LoginAnswers(), and g_seen stays
  // empty.
  void SetUp() override {
    NetQueTest::SetUp();
    ResetServerCommandOwners();
  }
};

// Once 256 is accepted, the following 255 neither clears the flag nor shows a box.
TEST_F(LoginAnswersTest, VersionIsAcceptedOnlyAt256) {
  Feed(ToClient({"1 Version version=256", "1 Version version=255"}));
  Frames();
  EXPECT_TRUE(LoginAnswers().versionAccepted);
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_FALSE(Game().closeRequested);
}

TEST_F(LoginAnswersTest, WrongVersionShowsMessage6AndQuits) {
  Feed(ToClient({"1 Version version=255"}));
  Frames();
  EXPECT_FALSE(LoginAnswers().versionAccepted);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_NE(platform.boxes[0].find("Ruvane.exe"), std::string::npos);
  EXPECT_TRUE(Game().closeRequested);
}

TEST_F(LoginAnswersTest, LoginAcceptedSetsMyId) {
  // Only the first answer counts: myId keeps 321 although 5 follows.
  Feed(ToClient({"2 LoginAnswer id=321", "2 LoginAnswer id=5"}));
  Frames();
  EXPECT_EQ(LoginAnswers().login, 1);
  EXPECT_EQ(LoginAnswers().myId, 321);
}

// Id 0 means already connected: login becomes 2 and a box is shown. The box answer decides the
// rest: 0 keeps running, and 1 leaves login at 0 and requests closing.
TEST_F(LoginAnswersTest, AlreadyConnectedAsksAndRetriesOrQuits) {
  platform.answer = 0;
  Feed(ToClient({"2 LoginAnswer id=0"}));
  Frames();
  EXPECT_EQ(LoginAnswers().login, 2);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_NE(platform.boxes[0].find("귀하의 아이디는 이미 접속되어 있습니다."), std::string::npos);
  EXPECT_FALSE(Game().closeRequested);

  LoginAnswers().login = 0;
  platform.answer = 1;
  Feed(ToClient({"2 LoginAnswer id=0"}));
  Frames();
  EXPECT_EQ(LoginAnswers().login, 0);
  EXPECT_TRUE(Game().closeRequested);
}

TEST_F(LoginAnswersTest, StoredCharacterAndKingdomAnswers) {
  struct Case {
    const char* line;
    int CLoginAnswers::*field;
    int want;
  } cases[] = {
      {"50 StoredCharacter answer=1", &CLoginAnswers::storedCharacter, 1},
      {"50 StoredCharacter answer=200", &CLoginAnswers::storedCharacter, 1},
      {"50 StoredCharacter answer=0", &CLoginAnswers::storedCharacter, -1},
      {"106 StoredKingdom answer=3", &CLoginAnswers::storedKingdom, 1},
      {"106 StoredKingdom answer=0", &CLoginAnswers::storedKingdom, -1},
  };
  // Any nonzero answer (200 too) becomes 1 and zero becomes -1; the member pointer picks which
  // field is checked.
  for (const auto& c : cases) {
    LoginAnswers() = {};
    Feed(ToClient({c.line}));
    Frames();
    EXPECT_EQ(LoginAnswers().*c.field, c.want) << c.line;
  }
}

TEST_F(LoginAnswersTest, OwnRecordAndStageEnteredFlags) {
  LoginAnswers().myId = 7;
  // A whole record (code 50, 436 bytes) for id 8; bytes 1 and 2 hold the id in little-endian
  // order.
  Bytes rec = {52, 8, 0, 50};
  rec.resize(4 + 436, 1);
  Feed(rec);
  Frames();
  // It stays false while myId is 7; setting byte 1 to 7 makes the record our own.
  EXPECT_FALSE(LoginAnswers().ownRecord);
  rec[1] = 7;
  Feed(rec);
  Frames();
  EXPECT_TRUE(LoginAnswers().ownRecord);
  Feed(ToClient({"3 StageEntered unused=hex:000000 x=175 y=298 unused2=hex:00000000"}));
  Frames();
  EXPECT_TRUE(LoginAnswers().stageEntered);
}

// The whole road: a server on loopback writes commands in pieces, the client's
// socket receives them and the frames dispatch them.
TEST_F(NetQueTest, LoopbackServerStreamIsDispatchedInOrder) {
  test::CLoopbackPeer server;
  CMySocket client;
  Game().gameSocket = &client;
  client.Connect("127.0.0.1", server.Port());
  ASSERT_TRUE(server.Accept());
  ASSERT_TRUE(test::PumpUntil([&] { return client.IsConnected(); }));

  std::vector<Bytes> cmds;
  for (int round = 0; round < 10; ++round)
    for (const auto& c : MixedCommands()) cmds.push_back(c);
  Bytes all = Concat(cmds);
  // Sends 1000-byte pieces, each with one poll and one dispatch, so commands arrive split across
  // reads.
  for (size_t off = 0; off < all.size(); off += 1000) {
    Bytes piece(all.begin() + static_cast<long>(off),
                all.begin() + static_cast<long>(std::min(all.size(), off + 1000)));
    ASSERT_TRUE(server.SendAll(piece));
    CPoller::Main().Poll(1);
    DispatchServerCommand();
  }
  ASSERT_TRUE(test::PumpUntil([&] {
    DispatchServerCommand();
    return g_seen.size() == cmds.size();
  }));
  EXPECT_EQ(g_seen, cmds);

  // And the other way: a command from the client arrives at the server unchanged.
  proto::cs::Login login;
  // The name is cut to 12 bytes. SendGameCommand returns the bytes sent: 1+12 = 13 for Login and 6
  // for EnterStage, 19 in all.
  login.name.Set("a-name-longer-than-twelve");
  proto::cs::EnterStage enter;
  enter.stage = 1;
  enter.x = 175;
  enter.y = 298;
  EXPECT_EQ(SendGameCommand(login), 13);
  EXPECT_EQ(SendGameCommand(enter), 6);
  EXPECT_EQ(server.ReadExactly(19),
            test::Stream(proto::EDir::ToServer,
                         {"2 Login name=\"a-name-longe\"", "3 EnterStage stage=1 x=175 y=298"}));

  server.CloseConn();
  // Once the peer closes, dispatching shows the disconnection box, and sending to the closed
  // connection returns 0.
  ASSERT_TRUE(test::PumpUntil([&] {
    DispatchServerCommand();
    return !platform.boxes.empty();
  }));
  EXPECT_EQ(platform.boxes[0], "접속이 끊어졌습니다. 다시 접속하십시오.");
  // A command for a closed connection is dropped.
  EXPECT_EQ(SendGameCommand(enter), 0);
  // The local client socket dies when the test ends, before TearDown runs.
  Game().gameSocket = nullptr;
}

}  // namespace
}  // namespace kv
