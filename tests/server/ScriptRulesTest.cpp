// What the server takes from the pack's scripts: the items a giveitem can name, which the
// ledger then admits into a client's report, and the battle reward script of a death.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "ServerTestUtil.h"
#include "common/ResFile.h"
#include "server/game/Ledger.h"
#include "server/game/ScriptFacts.h"
#include "tools/script/ScriptCompiler.h"

namespace kv::server::test {
namespace {

using namespace proto;

SScriptTree Compile(const std::string& src) {
  SScriptTree t;
  std::string error;
  EXPECT_TRUE(ScriptCompile(src, "t.kvs", &t, &error)) << error << "\n" << src;
  return t;
}

TEST(ScriptGifts, OnlyConstantFirstArgumentsOfGiveitemCount) {
  struct {
    const char* what;
    const char* body;
    std::set<uint16_t> gifts;
    int computed;
  } cases[] = {
      {"a constant", "call giveitem(75);", {75}, 0},
      {"in parentheses", "call giveitem((83));", {83}, 0},
      {"inside if, else and while",
       "if (random < 5) call giveitem(3); else { while (level > 99) call giveitem(4); }", {3, 4}, 0},
      {"the same item twice", "call giveitem(1); call giveitem(1);", {1}, 0},
      {"a variable", "int x; x = 7; call giveitem(x);", {}, 1},
      {"a sum", "call giveitem(70 + 5);", {}, 1},
      {"a negative number", "call giveitem(-5);", {}, 1},
      {"item 0 gives nothing", "call giveitem(0);", {}, 1},
      {"other builtins with numbers", "call takeitem(9); call hasitem(10); call command(70);", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SScriptTree t = Compile(std::string("proc main() { ") + c.body + " } ;");
    std::set<uint16_t> gifts;
    EXPECT_EQ(CollectScriptGifts(t, &gifts), c.computed);
    EXPECT_EQ(gifts, c.gifts);
  }
}

TEST(ScriptGifts, AUserProcedureNamedLikeABuiltinIsNotAGift) {
  // User procedures are numbered from 10001, so a call of one never reads as builtin 20.
  SScriptTree t = Compile("proc give(n) { call nop(n); } proc main() { call give(44); } ;");
  std::set<uint16_t> gifts;
  EXPECT_EQ(CollectScriptGifts(t, &gifts), 0);
  EXPECT_TRUE(gifts.empty());
}

STemplate Template(int number, uint32_t cls, uint8_t figure) {
  STemplate t;
  t.number = number;
  rec::SetU32(t.record, rec::kClass, cls);
  t.record[rec::kFigureType] = figure;
  return t;
}

TEST(BattleRewardScript, MonstersWithAScriptOfTheirKindOnly) {
  CWorldData w;
  w.scripts.names = {"101", "113", "AutoExec"};
  const STemplate remora = Template(101, 101, 3), remora4 = Template(104, 104, 3);
  const STemplate marcokias = Template(1302, 1302, 3), satiros = Template(201, 201, 3);
  const STemplate player = Template(0, 0, 0), merchant = Template(9001, 9001, 1);
  const STemplate odd = Template(7, 0xFFFFFFFF, 3);
  EXPECT_EQ(BattleRewardScript(w, &remora), 101);
  EXPECT_EQ(BattleRewardScript(w, &remora4), 101);
  EXPECT_EQ(BattleRewardScript(w, &marcokias), 113);
  EXPECT_EQ(BattleRewardScript(w, &satiros), 0) << "no script 102 in the pack";
  EXPECT_EQ(BattleRewardScript(w, &player), 0);
  EXPECT_EQ(BattleRewardScript(w, &merchant), 0);
  EXPECT_EQ(BattleRewardScript(w, &odd), 0);
  EXPECT_EQ(BattleRewardScript(w, nullptr), 0);
}

TEST(ScriptFacts, TheGeneratedPackIsReadWithTheWorld) {
  if (!std::filesystem::exists(KV_PACK_PATH)) GTEST_SKIP() << "no generated pack";
  CWorldData w;
  std::string error;
  ASSERT_EQ(LoadWorldData(KV_PACK_PATH, w, &error), 0) << error;
  for (const char* name : {"AutoExec", "AutoExec0100", "WepMerc", "Banker", "101", "116"})
    EXPECT_TRUE(w.scripts.Has(name)) << name;
  // The new character's kit, the banker's scroll, the crackpot's charm, a rare drop.
  for (uint16_t item : {1, 3, 75, 87, 83}) EXPECT_EQ(w.scripts.gifts.count(item), 1u) << item;
  // What no script gives, such as the best weapon.
  EXPECT_EQ(w.scripts.gifts.count(23), 0u);
  const STemplate* remora = nullptr;
  for (const STemplate& t : w.templates)
    if (t.IsMonster() && rec::U32(t.record, rec::kClass) / 100 == 1) remora = &t;
  ASSERT_NE(remora, nullptr);
  EXPECT_EQ(BattleRewardScript(w, remora), 101);
}

// The ledger alone, on books it is handed.
class ScriptLedger : public ::testing::Test {
 protected:
  void SetUp() override {
    world = TestWorld();
    world.scripts.gifts = {kQuestItem};
    record = world.templates[0].record;
    for (int i = 0; i < rec::kInventorySlots; ++i) rec::SetInventory(record, i, 0);
    rec::SetInventory(record, 0, kSword);
    CLedger::Open(book, true, record);
  }
  static cs::StoreRecordField Slot(uint8_t slot, uint16_t item) {
    cs::StoreRecordField m;
    m.code = 51;
    m.slot = slot;
    m.item = item;
    return m;
  }
  CDatabase db;
  CWorldData world;
  Record record{};
  SBook book;
};

TEST_F(ScriptLedger, ANewItemIsTakenOnlyWhenAScriptGivesIt) {
  struct {
    const char* what;
    cs::StoreRecordField m;
    SVerdict::EKind kind;
    uint16_t slot1;  // what the stored record holds in slot 1 afterwards
  } cases[] = {
      {"an item a script gives, in an empty slot", Slot(1, kQuestItem), SVerdict::kTaken, kQuestItem},
      {"an item no script gives", Slot(1, kDropOnly), SVerdict::kRefused, 0},
      {"a script's item over an owned one", Slot(0, kQuestItem), SVerdict::kRefused, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CLedger ledger(db, world);
    CLedger::Open(book, true, record);
    SVerdict v = ledger.Report(book, c.m, "hero", false);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.store, c.kind == SVerdict::kTaken);
    EXPECT_EQ(rec::Inventory(book.record, 1), c.slot1);
    EXPECT_EQ(rec::Inventory(book.record, 0), kSword) << "the owned item stays";
  }
}

TEST_F(ScriptLedger, AGiftKeepsThePendingEchoesInOrder) {
  // A pick-up the client has not reported yet, then the script's gift in the next slot:
  // the gift's report must not be mistaken for the pick-up's echo or swallow it.
  CLedger ledger(db, world);
  CLedger::PickedUp(book, kAxe);
  SVerdict v = ledger.Report(book, Slot(1, kQuestItem), "hero", false);
  ASSERT_EQ(v.kind, SVerdict::kTaken);
  EXPECT_TRUE(CLedger::Owns(book, kAxe));
  EXPECT_TRUE(CLedger::Owns(book, kQuestItem));
  v = ledger.Report(book, Slot(2, kAxe), "hero", false);
  EXPECT_EQ(v.kind, SVerdict::kTaken) << "the pick-up's echo still balances";
  EXPECT_TRUE(book.echoes.empty());
}

TEST_F(ScriptLedger, TheStoryValueLeavesTheTimeStampAfterIt) {
  rec::SetU16(record, rec::kValue24 + 2, 0x1234);
  CLedger::Open(book, true, record);
  CLedger ledger(db, world);
  cs::StoreRecordField m;
  m.code = 24;
  m.number = 0xFFFFFFFEu;  // -2 widened
  SVerdict v = ledger.Report(book, m, "hero", false);
  EXPECT_TRUE(v.store);
  EXPECT_EQ(rec::U16(book.record, rec::kValue24), 0xFFFE);
  EXPECT_EQ(rec::U16(book.record, rec::kValue24 + 2), 0x1234);
}

TEST_F(ScriptLedger, AScriptsTakeitemIsALoneRemovalOfAnItemSomeScriptTakes) {
  // The banker's trade: two removals of the taken item, then the scroll given.
  world.scripts.takes = {kSword};
  rec::SetInventory(record, 1, kSword);
  auto remove = [](uint8_t slot) {
    cs::StoreRecordField m;
    m.code = 57;
    m.slot = slot;
    return m;
  };
  struct {
    const char* what;
    std::vector<cs::StoreRecordField> reports;
    bool closeAtEnd;  // the connection closes while the last report waits
    std::vector<uint16_t> slots;  // the stored record's first three slots afterwards
  } cases[] = {
      {"take, take, give", {remove(0), remove(0), Slot(0, kQuestItem)}, false, {kQuestItem, 0, 0}},
      {"a take as the last report", {remove(1)}, true, {kSword, 0, 0}},
      {"a take, then a move of another kind", {remove(1), remove(0)}, true, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CLedger ledger(db, world);
    CLedger::Open(book, true, record);
    for (const auto& m : c.reports) EXPECT_NE(ledger.Report(book, m, "hero", false).kind, SVerdict::kRefused);
    if (c.closeAtEnd) EXPECT_TRUE(ledger.AbandonHalf(book, "hero").store);
    EXPECT_FALSE(book.halfOpen);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rec::Inventory(book.record, i), c.slots[i]) << "slot " << i;
  }
  // A removal of an item no script takes is half of a move and stays refused alone.
  world.scripts.takes.clear();
  CLedger ledger(db, world);
  CLedger::Open(book, true, record);
  EXPECT_EQ(ledger.Report(book, remove(0), "hero", false).kind, SVerdict::kWaiting);
  SVerdict v = ledger.AbandonHalf(book, "hero");
  EXPECT_EQ(v.kind, SVerdict::kRefused);
  EXPECT_EQ(rec::Inventory(book.record, 0), kSword);
}

// Through the real server and its database.
TEST(ScriptLedgerServer, AScriptsGiftIsStoredAndAnythingElseIsAnswered) {
  CTempDir dir;
  SServerConfig cfg = TestConfig(dir.File("kv.db"));
  CWorldData world = TestWorld();
  world.scripts.gifts = {kQuestItem};
  auto srv = std::make_unique<CServerThread>(cfg, world);
  ASSERT_TRUE(srv->Ok());
  SPlayer p;
  ASSERT_TRUE(JoinGame(*srv, "giftee", 1, 175, 298, &p));
  // The new character of the test world holds five items (slots 0 to 4).
  auto send51 = [&](uint8_t slot, uint16_t item) {
    cs::StoreRecordField m;
    m.code = 51;
    m.slot = slot;
    m.item = item;
    p.c.Send(m);
  };
  send51(5, kQuestItem);
  send51(6, kDropOnly);
  // The age question marks the end of the answers.
  cs::AskRecordField q;
  q.id = p.id;
  q.code = 7;
  p.c.Send(q);
  std::vector<sc::RecordField> answers;
  sc::RecordField f;
  while (p.c.WaitFor(&f) && f.code != 7) answers.push_back(f);
  ASSERT_EQ(answers.size(), 1u) << "only the second report is answered";
  ASSERT_EQ(answers[0].code, 50);
  ASSERT_EQ(answers[0].record.size(), 436u);
  auto slot = [](const std::vector<uint8_t>& r, int i) { return uint16_t(r[220 + 2 * i] | r[221 + 2 * i] << 8); };
  EXPECT_EQ(slot(answers[0].record, 5), kQuestItem);
  EXPECT_EQ(slot(answers[0].record, 6), 0);
  // What the database kept, read after the server has stopped.
  p.c.Close();
  srv->Stop();
  CDatabase db;
  std::string error;
  ASSERT_EQ(db.Open(cfg.dbPath, false, &error), 0) << error;
  auto st = db.Prepare("SELECT record FROM characters");
  ASSERT_TRUE(st.Step());
  auto blob = st.Blob(0);
  ASSERT_EQ(blob.size(), 436u);
  std::vector<uint8_t> stored(blob.begin(), blob.end());
  EXPECT_EQ(slot(stored, 5), kQuestItem);
  EXPECT_EQ(slot(stored, 6), 0);
}

}  // namespace
}  // namespace kv::server::test
