// Battles in the object layer, fed as the server would feed them: the entry answer, the
// relays of the others, walks and logouts; what the player's client sends back is read
// from the commands it queued.
#include <gtest/gtest.h>

#include <cmath>

#include "client/world/Group.h"
#include "common/CalcData.h"
#include "tests/world/WorldFixture.h"

namespace kv::test {
namespace {

// 77 is an ordinary battle; 20001 is the id the Death Match cases use, and kMonster is the monster
// participant most tests place beside the player.
constexpr uint16_t kBattle = 77;
constexpr uint16_t kDeathMatch = 20001;
constexpr uint16_t kMonster = 1500;
// The battle's centre cell; the player enters three cells west of it.
constexpr int kCx = 100, kCy = 100;
// Items of the battle's own file follow the fixture's eight: 8, 9 and 10 are lost when
// their carrier dies, the rest are not.
constexpr uint16_t kLostA = 8, kLostB = 9, kLostC = 10;
// Appended after the eight fixture items, the loot records take ids 8 through 97, which include
// the 88 and 93 that DeathKeepsWhatItsItemsProtect equips.
constexpr int kLootItems = 90;

std::vector<uint8_t> LootFile() {
  SObrDesc d;
  d.kind = CObrFile::kItem;
  for (int i = 0; i < kLootItems; ++i) {
    SItemRecord r;
    // Each name carries its item id, e.g. record 0 is "loot8".
    r.name = "loot" + std::to_string(i + 8);
    r.nameEn = r.name;
    r.weight = 1;
    r.slot = 0;
    // Transfer 1 for the first three records only, so items 8, 9 and 10 differ from the rest.
    r.transfer = i < 3 ? 1 : 0;
    r.spriteSet = "itemset";
    std::vector<uint8_t> rec(kItemRecordSize);
    EncodeItemRecord(r, rec.data());
    d.records.push_back(rec);
  }
  SAnimSetDesc s;
  s.name = "itemset";
  s.frames.push_back(Picture(16, 12, 40));
  d.animSets.push_back(s);
  return WriteObr(d);
}

// Speed 12 and rating 1000 are fixed; side is an id, with the player's side equal to kMyId and the
// monsters given side 0.
proto::CParticipantEntry Entry(uint16_t id, int x, int y, int kind, uint16_t side, int level = 1) {
  proto::CParticipantEntry e;
  e.id = id;
  e.x = uint16_t(x);
  e.y = uint16_t(y);
  e.kind = uint16_t(kind);
  e.speed = 12;
  e.side = side;
  e.level = uint16_t(level);
  e.rating = 1000;
  return e;
}

// A command 53 as the client builds it for a record code with one value.
struct SField {
  int code;
  std::vector<uint8_t> bytes;
};

class Battle : public WorldTest {
 protected:
  CMySocket sock;

  // Loot is loaded after the base SetUp so its records follow the item file's. The socket is
  // installed so Feed's bytes reach DispatchServerCommand.
  void SetUp() override {
    WorldTest::SetUp();
    Load(LootFile(), "loot");
    world->InstallCommandOwners();
    LoginAnswers().myId = kMyId;
    Group().Reset(kMyId);
    Game().gameSocket = &sock;
  }
  void TearDown() override {
    // The socket pointer is cleared before the base teardown, since `sock` is a member that dies
    // with the fixture.
    Game().gameSocket = nullptr;
    ResetServerCommandOwners();
    WorldTest::TearDown();
  }

  template <class T>
  void Feed(const T& m) {
    std::vector<uint8_t> b = proto::EncodeToBytes(m);
    ASSERT_FALSE(b.empty());
    sock.AppendReceived(b.data(), b.size());
    DispatchServerCommand();
  }

  // The centre defaults to (kCx, kCy), the square the placement checks use.
  void Answer(uint16_t battle, const std::vector<proto::CParticipantEntry>& list, int cx = kCx, int cy = kCy) {
    proto::sc::BattleEntry m;
    m.battle = battle;
    m.centreX = uint16_t(cx);
    m.centreY = uint16_t(cy);
    m.participants = list;
    Feed(m);
  }

  // The player at the battle's centre area with a monster beside; the transition done.
  CCharacterObj* Fight(uint16_t battle = kBattle, std::vector<proto::CParticipantEntry> others = {}) {
    Enter(kCx - 3, kCy, 5, 1);
    // The player's own entry has coordinates 0xFFFF, leaving the client to choose its cell. Thirty
    // frames let the transition finish, and `sent` is cleared so tests see only their own
    // commands.
    std::vector<proto::CParticipantEntry> list = {Entry(kMyId, 0xFFFF, 0xFFFF, 0, kMyId)};
    list.insert(list.end(), others.begin(), others.end());
    Answer(battle, list);
    Frame(30);
    CCharacterObj* me = world->Player();
    EXPECT_TRUE(world->InBattle());
    EXPECT_FALSE(world->TransitionRunning());
    sent.Clear();
    return me;
  }

  proto::sc::Relay Relay(int kind) {
    // Stamped with the current battle id, since relays for another battle are ignored.
    proto::sc::Relay r;
    r.battleId = world->BattleId();
    r.kind = uint8_t(kind);
    return r;
  }

  // The relays of a kind the client sent, decoded.
  std::vector<proto::cs::Relay> SentRelays(int kind) {
    std::vector<proto::cs::Relay> out;
    for (const auto& c : sent.commands) {
      // Command 30 carries a relay; its payload after the code byte is decoded, and commands that
      // fail to decode are skipped.
      if (c[0] != 30) continue;
      CByteReader r(c.data() + 1, c.size() - 1);
      proto::cs::Relay m;
      if (proto::Decode(r, m) && m.kind == kind) out.push_back(m);
    }
    return out;
  }
  // The record codes of the commands 53 sent, in order.
  std::vector<int> FieldCodes() {
    std::vector<int> v;
    for (const auto& c : sent.commands)
      if (c[0] == 53) v.push_back(c[1]);
    return v;
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> v;
    // Walks the queue from index 0 until Message returns null, newest first as LastMessage reads
    // index 0.
    for (int i = 0; const CMessageQueue::Entry* e = world->Messages().Message(i); ++i) v.push_back(Cp949ToUtf8(e->text));
    return v;
  }
  bool Shown(int id) {
    std::string text = LoadGameString(id);
    for (const std::string& m : Messages())
      if (m == text) return true;
    return false;
  }
  bool ShownFormatted(int id, int value) {
    char buf[256];
    // The game string is used as a printf format with one int argument; results longer than 255
    // characters are truncated.
    std::snprintf(buf, sizeof buf, LoadGameString(id), value);
    for (const std::string& m : Messages())
      if (m == buf) return true;
    return false;
  }
  void ClearMessages() {
    // Replacing the queue drops every earlier message, so Shown sees only later ones.
    world->Messages() = CMessageQueue(nullptr);
  }
  // Returns the number of frames run; `limit` comes back both when the predicate never held and
  // when it first held at the limit.
  int FramesUntil(const std::function<bool()>& pred, int limit = 400) {
    int n = 0;
    while (!pred() && n < limit) {
      Frame();
      ++n;
    }
    return n;
  }
};

// Battle 0 is a refusal and centreX carries its reason: reason 1 shows message 75 and reason 2
// shows message 76, with no battle, no transition and nothing sent.
TEST_F(Battle, RefusalsShowTheirReasonAndChangeNothing) {
  Enter(50, 50, 5, 1);
  struct {
    int reason, message;
  } cases[] = {{1, 75}, {2, 76}};
  for (const auto& c : cases) {
    sent.Clear();
    proto::sc::BattleEntry m;
    m.battle = 0;
    m.centreX = uint16_t(c.reason);
    Feed(m);
    EXPECT_TRUE(Shown(c.message)) << c.reason;
    EXPECT_FALSE(world->InBattle());
    EXPECT_FALSE(world->TransitionRunning());
    EXPECT_TRUE(sent.commands.empty());
  }
}

TEST_F(Battle, ThePlayerIsPlacedOnAFreeCellInsideTheSquare) {
  struct Case {
    const char* what;
    bool wallCentre;  // the centre's eight neighbours blocked: the walk cannot leave it
    int listed;       // participants listed around the centre besides the monster on it
  } cases[] = {{"open ground", false, 0}, {"the centre walled in", true, 0}, {"a crowded list", false, 30}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case rebuilds the world, and TearDown closes it at the end of the loop; the fixture's
    // own SetUp and TearDown still run once around the whole test.
    SetUp();
    if (k.wallCentre)
      for (int d = 0; d < 8; ++d) Block(kCx + kDirDX[d], kCy + kDirDY[d]);
    std::vector<proto::CParticipantEntry> list = {Entry(kMonster, kCx, kCy, 101, 0)};
    for (int i = 0; i < k.listed; ++i)
      list.push_back(Entry(uint16_t(kMonster + 1 + i), kCx - 3 + i % 7, kCy + 2 + i / 7, 101, 0));
    // The player starts 40 cells west, outside the square, so placement must move it.
    Enter(kCx - 40, kCy, 5, 1);
    sent.Clear();
    Answer(kBattle, list);
    CCharacterObj* me = world->Player();
    ASSERT_NE(me, nullptr);
    EXPECT_TRUE(world->InBattle());
    EXPECT_TRUE(world->TransitionRunning());
    // The square spans kCx - 15 to kCx + 14, thirty cells on a side.
    EXPECT_GE(me->X(), kCx - 15);
    EXPECT_LE(me->X(), kCx + 14);
    EXPECT_GE(me->Y(), kCy - 15);
    EXPECT_LE(me->Y(), kCy + 14);
    EXPECT_EQ(world->Occupant(me->X(), me->Y()), 1) << "the player's own cell";
    for (const auto& e : list) EXPECT_FALSE(me->X() == e.x && me->Y() == e.y) << "on " << e.id;
    // With the ring around the centre walled, the nearest free cells are at Chebyshev distance 2.
    if (k.wallCentre) EXPECT_EQ(std::max(std::abs(me->X() - kCx), std::abs(me->Y() - kCy)), 2);
    // Up to 24 entries are kept; those beyond are dropped.
    EXPECT_EQ(world->ParticipantCount(), std::min(24, int(list.size())));
    // One character for the player plus each kept participant.
    EXPECT_EQ(world->CharacterCount(), 1 + world->ParticipantCount());
    // Leaving the stage, then the own entry and values, in that order.
    ASSERT_GE(sent.commands.size(), 3u);
    // Command 5 comes first, then relay kind 1 with the own entry and relay kind 7 with HP and
    // Sinew.
    EXPECT_EQ(sent.commands[0][0], 5);
    std::vector<proto::cs::Relay> entry = SentRelays(1), stats = SentRelays(7);
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry[0].battleId, kBattle);
    EXPECT_EQ(entry[0].participant.id, kMyId);
    EXPECT_EQ(entry[0].participant.x, me->X());
    EXPECT_EQ(entry[0].participant.y, me->Y());
    EXPECT_EQ(entry[0].participant.side, kMyId);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].hp, me->Record().HP());
    EXPECT_EQ(stats[0].sinew, me->Record().Sinew());
    // Entering a battle switches the background's light on.
    EXPECT_TRUE(bg->LightOn());
    // The wipe ends without another stage entry.
    Frame(30);
    EXPECT_FALSE(world->TransitionRunning());
    TearDown();
  }
}

TEST_F(Battle, TheGaugeFillsThenDrainsThroughTheTurn) {
  // Dexterity 20 and Brave 20 on figure type 0: fill 7, drain 8 per frame.
  Enter(kCx - 3, kCy, 5, 1);
  world->PlayerRecord().Set32(recoff::kDexterity, 20);
  world->PlayerRecord().Set32(recoff::kBrave, 20);
  Answer(kBattle, {Entry(kMonster, kCx, kCy, 101, 0)});
  CCharacterObj* me = world->Player();
  ASSERT_NE(me, nullptr);
  // Stance bits 4, 8 and 16 are set beside bit 1 so the test can see them cleared when the turn
  // begins.
  me->status = 1 | 4 | 8 | 16;
  // 7 x 257 = 1799 is still below 1800, so the turn begins on frame 258, with the gauge clamped to
  // 1800.
  int frames = FramesUntil([&] { return me->turnActive; });
  EXPECT_EQ(frames, 258);  // 7 x 258 passes 1800 first
  EXPECT_EQ(me->Record().Get32(recoff::kTurnGauge), 1800);
  EXPECT_EQ(me->status, 1u) << "the stances end as the turn begins";
  // The bar: 3 rows of index 3 from (10, 417), gauge x 116 / 1800 wide.
  Frame(24);
  std::fill(frame.begin(), frame.end(), 0);
  Frame();
  int g = me->Record().Get32(recoff::kTurnGauge);
  EXPECT_EQ(g, 1800 - 8 * 25);
  int w = 0;
  while (frame[417 * 800 + 10 + w] == 3) ++w;
  EXPECT_EQ(w, g * 116 / 1800);
  // The bar is three rows tall, 417 to 419; row 420 stays clear.
  EXPECT_EQ(frame[419 * 800 + 10 + w - 1], 3);
  EXPECT_NE(frame[420 * 800 + 10], 3);
  // 1800 / 8 frames down to 0; one more ends the turn.
  frames = FramesUntil([&] { return !me->turnActive; });
  EXPECT_EQ(frames, 200 + 1);
  EXPECT_EQ(me->Record().Get32(recoff::kTurnGauge), 0);
}

TEST_F(Battle, ClicksNeedTheTurnAndAChosenCommandItsReach) {
  CCharacterObj* me = Fight();
  // Outside the turn every click is refused.
  SPixel p = ScreenOf(me->X() + 2, me->Y());
  // Message 23 is the refusal outside the turn; the player does not move.
  Click(p.x, p.y);
  Frame();
  EXPECT_TRUE(Shown(23));
  EXPECT_EQ(me->Action(), kActIdle);
  // The turn is forced on with a full gauge, and command 1 is chosen so clicks are measured
  // against its reach.
  me->turnActive = true;
  me->Record().Set32(recoff::kTurnGauge, 1800);
  world->ChooseBattleCommand(1);
  struct {
    int dx, dy;
    bool inReach;
  } cases[] = {{8, 0, false}, {7, 0, true}, {0, -8, false}, {6, 6, false}, {5, 5, true}, {-7, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    ClearMessages();
    // Eight frames of 33 ms make 264 ms, past the 250 ms between clicks.
    Frame(8);  // past the 250 ms between clicks
    // Set again each case in case the previous click ended the turn.
    me->turnActive = true;
    SPixel q = ScreenOf(me->X() + c.dx, me->Y() + c.dy);
    Click(q.x, q.y);
    Frame();
    EXPECT_EQ(Shown(24), !c.inReach);
    EXPECT_EQ(me->Action(), kActIdle) << "a command does not walk";
  }
  // The right button takes the command back; a click then walks, reporting with 32.
  InputMouse(kMouseRDown, 10, 10);
  // Without a chosen command the click walks; command 32 reports the steps and command 10 is never
  // sent.
  Frame(8);
  EXPECT_EQ(world->BattleCommand(), 0);
  me->turnActive = true;
  sent.Clear();
  SPixel q = ScreenOf(me->X() + 2, me->Y() + 2);
  Click(q.x, q.y);
  WalkUntilIdle(me, 200);
  EXPECT_GE(sent.Count(32), 1);
  EXPECT_EQ(sent.Count(10), 0);
  const auto* w = sent.Last(32);
  ASSERT_NE(w, nullptr);
  // Command 32 layout: id at bytes 1-2, x at 3-4 and y at 5-6, little-endian.
  EXPECT_EQ(U16At(*w, 1), kMyId);
  EXPECT_EQ(U16At(*w, 3), me->X());
  EXPECT_EQ(U16At(*w, 5), me->Y());
}

TEST_F(Battle, ThePlayersMeleeIsAnnouncedAndStrikesTheMonster) {
  CCharacterObj* me = Fight(kBattle, {Entry(kMonster, kCx - 2, kCy, 101, 0)});
  CCharacterObj* m = world->FindCharacter(kMonster);
  ASSERT_NE(m, nullptr);
  // HP far above any blow, so the monster survives and only the first swing is seen.
  m->Record().Set32(recoff::kHp, 100000);
  me->turnActive = true;
  me->Approach(kMonster, true);
  int hp = m->Record().HP();
  FramesUntil([&] { return m->Record().HP() != hp || sent.Count(31) > 0; }, 200);
  // Relay kind 4 announces the attack with the attacker's Strength and Dexterity.
  std::vector<proto::cs::Relay> start = SentRelays(4);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].attacker, kMyId);
  EXPECT_EQ(start[0].target, kMonster);
  EXPECT_EQ(start[0].strength, me->Record().Strength());
  EXPECT_EQ(start[0].dexterity, me->Record().Dexterity());
  EXPECT_EQ(sent.Count(20), 0) << "no field attack in a battle";
  // Either the blow missed (31 with 0) or the HP fell by at least 1.
  if (sent.Count(31)) {
    const auto* c = sent.Last(31);
    // Command 31 names the target at bytes 3-4 and the damage at 5-6; 0 there means a miss.
    EXPECT_EQ(U16At(*c, 3), kMonster);
    EXPECT_EQ(U16At(*c, 5), 0);
    EXPECT_EQ(m->Record().HP(), hp);
  } else {
    EXPECT_LT(m->Record().HP(), hp);
  }
}

TEST_F(Battle, AMonstersAttackOnThePlayerIsReportedAndMissesAreRelayed) {
  CCharacterObj* me = Fight(kBattle, {Entry(kMonster, kCx - 2, kCy, 101, 0)});
  ASSERT_NE(me, nullptr);
  CCharacterObj* m = world->FindCharacter(kMonster);
  ASSERT_NE(m, nullptr);
  me->Record().Set32(recoff::kHp, 100000);
  // The monster walks up beside the player and attacks, many times.
  proto::sc::BattleWalk walk;
  walk.id = kMonster;
  walk.x = uint16_t(me->X() - 1);
  walk.y = uint16_t(me->Y());
  Feed(walk);
  WalkUntilIdle(m, 200);
  int hits = 0, misses = 0;
  for (int i = 0; i < 40; ++i) {
    sent.Clear();
    int hp = me->Record().HP();
    proto::sc::Relay r = Relay(4);
    r.attacker = kMonster;
    r.target = kMyId;
    r.strength = 40;
    r.dexterity = 10;
    r.brave = 5;
    Feed(r);
    WalkUntilIdle(m, 50);
    // Each relayed attack is reported once with command 31 naming the monster; a miss is also
    // relayed as kind 5 with damage 0 and leaves HP unchanged.
    ASSERT_EQ(sent.Count(31), 1) << "the monster's attack is reported as it starts";
    EXPECT_EQ(U16At(*sent.Last(31), 3), kMonster);
    std::vector<proto::cs::Relay> miss = SentRelays(5);
    if (!miss.empty()) {
      ++misses;
      EXPECT_EQ(miss[0].attacker, kMonster);
      EXPECT_EQ(miss[0].target, kMyId);
      EXPECT_EQ(miss[0].damage, 0);
      EXPECT_EQ(me->Record().HP(), hp);
    } else {
      ++hits;
      EXPECT_LT(me->Record().HP(), hp);
    }
  }
  // Equal Dexterity hits 84 in 100.
  EXPECT_GT(hits, misses);
  EXPECT_GT(misses + hits, 0);
}

TEST_F(Battle, DeathLosesItemsInOrderAndReportsThem) {
  CCharacterObj* me = Fight(kBattle, {Entry(kMonster, kCx - 2, kCy, 101, 0)});
  CCharRecord& r = me->Record();
  // Equipment slot 0 holds lost item 8 and slot 1 the kept item 1; the inventory is [9, 1, 10, 8,
  // 3].
  r.SetEquipment(0, kLostA);
  r.SetEquipment(1, 1);
  const uint16_t inv[] = {kLostB, 1, kLostC, kLostA, 3};
  for (int i = 0; i < 5; ++i) r.SetInventory(i, inv[i]);
  r.Set32(recoff::kExperience, 1234);
  proto::sc::Relay s = Relay(5);
  s.attacker = kMonster;
  s.target = kMyId;
  s.damage = 60000;
  // attackerHp sets the monster's HP, checked as 77 below.
  s.attackerHp = 77;
  Feed(s);
  CCharacterObj* m = world->FindCharacter(kMonster);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Record().HP(), 77);
  FramesUntil([&] { return world->BattleResult() != kBattleRunning; }, 100);
  EXPECT_EQ(world->BattleResult(), kBattleLost);
  // Listed: the equipped 8, then the inventory from the back: 8 (slot 3), 10, 9.
  EXPECT_EQ(r.Equipment(0), 0);
  EXPECT_EQ(r.Equipment(1), 1);
  EXPECT_EQ(r.Inventory(0), 3);
  EXPECT_EQ(r.Inventory(1), 1);
  EXPECT_EQ(r.Inventory(2), 0);
  // The player's HP is set to 20 after death.
  EXPECT_EQ(r.HP(), 20);
  EXPECT_EQ(r.Get32(recoff::kExperience), 1234) << "level 5: no experience lost";
  EXPECT_EQ(FieldCodes(), (std::vector<int>{32, 52, 52, 52, 9, 31}));
  // Each removal names the emptied slot and the last filled one that moved into it.
  std::vector<std::pair<int, int>> moves;
  for (const auto& c : sent.commands)
    if (c[0] == 53 && c[1] == 52) moves.emplace_back(c[2], c[5]);
  EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{3, 4}, {2, 3}, {0, 2}}));
  std::vector<proto::cs::Relay> death = SentRelays(6);
  ASSERT_EQ(death.size(), 1u);
  EXPECT_EQ(death[0].dead, kMyId);
  EXPECT_EQ(death[0].killer, kMonster);
  EXPECT_EQ(death[0].money, 0);
  EXPECT_EQ(death[0].experience, 0);
  EXPECT_EQ(death[0].items, (std::vector<uint16_t>{kLostA, kLostA, kLostC, kLostB}));
  // Messages 14 and 17 appear on death; 15, which the winning tests show, does not.
  EXPECT_TRUE(Shown(14));
  EXPECT_TRUE(Shown(17));
  EXPECT_FALSE(Shown(15));
}

TEST_F(Battle, DeathKeepsWhatItsItemsProtect) {
  struct Case {
    const char* what;
    uint16_t slot5;
    int level;
    bool itemsLost, experienceMayFall;
  } cases[] = {
      {"item 88 keeps the items", 88, 20, false, true},
      {"item 93 keeps the experience", 93, 20, true, false},
      {"level 10 keeps the experience", 0, 10, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case rebuilds the world, as in the placement test.
    SetUp();
    CCharacterObj* me = Fight(kBattle, {Entry(kMonster, kCx - 2, kCy, 101, 0)});
    CCharRecord& r = me->Record();
    r.SetEquipment(5, k.slot5);
    r.SetInventory(0, kLostB);
    r.Set32(recoff::kLevel, k.level);
    // Large enough that a 32-bit product would overflow.
    r.Set32(recoff::kExperience, 2000000000);
    proto::sc::Relay s = Relay(5);
    s.attacker = kMonster;
    s.target = kMyId;
    s.damage = 60000;
    Feed(s);
    FramesUntil([&] { return world->BattleResult() != kBattleRunning; }, 100);
    bool kept = false;
    // The item counts as kept if it is anywhere in the inventory after death.
    for (int i = 0; i < kInventorySlots; ++i) kept = kept || r.Inventory(i) == kLostB;
    EXPECT_EQ(!kept, k.itemsLost);
    int64_t e = r.Get32(recoff::kExperience);
    if (!k.experienceMayFall) {
      EXPECT_EQ(e, 2000000000);
    } else {
      // Any loss comes in steps of 500000000; message 69 appears exactly when experience fell.
      EXPECT_TRUE(e == 2000000000 || e == 500000000 || e == 1000000000 || e == 1500000000) << e;
      EXPECT_EQ(Shown(69), e != 2000000000);
    }
    TearDown();
  }
}

TEST_F(Battle, AfterALossNothingWinsAndTheRightButtonGoesToTheHospital) {
  CCharacterObj* me = Fight(kBattle, {Entry(kMonster, kCx - 2, kCy, 101, 0)});
  ASSERT_NE(me, nullptr);
  proto::sc::Relay s = Relay(5);
  s.attacker = kMonster;
  s.target = kMyId;
  s.damage = 60000;
  Feed(s);
  FramesUntil([&] { return world->BattleResult() != kBattleRunning; }, 100);
  ASSERT_EQ(world->BattleResult(), kBattleLost);
  // The last foe dies afterwards: the lost battle stays lost.
  ClearMessages();
  // Kind 6 reports a death, here the monster killed by the player after the player already lost.
  proto::sc::Relay d = Relay(6);
  d.dead = kMonster;
  d.killer = kMyId;
  d.money = 500;
  Feed(d);
  Frame(50);
  EXPECT_EQ(world->BattleResult(), kBattleLost);
  EXPECT_FALSE(Shown(15));
  sent.Clear();
  // After a loss the right button sends command 34 once, leaves the battle, turns the light off
  // and starts the transition.
  InputMouse(kMouseRDown, 300, 200);
  Frame();
  EXPECT_TRUE(world->TransitionRunning());
  EXPECT_FALSE(world->InBattle());
  EXPECT_EQ(sent.Count(34), 1);
  EXPECT_FALSE(bg->LightOn());
  Frame(40);
  ASSERT_EQ(sent.Count(3), 1);
  const auto* e = sent.Last(3);
  // Command 3 holds the stage plus one at byte 1, x at bytes 2-3 and y at 4-5.
  EXPECT_EQ((*e)[1], kHospitalPlace.stage + 1);
  EXPECT_EQ(U16At(*e, 2), kHospitalPlace.x);
  EXPECT_EQ(U16At(*e, 4), kHospitalPlace.y);
  // The entry answer ends the transition with the player at the hospital.
  proto::sc::StageEntered in;
  in.x = uint16_t(kHospitalPlace.x);
  in.y = uint16_t(kHospitalPlace.y);
  Feed(in);
  Frame();
  EXPECT_FALSE(world->TransitionRunning());
  ASSERT_NE(world->Player(), nullptr);
  EXPECT_EQ(world->Player()->X(), kHospitalPlace.x);
  // HP stays at the 20 set on death.
  EXPECT_EQ(world->Player()->Record().HP(), 20);
  // 34 went once.
  EXPECT_EQ(sent.Count(34), 1);
}

TEST_F(Battle, TheKillersSideSharesAndTheRemainLoopRuns) {
  // Three players of level 10 on one side: experience 100 gives each 40, so does money.
  CCharacterObj* me = Fight(kBattle, {Entry(kMonster, kCx - 2, kCy, 101, 0), Entry(20, kCx + 3, kCy, 0, kMyId, 10),
                                      Entry(21, kCx + 3, kCy + 2, 0, kMyId, 10)});
  CCharRecord& r = me->Record();
  r.Set32(recoff::kLevel, 10);
  // Attributes 75 over the base 45 and no Remain: 255 for the first point, 270 for the
  // second, 286 for the third.
  r.Set32(recoff::kExperience, 500);
  r.Set32(recoff::kMoney, 1000);
  for (int i = 0; i < 5; ++i) r.SetInventory(i, 1);
  std::vector<std::string> runs;
  // Records each script name the world asks to run; returning 1 reports success.
  WorldServices().runScript = [&](const char* name) {
    runs.push_back(name);
    return 1;
  };
  proto::sc::Relay d = Relay(6);
  d.dead = kMonster;
  d.killer = kMyId;
  d.experience = 100;
  d.money = 100;
  d.script = 150;
  d.items = {kLostA, 1, 999};  // 999 has no record
  ClearMessages();
  Feed(d);
  // 500 + 40 = 540; the first two points cost 255 + 270 = 525, leaving 15, short of the third's
  // 286, so Remain is 2.
  EXPECT_EQ(r.Get32(recoff::kExperience), 540 - 255 - 270);
  EXPECT_EQ(r.Remain(), 2);
  EXPECT_EQ(r.Money(), 1040);
  // Slots 0 to 4 are full, so item 8 goes to slot 5 and item 1 to slot 6; 999 has no record and
  // adds nothing.
  EXPECT_EQ(r.Inventory(5), kLostA);
  EXPECT_EQ(r.Inventory(6), 1);
  EXPECT_EQ(r.Inventory(7), 0);
  EXPECT_TRUE(ShownFormatted(27, 40));
  EXPECT_TRUE(ShownFormatted(20, 40));
  EXPECT_TRUE(ShownFormatted(19, 2));
  EXPECT_TRUE(Shown(42));
  EXPECT_EQ(FieldCodes(), (std::vector<int>{31, 11, 11, 19, 28}));
  // The script id 150 is passed as its decimal text.
  EXPECT_EQ(runs, std::vector<std::string>{"150"});
  // The only foe is down: won.
  EXPECT_EQ(world->BattleResult(), kBattleWon);
  EXPECT_TRUE(Shown(15));
  EXPECT_TRUE(Shown(17));
}

TEST_F(Battle, RewardsGoToTheKillersSideOnly) {
  struct Case {
    const char* what;
    uint16_t killer;
    int money;         // the player's money afterwards (from 1000)
    bool items, script;
  } cases[] = {
      {"a side member's kill shares, without loot or script", 20, 1000 + 60, false, false},
      {"another side's kill gives nothing", 30, 1000, false, false},
      {"a negative amount gives nothing", 0, 1000, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SetUp();
    CCharacterObj* me = Fight(kBattle, {Entry(kMonster, kCx - 2, kCy, 101, 0), Entry(1501, kCx - 2, kCy + 3, 101, 0),
                                        Entry(20, kCx + 3, kCy, 0, kMyId, 5), Entry(30, kCx + 3, kCy + 3, 0, 30, 5)});
    CCharRecord& r = me->Record();
    r.Set32(recoff::kLevel, 5);
    r.Set32(recoff::kMoney, 1000);
    std::vector<std::string> runs;
    WorldServices().runScript = [&](const char* name) {
      runs.push_back(name);
      return 1;
    };
    proto::sc::Relay d = Relay(6);
    d.dead = kMonster;
    // Killer 0 stands for the player's own kill with a negative amount and no script or loot.
    d.killer = k.killer ? k.killer : kMyId;
    d.money = int16_t(k.killer ? 100 : -100);
    d.script = 150;
    d.items = {kLostA};
    // The comma keeps both statements under the `if`.
    if (!k.killer) d.script = 0, d.items.clear();
    Feed(d);
    // Two of level 5: h = 110, (110 - 22) x 5 / 10 + 11 = 55... as the shared rule gives.
    int64_t expect = k.money == 1000 ? 1000 : 1000 + ShareReward(100, 2, 10, 5);
    EXPECT_EQ(r.Money(), expect);
    // Loot and the script go to the killer alone, so no case here receives them.
    EXPECT_EQ(r.Inventory(0) == kLostA, k.items);
    EXPECT_EQ(!runs.empty(), k.script);
    // The monster falls in every case, yet monster 1501 and side 30 remain standing.
    EXPECT_TRUE(world->FindCharacter(kMonster)->Fallen());
    // Another monster and the other side stand: still running.
    EXPECT_EQ(world->BattleResult(), kBattleRunning);
    TearDown();
  }
}

TEST_F(Battle, RelaysAboutAbsentCharactersAreIgnoredButArrivalsAppear) {
  CCharacterObj* me = Fight(kBattle, {Entry(kMonster, kCx - 2, kCy, 101, 0)});
  CCharRecord before = me->Record();
  const uint16_t absent = 3000;
  // Kinds 4 to 7 naming the absent id 3000 change nothing for the player and send no command.
  for (int kind : {4, 5, 6, 7}) {
    SCOPED_TRACE(kind);
    proto::sc::Relay r = Relay(kind);
    r.attacker = r.dead = r.sender = absent;
    r.target = kMyId;
    r.killer = kMyId;
    r.damage = 5000;
    r.money = 1000;
    r.experience = 1000;
    r.hp = 1;
    Feed(r);
    Frame(20);
    EXPECT_EQ(world->FindCharacter(absent), nullptr);
    EXPECT_EQ(me->Record().Get32(recoff::kExperience), before.Get32(recoff::kExperience));
    EXPECT_EQ(me->Record().HP(), before.HP());
    EXPECT_EQ(me->Record().Money(), before.Money());
    EXPECT_EQ(sent.Count(30) + sent.Count(53), 0);
  }
  // Another battle's relays are not ours.
  proto::sc::Relay other = Relay(1);
  other.battleId = kBattle + 1;
  other.participant = Entry(3001, kCx + 4, kCy + 4, 101, 0);
  Feed(other);
  EXPECT_EQ(world->FindCharacter(3001), nullptr);
  // Kind 1 brings a newcomer; unplaced, it is only listed.
  proto::sc::Relay unplaced = Relay(1);
  // Coordinates 0xFFFF leave the newcomer in the participant list without a character on the map.
  unplaced.participant = Entry(absent, 0xFFFF, 0xFFFF, 101, 0);
  Feed(unplaced);
  EXPECT_EQ(world->FindCharacter(absent), nullptr);
  EXPECT_NE(world->FindParticipant(absent), nullptr);
  proto::sc::Relay placed = Relay(1);
  // The same id with a cell becomes a character there and shows message 39.
  placed.participant = Entry(absent, kCx + 4, kCy + 4, 101, 0);
  Feed(placed);
  CCharacterObj* c = world->FindCharacter(absent);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->X(), kCx + 4);
  EXPECT_TRUE(Shown(39));
  // Now present, its values are taken.
  proto::sc::Relay stats = Relay(7);
  stats.sender = absent;
  stats.hp = 33;
  stats.mp = 4;
  Feed(stats);
  EXPECT_EQ(c->Record().HP(), 33);
  EXPECT_EQ(c->Record().MP(), 4);
}

TEST_F(Battle, ALogoutRemovesTheParticipantAndMayEndTheBattle) {
  Fight(kBattle, {Entry(kMonster, kCx - 2, kCy, 101, 0)});
  proto::sc::BattleLogout out;
  out.id = kMonster;
  Feed(out);
  EXPECT_EQ(world->FindCharacter(kMonster), nullptr);
  EXPECT_EQ(world->FindParticipant(kMonster), nullptr);
  // Message 16 announces the logout; with no foe left the battle is won.
  EXPECT_TRUE(Shown(16));
  EXPECT_EQ(world->BattleResult(), kBattleWon);
  // A won battle is left on the right button back to the player's own cell.
  CCharacterObj* me = world->Player();
  int x = me->X(), y = me->Y();
  sent.Clear();
  InputMouse(kMouseRDown, 300, 200);
  Frame(30);
  ASSERT_EQ(sent.Count(3), 1);
  const auto* e = sent.Last(3);
  // 2 is stage 1 plus one, since Fight enters stage 1, and the cell is the player's own.
  EXPECT_EQ((*e)[1], 2);
  EXPECT_EQ(U16At(*e, 2), x);
  EXPECT_EQ(U16At(*e, 4), y);
}

TEST_F(Battle, QuittingADeathMatchCountsAnEscapeOnlyWhileItRuns) {
  struct Case {
    const char* what;
    uint16_t battle;
    bool lostFirst;
    int escapes;
  } cases[] = {{"a running Death Match", kDeathMatch, false, 1},
               {"a lost Death Match", kDeathMatch, true, 0},
               {"a normal battle", kBattle, false, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SetUp();
    // The opponent is another player, on its own side 30 at level 12.
    CCharacterObj* me = Fight(k.battle, {Entry(30, kCx - 2, kCy, 0, 30, 12)});
    me->Record().Set16(recoff::kEscapes, 4);
    if (k.lostFirst) {
      proto::sc::Relay s = Relay(5);
      s.attacker = 30;
      s.target = kMyId;
      s.damage = 60000;
      Feed(s);
      FramesUntil([&] { return world->BattleResult() != kBattleRunning; }, 100);
    }
    sent.Clear();
    QuitGame();
    EXPECT_EQ(sent.Count(34), 1);
    // No command 5 follows, since the stage was already left on entry.
    EXPECT_EQ(sent.Count(5), 0) << "the stage was left on entry";
    EXPECT_EQ(world->PlayerRecord().Get16(recoff::kEscapes), 4 + k.escapes);
    // Only a running Death Match sends record code 34 for the escape count.
    EXPECT_EQ(FieldCodes() == std::vector<int>{34}, k.escapes == 1);
    // 34 goes once.
    QuitGame();
    EXPECT_EQ(sent.Count(34), 1);
    TearDown();
  }
}

TEST_F(Battle, AHundredMonsterAttacksInARowCurseThePlayer) {
  CCharacterObj* me = Enter(50, 50, 5, 1);
  // The monster uses template 1001, whose class the curse takes over.
  CCharacterObj* m = world->CreateCharacter(kMonster, 52, 50, 1001, 0, 0);
  CCharacterObj* p = world->CreateCharacter(20, 48, 50, 0, 0, 0);
  ASSERT_TRUE(me && m && p);
  // 99 attacks on the monster, then one on a player: the count starts again.
  for (int i = 0; i < 99; ++i) world->AttackStarted(me, m);
  // An attack on a player at the 99th starts the count again.
  world->AttackStarted(me, p);
  for (int i = 0; i < 99; ++i) world->AttackStarted(me, m);
  EXPECT_EQ(me->Record().Class(), 0);
  EXPECT_FALSE(world->TransitionRunning());
  sent.Clear();
  world->AttackStarted(me, m);
  // The hundredth attack in a row sets the class to 1001, sends record code 3, shows message 44
  // and starts a transition.
  EXPECT_EQ(world->PlayerRecord().Class(), 1001);
  EXPECT_EQ(FieldCodes(), std::vector<int>{3});
  EXPECT_TRUE(Shown(44));
  EXPECT_TRUE(world->TransitionRunning());
  // Back: a hundred attacks on players return the template's class.
  Frame(30);
  proto::sc::StageEntered in;
  in.x = 50;
  in.y = 50;
  Feed(in);
  Frame();
  me = world->Player();
  ASSERT_NE(me, nullptr);
  p = world->CreateCharacter(20, 48, 50, 0, 0, 0);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 99; ++i) world->AttackStarted(me, p);
  EXPECT_EQ(me->Record().Class(), 1001);
  world->AttackStarted(me, p);
  // A hundred attacks on players restore class 0, template 0's class.
  EXPECT_EQ(world->PlayerRecord().Class(), 0);
}

}  // namespace
}  // namespace kv::test
