// The ledger through the real server: which of a client's record reports are taken,
// what a refused one is answered with, and what the database holds afterwards.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "ServerTestUtil.h"
#include "server/Database.h"
#include "server/World.h"
#include "server/game/Ledger.h"

namespace kv::server::test {
namespace {

using namespace proto;

// A new character of the test world carries 96, Sword, Quest, Ring, 60 and wears nothing.
const std::vector<uint16_t> kStart = {96, kSword, kQuestItem, kGiveOnly, 60};

struct SStep {
  uint8_t code;
  uint8_t slot = 0;
  uint16_t item = 0;
  uint8_t slot2 = 0;
  uint16_t item2 = 0;
};

cs::StoreRecordField Field53(const SStep& s) {
  cs::StoreRecordField m;
  m.code = s.code;
  m.slot = s.slot;
  m.item = s.item;
  m.slot2 = s.slot2;
  m.item2 = s.item2;
  return m;
}

struct SItems {
  std::vector<uint16_t> inv;  // up to the first empty slot
  std::array<uint16_t, 8> eq{};
  bool operator==(const SItems&) const = default;
};

std::ostream& operator<<(std::ostream& o, const SItems& s) {
  o << "inventory";
  for (auto i : s.inv) o << ' ' << i;
  o << ", equipment";
  for (auto i : s.eq) o << ' ' << i;
  return o;
}

SItems Items(std::vector<uint16_t> inv, std::array<uint16_t, 8> eq = {}) {
  return SItems{std::move(inv), eq};
}

class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg = TestConfig(dir.File("kv.db"));
    cfg.giftTimeoutSec = 1;
  }
  void Start() {
    srv = std::make_unique<CServerThread>(cfg);
    ASSERT_TRUE(srv->Ok());
  }
  bool Join(SPlayer& p, const std::string& name, int x, int y) { return JoinGame(*srv, name, ++n, x, y, &p); }

  // What the player's record holds now, as the server answers questions about it.
  static SItems Ask(CClient& c, uint16_t id) {
    SItems out;
    cs::AskRecordField q;
    q.id = id;
    q.code = 31;
    c.Send(q);
    sc::RecordField f;
    EXPECT_TRUE(c.WaitFor(&f));
    for (int i = 0; i < 100 && f.items[i]; ++i) out.inv.push_back(f.items[i]);
    q.code = 32;
    c.Send(q);
    EXPECT_TRUE(c.WaitFor(&f));
    std::copy(f.items, f.items + 8, out.eq.begin());
    return out;
  }
  // Closes the player's connection and logs in again: what the database kept.
  SItems Stored(SPlayer& p) {
    p.c.Close();
    for (int tries = 0; tries < 100; ++tries) {
      if (LoginRaw(srv->LoginPort(), p.name, "secret").size() != kHandOverSize) break;
      CClient c;
      if (!c.Connect(srv->GamePort())) break;
      cs::Login login;
      login.name.Set(p.name);
      c.Send(login);
      sc::LoginAnswer a;
      if (!c.WaitFor(&a)) break;
      if (a.id) return Ask(c, a.id);
      // The server has not seen the old connection close yet.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no second login of " << p.name;
    return {};
  }
  // Every command 52 about the player that arrives before a question is answered.
  static std::vector<sc::RecordField> Answers(SPlayer& p) {
    cs::AskRecordField q;
    q.id = p.id;
    q.code = 7;  // the age, which nothing here changes, marks the end
    p.c.Send(q);
    std::vector<sc::RecordField> out;
    sc::RecordField f;
    while (p.c.WaitFor(&f)) {
      if (f.code == 7) return out;
      out.push_back(f);
    }
    ADD_FAILURE() << "no answer to a question";
    return out;
  }
  // The client's side of a pick-up: command 41 out, 41 back, the item reported in the
  // first free slot.
  static void PickUp(SPlayer& p, uint16_t item, int x, int y, uint8_t echoSlot) {
    cs::PickUp m;
    m.myId = p.id;
    m.item = item;
    m.x = static_cast<uint16_t>(x);
    m.y = static_cast<uint16_t>(y);
    p.c.Send(m);
    sc::ItemPicked picked;
    ASSERT_TRUE(p.c.WaitFor(&picked));
    ASSERT_EQ(picked.id, p.id);
    p.c.Send(Field53({51, echoSlot, item}));
  }

  CTempDir dir;
  SServerConfig cfg;
  std::unique_ptr<CServerThread> srv;
  int n = 0;
};

// Sequences of inventory and equipment reports as the client sends them for one
// action of the player, and what the server makes of them.
TEST_F(LedgerTest, ReportsAreTakenOnlyAsRearrangements) {
  struct SCase {
    const char* what;
    std::vector<SStep> steps;
    SItems stored;  // what the database holds afterwards
    bool refused;   // answered with the server's whole record
  };
  const SItems start = Items(kStart);
  const std::array<uint16_t, 8> swordWorn = {0, kSword, 0, 0, 0, 0, 0, 0};
  const std::array<uint16_t, 8> axeWorn = {0, kAxe, 0, 0, 0, 0, 0, 0};
  const SCase cases[] = {
      // Taken: every pair order the client sends.
      {"a move to the end (56 then 57)",
       {{56, 5, kSword}, {57, 1}},
       Items({96, kQuestItem, kGiveOnly, 60, kSword}),
       false},
      {"a move to the front (57 then 56)",
       {{57, 3}, {56, 1, kGiveOnly}},
       Items({96, kGiveOnly, kSword, kQuestItem, 60}),
       false},
      {"putting on a weapon (57 then 53)",
       {{57, 1}, {53, 1, kSword}},
       Items({96, kQuestItem, kGiveOnly, 60}, swordWorn),
       false},
      {"taking it off again (53 then 56)",
       {{57, 1}, {53, 1, kSword}, {53, 1, 0}, {56, 4, kSword}},
       Items({96, kQuestItem, kGiveOnly, 60, kSword}),
       false},
      {"swapping the worn weapon (53 then 51)",
       {{57, 1}, {53, 1, kSword}, {53, 1, kAxe}, {51, 4, kSword}},
       Items({96, kQuestItem, kGiveOnly, 60, kSword}, axeWorn),
       false},
      {"two slots exchanged in one report (52)",
       {{52, 0, kSword, 1, 96}},
       Items({kSword, 96, kQuestItem, kGiveOnly, 60}),
       false},
      {"the whole inventory in another order (31)",
       {{31}},
       Items({60, kGiveOnly, kQuestItem, kSword, 96}),
       false},
      // Refused.
      {"an item the player does not own", {{51, 5, kDropOnly}}, start, true},
      {"a second sword out of nothing", {{51, 5, kSword}}, start, true},
      {"an insert without its removal", {{56, 2, kSword}, {57, 7}}, start, true},
      {"two inserts", {{56, 5, kSword}, {56, 6, kSword}}, start, true},
      {"half a move, then another command", {{57, 1}}, start, true},
      {"a weapon in the shield slot", {{57, 1}, {53, 2, kSword}}, start, true},
      {"a charm below its level", {{57, 3}, {53, 5, kGiveOnly}}, start, true},
      {"a helmet for another class", {{57, 2}, {53, 0, kQuestItem}}, start, true},
      {"an item without a record worn", {{57, 0}, {53, 0, 96}}, start, true},
      {"a worn item claimed back twice",
       {{57, 1}, {53, 1, kSword}, {56, 4, kSword}, {57, 9}},
       Items({96, kQuestItem, kGiveOnly, 60}, swordWorn),
       true},
  };
  // Each case's player stands apart, with an axe next to it.
  std::vector<SGroundItem> axes;
  for (size_t i = 0; i < std::size(cases); ++i)
    axes.push_back({100 + 4 * static_cast<int>(i) + 1, 250, kAxe});
  ASSERT_TRUE(SeedGround(cfg.dbPath, axes));
  Start();

  for (size_t i = 0; i < std::size(cases); ++i) {
    const SCase& c = cases[i];
    SCOPED_TRACE(c.what);
    SPlayer p;
    int x = 100 + 4 * static_cast<int>(i);
    ASSERT_TRUE(Join(p, "p" + std::to_string(i), x, 250));
    if (c.stored.eq[1] == kAxe) PickUp(p, kAxe, x + 1, 250, 5);
    for (const SStep& s : c.steps) {
      cs::StoreRecordField m = Field53(s);
      for (size_t k = 0; s.code == 31 && k < c.stored.inv.size(); ++k) m.items[k] = c.stored.inv[k];
      p.c.Send(m);
    }
    auto answers = Answers(p);
    if (c.refused) {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].code, 50);
      ASSERT_EQ(answers[0].record.size(), 436u);
      SItems told;
      for (int k = 0; k < 100 && answers[0].record[220 + 2 * k]; ++k)
        told.inv.push_back(
            static_cast<uint16_t>(answers[0].record[220 + 2 * k] | answers[0].record[221 + 2 * k] << 8));
      for (int k = 0; k < 8; ++k)
        told.eq[k] =
            static_cast<uint16_t>(answers[0].record[420 + 2 * k] | answers[0].record[421 + 2 * k] << 8);
      EXPECT_EQ(told, c.stored) << "the server's record";
    } else {
      EXPECT_TRUE(answers.empty());
    }
    EXPECT_EQ(Stored(p), c.stored);
  }
}

TEST_F(LedgerTest, GuardedFieldsAndTheWholeRecordAreAnsweredWithTheServersValues) {
  cfg.operators = {"boss"};
  Start();
  SPlayer p, op;
  ASSERT_TRUE(Join(p, "alpha", 175, 298));
  ASSERT_TRUE(Join(op, "boss", 150, 298));

  struct {
    const char* what;
    cs::StoreRecordField m;
    uint8_t code;    // answered with this field
    uint32_t value;  // of this value
  } refused[] = {
      {"money",
       [] {
         cs::StoreRecordField m;
         m.code = 28;
         m.number = 999999;
         return m;
       }(),
       28, 0},
      {"level",
       [] {
         cs::StoreRecordField m;
         m.code = 8;
         m.number = 50;
         return m;
       }(),
       8, 1},
      {"experience",
       [] {
         cs::StoreRecordField m;
         m.code = 19;
         m.number = 5000;
         return m;
       }(),
       19, 0},
      {"rating",
       [] {
         cs::StoreRecordField m;
         m.code = 29;
         m.number = 30000;
         return m;
       }(),
       29, 1000},
      {"wins",
       [] {
         cs::StoreRecordField m;
         m.code = 30;
         m.number = 9;
         return m;
       }(),
       30, 0},
      {"a merchant's class",
       [] {
         cs::StoreRecordField m;
         m.code = 3;
         m.number = 9001;
         return m;
       }(),
       50, 0},
      {"a speed from a player",
       [] {
         cs::StoreRecordField m;
         m.code = 23;
         m.number = 12;
         return m;
       }(),
       23, 7},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    p.c.Send(r.m);
    auto answers = Answers(p);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].id, p.id);
    EXPECT_EQ(answers[0].code, r.code);
    // The value travels as wide as the shared field table says.
    if (RecordFieldRecvWidth(r.code) > 0) EXPECT_EQ(answers[0].number, r.value);
  }

  // The whole record after the login, with riches of its own.
  cs::StoreRecordField whole;
  whole.code = 50;
  whole.record = NewRecord();
  for (int i = 0; i < 100; ++i) std::memcpy(&whole.record[220 + 2 * i], "\x01\x00", 2);
  p.c.Send(whole);
  auto answers = Answers(p);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].code, 50);
  EXPECT_EQ(Ask(p.c, p.id), Items(kStart));

  // Operators may switch between the fast speed and the template's, nothing else.
  auto storedSpeed = [](SPlayer& who) {
    cs::AskRecordField q;
    q.id = who.id;
    q.code = 50;
    who.c.Send(q);
    sc::RecordField f;
    EXPECT_TRUE(who.c.WaitFor(&f));
    return f.record.size() == 436u ? f.record[188] : -1;
  };
  for (uint32_t speed : {12u, 3u, 7u}) {
    cs::StoreRecordField m;
    m.code = 23;
    m.number = speed;
    op.c.Send(m);
    auto got = Answers(op);
    if (speed == 3) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].code, 23);
      EXPECT_EQ(got[0].number, 12u) << "the server's speed";
      EXPECT_EQ(storedSpeed(op), 12) << "refused";
    } else {
      EXPECT_TRUE(got.empty()) << speed;
      EXPECT_EQ(storedSpeed(op), static_cast<int>(speed));
    }
  }
  EXPECT_EQ(storedSpeed(p), 7) << "the player's refused speed";

  // Unspent points only: with none left, raising Strength is refused; the same
  // values again are taken.
  cs::StoreRecordField dist;
  dist.code = 55;
  uint32_t same[7] = {17, 13, 5, 5, 5, 0, 1};
  std::copy(same, same + 7, dist.attributes);
  p.c.Send(dist);
  EXPECT_TRUE(Answers(p).empty());
  dist.attributes[0] = 22;
  p.c.Send(dist);
  answers = Answers(p);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].code, 50);
  // Fields nobody else is hurt by are taken as reported.
  cs::StoreRecordField look;
  look.code = 22;
  look.number = 42;
  p.c.Send(look);
  EXPECT_TRUE(Answers(p).empty());

  // After all that the database holds the template's items.
  EXPECT_EQ(Stored(p), Items(kStart));
}

TEST_F(LedgerTest, ANewCharacterTakesTheTemplatesValuesAndTheReportedLook) {
  Start();
  SForm f;
  f.name = "hero";
  ASSERT_EQ(SignUp(srv->SignUpPort(), f), 'P');
  ASSERT_EQ(LoginRaw(srv->LoginPort(), "hero", "secret").size(), kHandOverSize);
  CClient c;
  ASSERT_TRUE(c.Connect(srv->GamePort()));
  cs::Login login;
  login.name.Set("hero");
  c.Send(login);
  sc::LoginAnswer a;
  ASSERT_TRUE(c.WaitFor(&a));
  cs::StoreRecordField whole;
  whole.code = 50;
  whole.record = NewRecord();
  whole.record[184] = 42;                                  // the look the player chose
  std::memcpy(&whole.record[208], "\x40\x42\x0f\x00", 4);  // and a million juno
  c.Send(whole);
  sc::RecordField back;
  ASSERT_TRUE(c.WaitFor(&back));
  EXPECT_EQ(back.code, 50);
  ASSERT_EQ(back.record.size(), 436u);
  EXPECT_EQ(back.record[184], 42);
  EXPECT_EQ(back.record[208], 0) << "the template's money";
  EXPECT_STREQ(reinterpret_cast<const char*>(back.record.data()), "hero");
}

TEST_F(LedgerTest, ADisconnectBetweenTheTwoReportsOfAMoveKeepsTheLastBalancedRecord) {
  Start();
  for (SStep first : {SStep{57, 1}, SStep{56, 5, kSword}, SStep{53, 1, kSword}}) {
    SPlayer p;
    ASSERT_TRUE(Join(p, "p" + std::to_string(n), 175 + 3 * n, 298));
    p.c.Send(Field53(first));
    EXPECT_EQ(Stored(p), Items(kStart)) << "after code " << int(first.code);
  }
}

TEST_F(LedgerTest, AMoveWhileAPickUpsReportIsOnItsWay) {
  ASSERT_TRUE(SeedGround(cfg.dbPath, {{176, 298, kAxe}}));
  Start();
  SPlayer p;
  ASSERT_TRUE(Join(p, "alpha", 175, 298));
  cs::PickUp m;
  m.myId = p.id;
  m.item = kAxe;
  m.x = 176;
  m.y = 298;
  p.c.Send(m);
  // The client moved the sword to the end before it heard of the pick-up ...
  p.c.Send(Field53({56, 5, kSword}));
  p.c.Send(Field53({57, 1}));
  sc::ItemPicked picked;
  ASSERT_TRUE(p.c.WaitFor(&picked));
  EXPECT_EQ(Ask(p.c, p.id), Items({96, kQuestItem, kGiveOnly, 60, kSword, kAxe}));
  // ... and then reports the axe in its first free slot.
  p.c.Send(Field53({51, 5, kAxe}));
  EXPECT_TRUE(Answers(p).empty());
  EXPECT_EQ(Stored(p), Items({96, kQuestItem, kGiveOnly, 60, kSword, kAxe}));
}

TEST_F(LedgerTest, DropsAreAnsweredAndTheirReportsMatched) {
  Start();
  SPlayer p;
  ASSERT_TRUE(Join(p, "alpha", 175, 298));
  // The sword is worn, then dropped from the equipment.
  p.c.Send(Field53({57, 1}));
  p.c.Send(Field53({53, 1, kSword}));
  cs::Drop d;
  d.myId = p.id;
  d.item = kSword;
  d.x = 176;
  d.y = 299;
  p.c.Send(d);
  sc::DropAccepted ok;
  ASSERT_TRUE(p.c.WaitFor(&ok));
  p.c.Send(Field53({53, 1, 0}));
  EXPECT_TRUE(Answers(p).empty());
  // One it does not carry any more is refused.
  p.c.Send(d);
  sc::DropRefused no;
  ASSERT_TRUE(p.c.WaitFor(&no));
  EXPECT_EQ(Stored(p), Items({96, kQuestItem, kGiveOnly, 60}));
}

class GiftTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    ASSERT_TRUE(SeedGround(cfg.dbPath, {{176, 298, kAxe}}));
    Start();
    ASSERT_TRUE(Join(giver, "giver", 175, 298));
    ASSERT_TRUE(Join(receiver, "taker", 177, 298));
    PickUp(giver, kAxe, 176, 298, 5);
    cs::Give g;
    g.receiver = receiver.id;
    g.item = kAxe;
    giver.c.Send(g);
    ASSERT_TRUE(receiver.c.WaitFor(&offer));
    EXPECT_EQ(offer.item, kAxe);
  }
  // The client takes the offered item into its first free slot before it answers.
  void Take() { receiver.c.Send(Field53({51, 5, kAxe})); }

  SPlayer giver, receiver;
  sc::GiftOffer offer;
};

TEST_F(GiftTest, Accepted) {
  Take();
  receiver.c.Send(cs::AcceptGift{giver.id});
  sc::GiftAccepted yes;
  ASSERT_TRUE(giver.c.WaitFor(&yes));
  giver.c.Send(Field53({57, 5}));  // the carried item leaves the giver's inventory
  EXPECT_TRUE(Answers(giver).empty());
  EXPECT_TRUE(Answers(receiver).empty());
  EXPECT_EQ(Stored(giver), Items(kStart));
  std::vector<uint16_t> more = kStart;
  more.push_back(kAxe);
  EXPECT_EQ(Stored(receiver), Items(more));
}

TEST_F(GiftTest, Refused) {
  receiver.c.Send(cs::RefuseGift{giver.id});
  sc::GiftRefused no;
  ASSERT_TRUE(giver.c.WaitFor(&no));
  std::vector<uint16_t> more = kStart;
  more.push_back(kAxe);
  EXPECT_EQ(Stored(giver), Items(more));
  EXPECT_EQ(Stored(receiver), Items(kStart));
}

TEST_F(GiftTest, TimedOutAfterTheReceiverTookIt) {
  Take();
  // Held but not owned: it cannot be dropped meanwhile.
  cs::Drop d;
  d.myId = receiver.id;
  d.item = kAxe;
  d.x = 178;
  d.y = 299;
  receiver.c.Send(d);
  sc::DropRefused dropNo;
  ASSERT_TRUE(receiver.c.WaitFor(&dropNo));
  // No answer: the giver hears 48 and the receiver its inventory without the axe.
  sc::GiftRefused no;
  ASSERT_TRUE(giver.c.WaitFor(&no, 5000));
  sc::RecordField inv;
  ASSERT_TRUE(receiver.c.WaitFor(&inv));
  EXPECT_EQ(inv.code, 31);
  EXPECT_EQ(std::vector<uint16_t>(inv.items, inv.items + 6), (std::vector<uint16_t>{96, 1, 2, 3, 60, 0}));
  // A late answer finds no offer.
  receiver.c.Send(cs::AcceptGift{giver.id});
  EXPECT_TRUE(giver.c.Silent());
  EXPECT_EQ(Stored(receiver), Items(kStart));
  std::vector<uint16_t> more = kStart;
  more.push_back(kAxe);
  EXPECT_EQ(Stored(giver), Items(more));
}

TEST_F(GiftTest, GiverLeavesBeforeTheAnswer) {
  Take();
  EXPECT_TRUE(Answers(receiver).empty());
  giver.c.Close();
  // The offer ends with the giver: the receiver hears its inventory without the axe.
  sc::RecordField inv;
  ASSERT_TRUE(receiver.c.WaitFor(&inv));
  EXPECT_EQ(inv.code, 31);
  EXPECT_EQ(inv.items[5], 0);
  receiver.c.Send(cs::AcceptGift{giver.id});
  EXPECT_TRUE(Answers(receiver).empty()) << "a late answer changes nothing";
  EXPECT_EQ(Stored(receiver), Items(kStart));
}

// The ledger on its own, as the battle calls it: the server's grants and takings, and
// the client's reports that follow them.
class GrantTest : public ::testing::Test {
 protected:
  // Items kept on death and charms of slot 5 by the ids the rules name.
  static constexpr uint16_t kKeepItems = 88, kKeepExperience = 93;

  void SetUp() override {
    std::string error;
    ASSERT_EQ(db.Open(dir.File("kv.db"), false, &error), 0) << error;
    world = TestWorld();
    world.items[kAxe].transfer = 1;  // lost on death
    world.items.resize(100);
    for (uint16_t charm : {kKeepItems, kKeepExperience}) world.items[charm].slot = 5;
    // The six figures of the selection and the operators' (one template each).
    for (int n = 1; n <= 6; ++n) {
      STemplate t = world.templates[0];
      t.number = n;
      std::memset(&t.record[rec::kTemplateText], 0, 35);
      t.record[rec::kTemplateText] = static_cast<uint8_t>('0' + n);
      rec::SetU32(t.record, rec::kClass, static_cast<uint32_t>(n));
      rec::SetU32(t.record, rec::kMoney, 100u * static_cast<uint32_t>(n));
      world.templates.push_back(t);
    }
    ledger = std::make_unique<CLedger>(db, world);
    CLedger::Open(book, true, world.templates[0].record);
    CLedger::StageEntered(book);
  }

  SVerdict Scalar(uint8_t code, uint32_t value) {
    cs::StoreRecordField m;
    m.code = code;
    m.number = value;
    return ledger->Report(book, m, "hero", false);
  }
  SVerdict Items53(const SStep& s, const std::vector<uint16_t>& whole = {}) {
    cs::StoreRecordField m = Field53(s);
    for (size_t i = 0; i < whole.size(); ++i) m.items[i] = whole[i];
    return ledger->Report(book, m, "hero", false);
  }
  uint32_t Stored(int off) const { return rec::U32(book.record, off); }
  std::vector<uint16_t> Carried() const {
    std::vector<uint16_t> out;
    for (int i = 0; i < rec::kInventorySlots && rec::Inventory(book.record, i); ++i)
      out.push_back(rec::Inventory(book.record, i));
    return out;
  }

  CTempDir dir;
  CDatabase db;
  CWorldData world;
  std::unique_ptr<CLedger> ledger;
  SBook book;
};

TEST_F(GrantTest, ReportsAreTakenAfterAGrantAndRefusedWithoutOne) {
  struct SReport {
    uint8_t code;
    uint32_t value;
    bool taken;
  };
  struct SCase {
    const char* what;
    std::function<void(SBook&)> grant;
    std::vector<SReport> reports;  // in the order the client sends them
  };
  // A fresh figure (attributes at the class's base sum, Remain 0) needs 30, 30, 31, 32 ...
  // experience for its Remain points: 100 buys three and leaves 9.
  const SCase cases[] = {
      {"experience with the Remain points on the way",
       [](SBook& b) { CLedger::GrantExperience(b, 100); },
       {{11, 1, true}, {11, 2, true}, {11, 3, true}, {19, 9, true}}},
      {"experience reported as its last value only",
       [](SBook& b) { CLedger::GrantExperience(b, 100); },
       {{19, 9, true}, {11, 3, true}}},
      {"experience of another amount",
       [](SBook& b) { CLedger::GrantExperience(b, 100); },
       {{19, 10, false}, {11, 4, false}, {19, 9, true}}},
      {"a Remain point reported again after the last",
       [](SBook& b) { CLedger::GrantExperience(b, 100); },
       {{11, 2, true}, {11, 3, true}, {11, 1, false}}},
      {"two rewards before the reports",
       [](SBook& b) {
         CLedger::GrantExperience(b, 20);
         CLedger::GrantExperience(b, 20);
       },
       {{19, 20, true}, {11, 1, true}, {19, 10, true}}},
      {"money", [](SBook& b) { CLedger::GrantMoney(b, 250); }, {{28, 251, false}, {28, 250, true}}},
      {"money given, then more taken than the player holds",
       [](SBook& b) {
         CLedger::GrantMoney(b, 500);
         CLedger::GrantMoney(b, -800);
         CLedger::GrantMoney(b, 40);
       },
       {{28, 500, true}, {28, 40, true}, {28, 500, false}}},
      {"a Death Match won at equal ratings",
       [](SBook& b) { CLedger::DeathMatchWon(b, 1000); },
       {{29, 1030, true}, {30, 1, true}, {30, 2, false}}},
      {"a Death Match lost at equal ratings",
       [](SBook& b) { CLedger::DeathMatchLost(b, 1000); },
       {{29, 970, true}, {33, 1, true}}},
      {"an escape", [](SBook& b) { CLedger::Escaped(b); }, {{34, 2, false}, {34, 1, true}}},
      {"the curse's class after 100 attacks on monsters",
       [](SBook& b) {
         for (int i = 0; i < 100; ++i) CLedger::NoteAttack(b, true, 101);
       },
       {{3, 102, false}, {3, 101, true}}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool granted : {true, false}) {
      SCOPED_TRACE(granted ? "granted" : "without the grant");
      CLedger::Open(book, true, world.templates[0].record);
      CLedger::StageEntered(book);
      if (granted) c.grant(book);
      const Record before = book.record;
      for (const SReport& r : c.reports) {
        SVerdict v = Scalar(r.code, r.value);
        bool taken = granted && r.taken;
        EXPECT_EQ(v.kind, taken ? SVerdict::kTaken : SVerdict::kRefused)
            << "field " << int(r.code) << " = " << r.value;
        // A refusal tells the client the server's value (the class travels in the record).
        EXPECT_EQ(v.answerCode, taken ? -1 : r.code == 3 ? 50 : r.code);
      }
      EXPECT_TRUE(book.record == before) << "reports never change what the server holds";
    }
  }
}

TEST_F(GrantTest, TheServersHpStandsUntilTheClientReportsIt) {
  // The client's own HP is taken while the server has set none.
  EXPECT_EQ(Scalar(9, 150).kind, SVerdict::kTaken);
  EXPECT_EQ(Stored(rec::kHp), 150u);
  CLedger::GrantHp(book, 90);
  CLedger::GrantHp(book, 20);  // only the last is reported
  SVerdict v = Scalar(9, 90);
  EXPECT_EQ(v.kind, SVerdict::kRefused);
  EXPECT_EQ(v.answerCode, 9);
  EXPECT_EQ(Stored(rec::kHp), 20u);
  EXPECT_EQ(Scalar(9, 20).kind, SVerdict::kTaken);
  // Afterwards regeneration is the client's again.
  EXPECT_EQ(Scalar(9, 40).kind, SVerdict::kTaken);
  EXPECT_EQ(Stored(rec::kHp), 40u);
}

TEST_F(GrantTest, ItemsAreGrantedWhileTheCarryingRulesAllow) {
  // The anvil is too heavy and id 150 has no record; the client leaves both out.
  auto taken = ledger->GrantItems(book, {kAxe, kAnvil, 150, kSword});
  EXPECT_EQ(taken, (std::vector<uint16_t>{kAxe, kSword}));
  std::vector<uint16_t> claimed = {96, kSword, kQuestItem, kGiveOnly, 60, kAxe, kSword, kAnvil};
  SVerdict v = Items53({31}, claimed);
  EXPECT_EQ(v.kind, SVerdict::kRefused) << "the anvil was not given";
  EXPECT_EQ(v.answerCode, 50);
  claimed.pop_back();
  EXPECT_EQ(Items53({31}, claimed).kind, SVerdict::kTaken);
  EXPECT_EQ(Carried(), claimed);
  // Grants end at the client's limit of 80 carried items.
  Record full = book.record;
  for (int i = 0; i < 80; ++i) rec::SetInventory(full, i, 96);  // weighing nothing
  CLedger::Open(book, true, full);
  EXPECT_TRUE(ledger->GrantItems(book, {kQuestItem}).empty());
}

TEST_F(GrantTest, ADeathTakesTheLostItemsInTheClientsOrder) {
  // Worn: an axe; carried: a sword, quest item, ring, 60, an axe; the sword is lost on
  // death as well.
  world.items[kSword].transfer = 1;
  Record r = world.templates[0].record;
  rec::SetInventory(r, 5, kAxe);
  rec::SetEquipment(r, 1, kAxe);
  CLedger::Open(book, true, r);
  auto listed = ledger->Died(book, SDeath{});
  // Worn ones first, then the carried ones from the last slot.
  EXPECT_EQ(listed, (std::vector<uint16_t>{kAxe, kAxe, kSword}));
  // The client: the worn axe's id empties slot 5 (the last moves into it: itself), the
  // second axe finds none, the sword's slot 1 takes 60 from slot 4; HP, inventory and
  // equipment follow.
  EXPECT_EQ(Items53({52, 5, 0, 5, 0}).kind, SVerdict::kTaken);
  EXPECT_EQ(Items53({52, 1, 60, 4, 0}).kind, SVerdict::kTaken);
  EXPECT_EQ(Scalar(9, 20).kind, SVerdict::kTaken);
  const std::vector<uint16_t> left = {96, 60, kQuestItem, kGiveOnly};
  EXPECT_EQ(Items53({31}, left).kind, SVerdict::kTaken);
  EXPECT_EQ(Items53({32}).kind, SVerdict::kTaken);
  EXPECT_EQ(Carried(), left);
  EXPECT_EQ(rec::Equipment(book.record, 1), 0);
  EXPECT_TRUE(book.echoes.empty());
}

TEST_F(GrantTest, WhatADeathCosts) {
  struct SCase {
    const char* what;
    SDeath death;
    uint32_t level;
    uint16_t charm;  // worn in slot 5
    size_t itemsLost;
    uint32_t experience;  // of 1000
  };
  const SCase cases[] = {
      {"a monster at level 11, roll 1", {true, false, 1}, 11, 0, 1, 500},
      {"a monster at level 11, roll 0", {true, false, 0}, 11, 0, 1, 250},
      {"a monster at level 11, roll 3", {true, false, 3}, 11, 0, 1, 1000},
      {"a monster at level 10", {true, false, 0}, 10, 0, 1, 1000},
      {"a player at level 11", {false, false, 0}, 11, 0, 1, 1000},
      {"the experience charm", {true, false, 2}, 11, kKeepExperience, 1, 1000},
      {"the item charm", {true, false, 2}, 11, kKeepItems, 0, 750},
      {"a Death Match", {false, true, 0}, 11, 0, 0, 1000},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    Record r = world.templates[0].record;
    rec::SetU32(r, rec::kLevel, c.level);
    rec::SetU32(r, rec::kExperience, 1000);
    rec::SetInventory(r, 5, kAxe);
    rec::SetEquipment(r, 5, c.charm);
    CLedger::Open(book, true, r);
    EXPECT_EQ(ledger->Died(book, c.death).size(), c.itemsLost);
    EXPECT_EQ(Stored(rec::kExperience), c.experience);
    EXPECT_EQ(Stored(rec::kHp), 20u);
    EXPECT_EQ(rec::Inventory(book.record, 5), c.itemsLost ? 0 : kAxe);
    if (c.experience != 1000) {
      SVerdict v = Scalar(19, 1000);
      EXPECT_EQ(v.kind, SVerdict::kRefused) << "the client's own roll";
      EXPECT_EQ(v.answerCode, 19);
      EXPECT_EQ(Scalar(19, c.experience).kind, SVerdict::kTaken);
    }
  }
  // The loss of a large experience does not overflow.
  Record r = world.templates[0].record;
  rec::SetU32(r, rec::kLevel, 50);
  rec::SetU32(r, rec::kExperience, 0x7FFFFFFF);
  CLedger::Open(book, true, r);
  ledger->Died(book, SDeath{true, false, 2});
  EXPECT_EQ(Stored(rec::kExperience), 0x5FFFFFFFu);
}

TEST_F(GrantTest, TheClassChangesOnlyByTheCurse) {
  // A report of a monster's class is refused until the server counted the attacks.
  EXPECT_EQ(Scalar(3, 101).answerCode, 50);
  for (int i = 0; i < 99; ++i) EXPECT_FALSE(CLedger::NoteAttack(book, true, 101));
  EXPECT_FALSE(CLedger::NoteAttack(book, false, 0)) << "an attack on a player breaks the row";
  for (int i = 0; i < 99; ++i) EXPECT_FALSE(CLedger::NoteAttack(book, true, 101));
  EXPECT_EQ(Scalar(3, 101).kind, SVerdict::kRefused);
  EXPECT_TRUE(CLedger::NoteAttack(book, true, 305)) << "the 100th: the last monster's class";
  EXPECT_EQ(Stored(rec::kClass), 305u);
  EXPECT_EQ(Scalar(3, 305).kind, SVerdict::kTaken);

  // Cursed: 100 attacks on players in a row give the template's class back.
  for (int i = 0; i < 99; ++i) EXPECT_FALSE(CLedger::NoteAttack(book, false, 0));
  EXPECT_FALSE(CLedger::NoteAttack(book, true, 305));
  for (int i = 0; i < 99; ++i) EXPECT_FALSE(CLedger::NoteAttack(book, false, 0));
  EXPECT_TRUE(CLedger::NoteAttack(book, false, 0));
  EXPECT_EQ(Stored(rec::kClass), 0u);
  EXPECT_EQ(Scalar(3, 0).kind, SVerdict::kTaken);
  EXPECT_EQ(Scalar(3, 305).kind, SVerdict::kRefused) << "the old class is not expected any more";

  // An uncursed player's attacks on players change nothing.
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(CLedger::NoteAttack(book, false, 0));
  EXPECT_EQ(Stored(rec::kClass), 0u);
}

TEST_F(GrantTest, ANewCharacterIsTheTemplatesBlockWithTheReportedLook) {
  struct SCase {
    int number;
    bool op;
    int made;      // the template the record is made from
    bool refused;  // the client hears the whole record
  };
  const SCase cases[] = {{0, false, 0, false}, {3, false, 3, false}, {5, false, 5, false},
                         {6, false, 0, true},  {6, true, 6, false},  {kMonsterKind, false, 0, true}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.number);
    SBook b;
    CLedger::Open(b, false, Record{});
    const STemplate* t = world.FindTemplate(c.number);
    ASSERT_NE(t, nullptr);
    cs::StoreRecordField m;
    m.code = 50;
    m.record.assign(t->record.begin(), t->record.end());
    m.record[rec::kLook] = 42;
    SVerdict v = ledger->Report(b, m, "hero", c.op);
    EXPECT_EQ(v.answerCode, c.refused ? 50 : -1);
    Record want = world.FindTemplate(c.made)->record;
    std::memset(&want[rec::kName], 0, 12);
    std::memcpy(&want[rec::kName], "hero", 4);
    want[rec::kLook] = 42;
    EXPECT_TRUE(b.record == want);
    EXPECT_TRUE(v.store);
    // Once the stage is entered, the whole record is refused.
    CLedger::StageEntered(b);
    m.record[rec::kLook] = 7;
    v = ledger->Report(b, m, "hero", c.op);
    EXPECT_EQ(v.kind, SVerdict::kRefused);
    EXPECT_EQ(b.record[rec::kLook], 42);
  }
}

TEST_F(GrantTest, ADistributionOnlyMovesRemain) {
  CLedger::GrantExperience(book, 100);  // three points
  ASSERT_EQ(Stored(rec::kRemain), 3u);
  auto dist = [&](std::array<uint32_t, 7> a) {
    cs::StoreRecordField m;
    m.code = 55;
    std::copy(a.begin(), a.end(), m.attributes);
    return ledger->Report(book, m, "hero", false);
  };
  // Strength, Dexterity, Sinew, Brave, Wisdom, Remain, level; the base is 17 13 5 5 5.
  struct {
    const char* what;
    std::array<uint32_t, 7> values;
  } refused[] = {
      {"more points than Remain", {21, 13, 5, 5, 5, 0, 1}},
      {"a point taken from an attribute", {19, 12, 5, 5, 5, 2, 1}},
      {"Remain raised", {17, 13, 5, 5, 5, 4, 1}},
      {"a level of its own", {19, 14, 5, 5, 5, 0, 2}},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    SVerdict v = dist(r.values);
    EXPECT_EQ(v.kind, SVerdict::kRefused);
    EXPECT_EQ(v.answerCode, 50);
    EXPECT_EQ(Stored(rec::kRemain), 3u);
  }
  EXPECT_EQ(dist({19, 14, 5, 5, 5, 0, 1}).kind, SVerdict::kTaken);
  EXPECT_EQ(Stored(rec::kStrength), 19u);
  EXPECT_EQ(Stored(rec::kDexterity), 14u);
  EXPECT_EQ(Stored(rec::kRemain), 0u);
  // Two more points (32 and 34 of the 89 held) make level 2.
  CLedger::GrantExperience(book, 80);
  ASSERT_EQ(Stored(rec::kRemain), 2u);
  EXPECT_EQ(dist({19, 14, 7, 5, 5, 0, 2}).kind, SVerdict::kTaken);
  EXPECT_EQ(Stored(rec::kLevel), 2u);
}

}  // namespace
}  // namespace kv::server::test
