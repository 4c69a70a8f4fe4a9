// The login steps against a scripted game server on loopback: what the client sends,
// in which order, and what it waits for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/net/Dispatch.h"
#include "client/net/Login.h"
#include "client/net/NetQue.h"
#include "client/shell/Game.h"
#include "common/MySocket.h"
#include "common/ProtocolToClient.h"
#include "common/ProtocolToServer.h"
#include "platform/headless/HeadlessPlatform.h"
#include "tests/intro/IntroTestUtil.h"

namespace kv {
namespace {

using test::CScriptedServer;

// Reads four bytes as a little-endian signed 32-bit value: 1D 00 00 00 gives 29, the look expected
// in the sent record.
int32_t I32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
// Writes V as four little-endian bytes, the inverse of I32: SetI32(p, 7) leaves 07 00 00 00.
void SetI32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(v) >> (8 * i));
}

// The world hooks are replaced by lambdas that only append to calls, so each test checks both the
// commands the server received and the order of the login's side effects.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeadlessOptions o;
    o.fakeClock = true;
    m_platform = std::make_unique<CHeadlessPlatform>(o);
    Game().platform = m_platform.get();
    Game().closeRequested = false;
    // handOver is zeroed before the name is copied in, so the name stays NUL-terminated and every
    // other field reads as zero.
    std::memset(Game().handOver, 0, sizeof Game().handOver);
    std::strcpy(reinterpret_cast<char*>(Game().handOver + kHandOverNameOffset), "Ariel");
    // The net queue, command owners, login answers and world hooks are client-wide and outlive a
    // test, so each is reset here before the login-answer owner is installed again.
    NetQueReset();
    ResetServerCommandOwners();
    InstallLoginAnswerOwner();
    LoginAnswers() = CLoginAnswers{};
    LoginWorld() = CLoginWorld{};
    LoginWorld().loadStartStage = [this](int stage, int x, int y) {
      calls.push_back("stage " + std::to_string(stage) + " " + std::to_string(x) + " " + std::to_string(y));
    };
    LoginWorld().loginAccepted = [this](uint16_t id) { calls.push_back("accepted " + std::to_string(id)); };
    LoginWorld().showGameInterface = [this] { calls.push_back("interface"); };
    LoginWorld().requestStoredKingdom = [this] { calls.push_back("stored kingdom"); };
    LoginWorld().setupNewKingdom = [this] { calls.push_back("new kingdom"); };
    LoginWorld().runScript = [this](const char* name) { calls.push_back(std::string("script ") + name); };
    // A blank player record copy for every test; tests that need a name or look write it after
    // SetUp.
    std::memset(PlayerRecordCopy(), 0, kPlayerBlockSize);
    Game().gameSocket = new CMySocket();
    // The client connects before the server has accepted; the server's accept happens later, in
    // Pump.
    ASSERT_GT(Game().gameSocket->Connect("127.0.0.1", m_server.Port()), 0);
  }
  void TearDown() override {
    delete Game().gameSocket;
    Game().gameSocket = nullptr;
    Game().platform = nullptr;
    Game().closeRequested = false;
    // The hooks are reset because their lambdas capture this fixture and must not outlive it.
    LoginWorld() = CLoginWorld{};
    ResetServerCommandOwners();
    NetQueReset();
  }

  // One frame of the client, then whatever the server received.
  void Frame() {
    // One frame: dispatch what the server sent, advance the login one step, then let the server
    // collect what that step sent. m_done latches, so once Step has returned true it stays true.
    DispatchServerCommand();
    m_done = m_login.Step() || m_done;
    m_server.Pump();
  }
  // Runs frames until the server holds at least COUNT commands in total, not COUNT more, or five
  // seconds pass.
  bool RunUntilSent(size_t count) {
    return test::RunUntil([&] { Frame(); }, [&] { return m_server.received.size() >= count; });
  }
  // A fixed number of frames with no stop test, used to show that nothing more gets sent while the
  // login waits.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      CPoller::Main().Poll(1);
      Frame();
    }
  }
  // Scripts the answers the headless platform gives its message boxes, one per box in order: {0,
  // 0} answers the first two.
  void Answer(std::initializer_list<int> buttons) {
    std::vector<ScriptedEvent> script;
    for (int b : buttons) {
      ScriptedEvent e;
      e.kind = ScriptedEvent::Kind::Answer;
      e.answer = b;
      script.push_back(e);
    }
    m_platform->SetScript(script);
  }
  // Version, then a login accepted as ID.
  void LogIn(uint16_t id) {
    // Waits for the first command before answering with version 256, the value these tests accept.
    // It then waits for the login command before answering it with ID.
    ASSERT_TRUE(RunUntilSent(1));
    proto::sc::Version v;
    v.version = 256;
    m_server.SendMsg(v);
    ASSERT_TRUE(RunUntilSent(2));
    proto::sc::LoginAnswer a;
    a.id = id;
    m_server.SendMsg(a);
  }
  template <class T>
  void Reply(uint8_t answer) {
    T m;
    m.answer = answer;
    m_server.SendMsg(m);
  }
  void EnterStage() {
    proto::sc::StageEntered s;
    s.x = 175;
    s.y = 298;
    m_server.SendMsg(s);
  }

  std::unique_ptr<CHeadlessPlatform> m_platform;
  CScriptedServer m_server;
  CLoginSequence m_login;
  bool m_done = false;
  std::vector<std::string> calls;
};

TEST_F(LoginTest, NewGameSendsTheChosenFigureWithItsLookAndEntersStageZero) {
  uint8_t* rec = PlayerRecordCopy();
  std::strcpy(reinterpret_cast<char*>(rec), "Celinne");
  // Bytes 52 to 183 get distinct values, so the memcmp below shows they reach the server
  // unchanged.
  for (int i = 52; i < 184; ++i) rec[i] = uint8_t(i);
  SetI32(rec + kLookOffset, 7);
  // The second argument is 3 * 8 + 5 = 29, the look expected at offset 184 of the sent record.
  m_login.Start(EGameChoice::NewGame, 3 * 8 + 5);

  LogIn(12);
  // Six commands go out before any stored-character answer: version, login, the record as field
  // 50, then 106, 53 and 3.
  ASSERT_TRUE(RunUntilSent(6));
  EXPECT_EQ(m_server.Codes(), (std::vector<int>{1, 2, 50, 106, 53, 3}))
      << "a new game sends its record without waiting for the stored-character answer";
  EXPECT_EQ(m_server.Last<proto::cs::Login>().name.Str(), "Ariel");
  auto store = m_server.Last<proto::cs::StoreRecordField>();
  ASSERT_EQ(store.code, 50);
  ASSERT_EQ(store.record.size(), 436u);
  EXPECT_EQ(I32(store.record.data() + 184), 29) << "look = first selector x 8 + second";
  EXPECT_STREQ(reinterpret_cast<const char*>(store.record.data()), "Ariel") << "the player's own name";
  EXPECT_EQ(std::memcmp(store.record.data() + 52, rec + 52, 184 - 52), 0) << "the rest is the figure's block";
  auto enter = m_server.Last<proto::cs::EnterStage>();
  EXPECT_EQ(enter.stage, 1);
  EXPECT_EQ(enter.x, 175);
  EXPECT_EQ(enter.y, 298);
  EXPECT_EQ(calls, (std::vector<std::string>{"accepted 12", "stage 0 175 298"}));

  Frames(20);
  // Twenty frames leave the login at step 8 until the server reports the stage entered.
  EXPECT_EQ(m_login.CurrentStep(), 8) << "waits for the stage";
  EnterStage();
  ASSERT_TRUE(test::RunUntil([&] { Frame(); }, [&] { return m_login.CurrentStep() == 10; }));
  EXPECT_EQ(calls.back(), "interface");
  Frames(10);
  EXPECT_FALSE(m_done) << "waits for the stored-kingdom answer";
  // Both answers say something is stored, yet the new game still calls setupNewKingdom, not
  // requestStoredKingdom.
  Reply<proto::sc::StoredCharacter>(1);
  Reply<proto::sc::StoredKingdom>(1);
  ASSERT_TRUE(test::RunUntil([&] { Frame(); }, [&] { return m_done; }));
  EXPECT_EQ(calls, (std::vector<std::string>{"accepted 12", "stage 0 175 298", "interface", "new kingdom",
                                             "script AutoExec"}))
      << "a new game starts a new kingdom even when one is stored";
  // Bytes 192 and 193 lie outside the filled range and start at zero. Reading 0 then 1 shows the
  // login wrote 256 there, low byte first.
  EXPECT_EQ(rec[192], 0);
  EXPECT_EQ(rec[193], 1) << "record value 24 becomes 256";
  EXPECT_EQ(m_server.received.size(), 6u) << "nothing more is sent";
}

// Continuing waits for the stored-character answer and then asks for field 50 with its own ID.
// Only a record carrying that ID moves it on. An unset look gets a number from 0 to 63, which is
// sent as field 22 and written into the record copy.
TEST_F(LoginTest, ContinueFetchesTheStoredRecordAndGivesAnUnsetLookAValue) {
  m_login.Start(EGameChoice::Continue, 0);
  LogIn(300);
  ASSERT_TRUE(RunUntilSent(4));
  Frames(20);
  EXPECT_EQ(m_server.Codes(), (std::vector<int>{1, 2, 50, 106})) << "waits for the stored-character answer";

  Reply<proto::sc::StoredCharacter>(1);
  ASSERT_TRUE(RunUntilSent(5));
  auto ask = m_server.Last<proto::cs::AskRecordField>();
  EXPECT_EQ(ask.id, 300);
  EXPECT_EQ(ask.code, 50);
  Frames(20);
  EXPECT_EQ(m_server.received.size(), 5u) << "waits for the record";

  // The object layer stores the record it receives; here it has no look yet.
  SetI32(PlayerRecordCopy() + kLookOffset, kLookUnset);
  proto::sc::RecordField other;
  other.id = 301;
  other.code = 50;
  other.record.assign(436, 0);
  m_server.SendMsg(other);
  Frames(20);
  EXPECT_EQ(m_server.received.size(), 5u) << "another object's record is not the player's";
  proto::sc::RecordField own = other;
  own.id = 300;
  m_server.SendMsg(own);
  ASSERT_TRUE(RunUntilSent(7));
  EXPECT_EQ(m_server.Codes(), (std::vector<int>{1, 2, 50, 106, 52, 53, 3}));
  auto look = m_server.Last<proto::cs::StoreRecordField>();
  EXPECT_EQ(look.code, 22);
  // Only the range is checked, since the test does not fix which number is chosen.
  EXPECT_LE(look.number, 63u);
  EXPECT_EQ(I32(PlayerRecordCopy() + kLookOffset), int32_t(look.number));

  EnterStage();
  Reply<proto::sc::StoredKingdom>(1);
  ASSERT_TRUE(test::RunUntil([&] { Frame(); }, [&] { return m_done; }));
  EXPECT_EQ(calls, (std::vector<std::string>{"accepted 300", "stage 0 175 298", "interface", "stored kingdom",
                                             "script AutoExec"}));
  // Byte 193 stays 0 here, where the new-game test expects 1.
  EXPECT_EQ(PlayerRecordCopy()[193], 0) << "value 24 is left alone when continuing";
}

// A stored-character answer of 0 sends the record with look 0, not the 41 in the copy. A
// stored-kingdom answer of 0 leads to new kingdom, the fourth call after accepted, stage and
// interface.
TEST_F(LoginTest, ContinueWithoutStoredCharacterSendsTheDefaultRecordWithLookZero) {
  SetI32(PlayerRecordCopy() + kLookOffset, 41);
  m_login.Start(EGameChoice::Continue, 0);
  LogIn(5);
  ASSERT_TRUE(RunUntilSent(4));
  Reply<proto::sc::StoredCharacter>(0);
  Reply<proto::sc::StoredKingdom>(0);
  ASSERT_TRUE(RunUntilSent(6));
  EXPECT_EQ(m_server.Codes(), (std::vector<int>{1, 2, 50, 106, 53, 3}));
  auto store = m_server.Last<proto::cs::StoreRecordField>();
  ASSERT_EQ(store.code, 50);
  EXPECT_EQ(I32(store.record.data() + 184), 0);
  EnterStage();
  ASSERT_TRUE(test::RunUntil([&] { Frame(); }, [&] { return m_done; }));
  EXPECT_EQ(calls[3], "new kingdom");
}

// A login answer with ID 0 shows a message box. Answering 0 sends 99 with the handover name and
// logs in again with command 2. A second ID 0 repeats both, and a nonzero ID continues as a normal
// login.
TEST_F(LoginTest, AlreadyConnectedConfirmedDisconnectsTheOtherLoginAndAsksAgain) {
  Answer({0, 0});
  m_login.Start(EGameChoice::Continue, 0);
  LogIn(0);
  ASSERT_TRUE(RunUntilSent(4));
  EXPECT_EQ(m_server.Codes(), (std::vector<int>{1, 2, 99, 2}));
  EXPECT_EQ(m_server.Last<proto::cs::DisconnectOther>().name.Str(), "Ariel");
  proto::sc::LoginAnswer again;
  m_server.SendMsg(again);
  ASSERT_TRUE(RunUntilSent(6));
  ASSERT_EQ(m_platform->MessageBoxes().size(), 2u) << "a second 0 asks again";
  EXPECT_EQ(m_platform->MessageBoxes()[1],
            "귀하의 아이디는 이미 접속되어 있습니다.\n접속된 아이디를 끊을까요?");
  again.id = 44;
  m_server.SendMsg(again);
  ASSERT_TRUE(RunUntilSent(8));
  EXPECT_EQ(m_server.Codes(), (std::vector<int>{1, 2, 99, 2, 99, 2, 50, 106}));
  EXPECT_EQ(LoginAnswers().myId, 44);
  EXPECT_EQ(calls, (std::vector<std::string>{"accepted 44"})) << "a refused login starts no group";
  EXPECT_FALSE(Game().closeRequested);
}

TEST_F(LoginTest, AlreadyConnectedDeclinedQuits) {
  Answer({1});
  m_login.Start(EGameChoice::Continue, 0);
  LogIn(0);
  // Answering 1 to the box requests close after only version and login were sent.
  ASSERT_TRUE(test::RunUntil([&] { Frame(); }, [&] { return Game().closeRequested; }));
  Frames(20);
  EXPECT_EQ(m_server.Codes(), (std::vector<int>{1, 2}));
  EXPECT_EQ(m_platform->MessageBoxes().size(), 1u);
}

TEST_F(LoginTest, AnotherVersionShowsMessage6AndQuits) {
  m_login.Start(EGameChoice::NewGame, 0);
  ASSERT_TRUE(RunUntilSent(1));
  proto::sc::Version v;
  v.version = 255;
  m_server.SendMsg(v);
  ASSERT_TRUE(test::RunUntil([&] { Frame(); }, [&] { return Game().closeRequested; }));
  Frames(20);
  ASSERT_EQ(m_platform->MessageBoxes().size(), 1u);
  // rfind from position 0 only matches at the start, so this checks that the box text begins with
  // that sentence.
  EXPECT_EQ(m_platform->MessageBoxes()[0].rfind("현재 귀하의 버전은 서버와 같지 않습니다.", 0), 0u);
  // After the refused version the login is still at step 1.
  EXPECT_EQ(m_login.CurrentStep(), 1);
  EXPECT_EQ(m_server.Codes(), (std::vector<int>{1}));
}

}  // namespace
}  // namespace kv
