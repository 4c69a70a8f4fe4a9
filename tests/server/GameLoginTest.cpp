// The game port's login conversation, the login ticket it requires, and the stored
// character record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "ServerTestUtil.h"
#include "server/AuthServices.h"

namespace kv::server::test {
namespace {

using namespace proto;

class GameLoginTest : public ::testing::Test {
 protected:
  void Start(int ticketSeconds = 120) {
    cfg = TestConfig(dir.File("kv.db"));
    cfg.ticketSeconds = ticketSeconds;
    srv = std::make_unique<CServerThread>(cfg);
    ASSERT_TRUE(srv->Ok());
  }
  void Register(const std::string& name, int n) {
    SForm f;
    f.name = name;
    f.resident = ResidentNumber(n);
    ASSERT_EQ(SignUp(srv->SignUpPort(), f), 'P');
  }
  bool LogIn(const std::string& name, const char* from = nullptr) {
    return LoginRaw(srv->LoginPort(), name, "secret", from).size() == kHandOverSize;
  }
  // The answer to command 2, or -1 when the server closed the connection instead.
  int GameLogin(CClient& c, const std::string& name, const char* from = nullptr) {
    if (!c.Connect(srv->GamePort(), from)) return -1;
    cs::Login m;
    m.name.Set(name);
    c.Send(m);
    sc::LoginAnswer a;
    if (!c.WaitFor(&a)) return -1;
    return a.id;
  }
  template <class T>
  T Ask(CClient& c, const auto& request) {
    c.Send(request);
    T answer;
    EXPECT_TRUE(c.WaitFor(&answer));
    return answer;
  }
  sc::RecordField Field(CClient& c, uint16_t id, uint8_t code) {
    cs::AskRecordField q;
    q.id = id;
    q.code = code;
    return Ask<sc::RecordField>(c, q);
  }

  CTempDir dir;
  SServerConfig cfg;
  std::unique_ptr<CServerThread> srv;
};

TEST_F(GameLoginTest, ConversationStepByStep) {
  Start();
  Register("hero", 1);
  ASSERT_TRUE(LogIn("hero"));

  CClient c;
  ASSERT_TRUE(c.Connect(srv->GamePort()));
  EXPECT_EQ(Ask<sc::Version>(c, cs::AskVersion{}).version, 256);
  cs::Login login;
  login.name.Set("hero");
  uint16_t id = Ask<sc::LoginAnswer>(c, login).id;
  EXPECT_GE(id, 1);
  EXPECT_LE(id, 999);
  EXPECT_EQ(Ask<sc::StoredCharacter>(c, cs::AskStoredCharacter{}).answer, 0);
  EXPECT_EQ(Ask<sc::StoredKingdom>(c, cs::AskStoredKingdom{}).answer, 0);

  // The new record is stored whole; its name becomes the account's.
  cs::StoreRecordField whole;
  whole.code = 50;
  whole.record = NewRecord();
  ASSERT_EQ(std::string(reinterpret_cast<char*>(whole.record.data())), "Eric");
  c.Send(whole);
  auto got = Field(c, id, 50);
  ASSERT_EQ(got.record.size(), 436u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got.record.data())), "hero");
  EXPECT_TRUE(std::equal(got.record.begin() + 12, got.record.end(), whole.record.begin() + 12));

  // Field by field, by the widths of their codes.
  cs::StoreRecordField age;
  age.code = 7;
  age.number = 5;
  c.Send(age);
  cs::StoreRecordField escapes;
  escapes.code = 34;
  escapes.number = 1234;
  c.Send(escapes);
  // The escapes are the server's to count: a value of the client's own is answered with
  // the server's, two bytes wide.
  sc::RecordField told;
  ASSERT_TRUE(c.WaitFor(&told));
  EXPECT_EQ(told.code, 34);
  EXPECT_EQ(told.number, 0u);
  // A move of the sword to the end of the list: inserted there, then its old slot removed.
  cs::StoreRecordField insert;
  insert.code = 56;
  insert.slot = 5;
  insert.item = 1;
  c.Send(insert);
  cs::StoreRecordField remove;
  remove.code = 57;
  remove.slot = 1;
  c.Send(remove);
  EXPECT_EQ(Field(c, id, 7).number, 5u);
  EXPECT_EQ(Field(c, id, 34).number, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Field(c, id, 1).name.b)), "hero");
  auto inv = Field(c, id, 31);
  // The template's starting inventory 96 1 2 3 60 with the sword moved last.
  std::vector<uint16_t> expected = {96, 2, 3, 60, 1, 0, 0};
  EXPECT_EQ(std::vector<uint16_t>(inv.items, inv.items + 7), expected);

  cs::EnterStage enter;
  enter.stage = 1;
  enter.x = 175;
  enter.y = 298;
  c.Send(enter);
  sc::StageEntered entered;
  ASSERT_TRUE(c.WaitFor(&entered));
  EXPECT_EQ(entered.x, 175);
  EXPECT_EQ(entered.y, 298);
  sc::ObjectArea area;
  ASSERT_TRUE(c.WaitFor(&area));
  EXPECT_EQ(area.x, 175);
  EXPECT_EQ(area.y, 298);
  c.Send(cs::Quit{});
  c.Close();

  // The next session finds the record as it was left.
  ASSERT_TRUE(LogIn("hero"));
  CClient again;
  uint16_t id2 = static_cast<uint16_t>(GameLogin(again, "hero"));
  ASSERT_GT(id2, 0);
  EXPECT_NE(id2, id);  // a new id for a new login
  EXPECT_EQ(Ask<sc::StoredCharacter>(again, cs::AskStoredCharacter{}).answer, 1);
  EXPECT_EQ(Field(again, id2, 7).number, 5u);
  auto inv2 = Field(again, id2, 31);
  EXPECT_EQ(std::vector<uint16_t>(inv2.items, inv2.items + 7), expected);
}

TEST_F(GameLoginTest, LoginNeedsAFreshTicketFromTheSameAddress) {
  Start(1);
  Register("hero", 1);
  CClient c;
  EXPECT_EQ(GameLogin(c, "hero"), -1) << "no login on the login port";

  ASSERT_TRUE(LogIn("hero", "127.0.0.1"));
  EXPECT_EQ(GameLogin(c, "hero", "127.0.0.2"), -1) << "another address";
  EXPECT_GT(GameLogin(c, "hero", "127.0.0.1"), 0);
  c.Close();
  CClient second;
  EXPECT_EQ(GameLogin(second, "hero"), -1) << "a ticket admits one game login";

  ASSERT_TRUE(LogIn("hero"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(GameLogin(second, "hero"), -1) << "an expired ticket";

  CClient early;
  ASSERT_TRUE(early.Connect(srv->GamePort()));
  early.Send(cs::AskStoredCharacter{});
  EXPECT_TRUE(early.WaitClosed()) << "commands before the login";
}

TEST_F(GameLoginTest, DuplicateLoginDisconnectsTheOtherOnRequest) {
  Start();
  Register("hero", 1);
  ASSERT_TRUE(LogIn("hero"));
  CClient first;
  int firstId = GameLogin(first, "hero");
  ASSERT_GT(firstId, 0);

  // Someone who never got the "already connected" answer cannot disconnect anyone.
  CClient stranger;
  ASSERT_TRUE(stranger.Connect(srv->GamePort()));
  cs::DisconnectOther other;
  other.name.Set("hero");
  stranger.Send(other);
  EXPECT_EQ(Ask<sc::Version>(first, cs::AskVersion{}).version, 256);

  ASSERT_TRUE(LogIn("hero"));
  CClient second;
  EXPECT_EQ(GameLogin(second, "hero"), 0);
  second.Send(other);
  EXPECT_TRUE(first.WaitClosed());
  cs::Login login;
  login.name.Set("hero");
  int secondId = Ask<sc::LoginAnswer>(second, login).id;
  EXPECT_GT(secondId, 0);
}


// By default a launcher login admits a game login for as long as a client needs to
// start, with room to spare, and not much longer: players behind one address share it.
TEST(LoginTicketWindow, CoversAClientStartAndLittleMore) {
  CLoginTickets tickets(static_cast<uint64_t>(SServerConfig{}.ticketSeconds) * 1000);
  tickets.Issue("hero", 0x7F000001, 1000);
  EXPECT_TRUE(tickets.Valid("hero", 0x7F000001, 1000 + 15000));
  EXPECT_FALSE(tickets.Valid("hero", 0x7F000001, 1000 + 30000));
  EXPECT_FALSE(tickets.Valid("hero", 0x7F000002, 1000 + 1000));
}

// Another client of the same address takes the game login with the player's ticket.
// The player's own client is refused, logs in with the launcher again and, with the
// fresh ticket, is told the character is connected, ends that session and logs in.
// Nothing else ends the running session.
TEST_F(GameLoginTest, ATakenGameLoginIsWonBackThroughAFreshLauncherLogin) {
  Start(20);
  Register("hero", 1);
  ASSERT_TRUE(LogIn("hero"));
  CClient intruder;
  ASSERT_GT(GameLogin(intruder, "hero"), 0);
  CClient own;
  EXPECT_EQ(GameLogin(own, "hero"), -1) << "the ticket was used";
  EXPECT_EQ(Ask<sc::Version>(intruder, cs::AskVersion{}).version, 256);

  ASSERT_TRUE(LogIn("hero"));
  CClient again;
  EXPECT_EQ(GameLogin(again, "hero"), 0) << "already connected";
  EXPECT_EQ(Ask<sc::Version>(intruder, cs::AskVersion{}).version, 256) << "not ended by the answer alone";
  cs::DisconnectOther other;
  other.name.Set("hero");
  again.Send(other);
  EXPECT_TRUE(intruder.WaitClosed());
  cs::Login login;
  login.name.Set("hero");
  EXPECT_GT(Ask<sc::LoginAnswer>(again, login).id, 0);
}

}  // namespace
}  // namespace kv::server::test
