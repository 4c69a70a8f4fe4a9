// Battles against the real server on loopback: a placed monster challenged and
// fought to its death, the relay between participants checked and rewritten, the
// rewards stored, the monster back after its respawn time; player fights, duels,
// leaving and disconnecting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ServerTestUtil.h"
#include "common/Protocol.h"
#include "server/World.h"

namespace kv::server::test {
namespace {

using namespace proto;

constexpr int kMonsterX = 178, kMonsterY = 298;
constexpr int kMonsterHp = 30, kMonsterLevel = 3, kMonsterMoney = 100;
constexpr int kWeakTemplate = 1;  // a second player figure, below level 10

// The test world with a monster of known strength, and player figures of LEVEL.
CWorldData BattleWorld(int playerStrength = 17) {
  CWorldData w = TestWorld();
  for (auto& t : w.templates) {
    if (t.number == kMonsterKind) {
      rec::SetU32(t.record, rec::kHp, kMonsterHp);
      rec::SetU32(t.record, rec::kLevel, kMonsterLevel);
      rec::SetU32(t.record, rec::kMoney, kMonsterMoney);
    } else {
      rec::SetU32(t.record, rec::kStrength, static_cast<uint32_t>(playerStrength));
      PrepareTemplate(t.record);
    }
  }
  // A weak second figure (template 1, class 1) that stays below level 10.
  STemplate weak = w.templates[0];
  weak.number = kWeakTemplate;
  std::memset(&weak.record[rec::kTemplateText], 0, 35);
  weak.record[rec::kTemplateText] = '1';
  rec::SetU32(weak.record, rec::kClass, 1);
  rec::SetU32(weak.record, rec::kStrength, 17);
  PrepareTemplate(weak.record);
  w.templates.push_back(weak);
  return w;
}

// The whole login, like JoinGame, with a new character of TEMPLATE on STAGE.
bool Join(const CServerThread& srv, const std::string& name, int n, int stage, int x, int y, SPlayer* out,
          int templateNumber = 0) {
  SForm f;
  f.name = name;
  f.resident = ResidentNumber(n);
  if (SignUp(srv.SignUpPort(), f) != 'P') return false;
  if (LoginRaw(srv.LoginPort(), name, f.password).size() != kHandOverSize) return false;
  CClient& c = out->c;
  if (!c.Connect(srv.GamePort())) return false;
  c.Send(cs::AskVersion{});
  sc::Version v;
  if (!c.WaitFor(&v)) return false;
  cs::Login login;
  login.name.Set(name);
  c.Send(login);
  sc::LoginAnswer answer;
  if (!c.WaitFor(&answer) || answer.id == 0) return false;
  out->id = answer.id;
  out->name = name;
  cs::StoreRecordField store;
  store.code = 50;
  store.record = NewRecord();
  std::memset(&store.record[rec::kTemplateText], 0, 35);
  std::string number = std::to_string(templateNumber);
  std::memcpy(&store.record[rec::kTemplateText], number.data(), number.size());
  c.Send(store);
  cs::EnterStage enter;
  enter.stage = static_cast<uint8_t>(stage + 1);
  enter.x = static_cast<uint16_t>(x);
  enter.y = static_cast<uint16_t>(y);
  c.Send(enter);
  sc::ObjectArea area;
  return c.WaitFor(&area);
}

// The next relay of KIND (and, when given, about SUBJECT: its first field), skipping
// everything else.
bool WaitRelay(CClient& c, uint8_t kind, sc::Relay* out, int timeoutMs = 5000, int subject = -1) {
  std::vector<uint8_t> cmd;
  while (c.ReadCommand(&cmd, timeoutMs)) {
    if (cmd[0] != sc::Relay::kCmd) continue;
    CByteReader r(cmd.data() + 1, cmd.size() - 1);
    sc::Relay relay;
    if (!Decode(r, relay) || !r.AtEnd()) {
      ADD_FAILURE() << "a relay the client cannot read";
      return false;
    }
    if (relay.kind != kind) continue;
    uint16_t first = kind == 1   ? relay.participant.id
                     : kind == 4 || kind == 5 ? relay.attacker
                     : kind == 6 ? relay.dead
                                 : relay.sender;
    if (subject >= 0 && first != subject) continue;
    *out = relay;
    return true;
  }
  return false;
}

cs::Relay Relay(uint16_t battle, uint8_t kind) {
  cs::Relay r;
  r.battleId = battle;
  r.kind = kind;
  return r;
}

uint32_t Field(SPlayer& p, uint8_t code) {
  cs::AskRecordField q;
  q.id = p.id;
  q.code = code;
  p.c.Send(q);
  sc::RecordField f;
  while (p.c.WaitFor(&f))
    if (f.id == p.id && f.code == code) return f.number;
  ADD_FAILURE() << "no answer for field " << int(code);
  return 0;
}

TEST(MonsterPlaceSetting, ParsesListsAndRefusesAnythingElse) {
  struct SCase {
    const char* text;
    bool ok;
    std::vector<SMonsterPlace> places;
  };
  const SCase cases[] = {
      {"0:178:298:17", true, {{0, 178, 298, 17}}},
      {"0:178:298:17, 2:10:11:1501,", true, {{0, 178, 298, 17}, {2, 10, 11, 1501}}},
      {"5:1:1:17", false, {}},         // no such stage
      {"0:512:1:17", false, {}},       // off the map
      {"0:1:1", false, {}},            // no template
      {"0:1:1:17:4", false, {}},       // one field too many
      {"0:-1:1:17", false, {}},
      {"0:1:1:17,,1:1:1:17", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<SMonsterPlace> got;
    EXPECT_EQ(ParseMonsterPlaces(c.text, &got), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(got, c.places) << c.text;
  }
}

class BattleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg = TestConfig(dir.File("kv.db"));
    cfg.tickMs = 20;
    cfg.monsterRespawnSec = 2;
  }
  void Start(const CWorldData& world = BattleWorld()) {
    srv = std::make_unique<CServerThread>(cfg, world);
    ASSERT_TRUE(srv->Ok());
  }
  bool Login(SPlayer& p, const char* name, int x, int y, int stage = 0, int templateNumber = 0) {
    return Join(*srv, name, ++n, stage, x, y, &p, templateNumber);
  }
  // A challenges the placed monster from the cell next to it: the battle's entry answer.
  sc::BattleEntry Challenge(SPlayer& a, uint16_t monster) {
    cs::Confront c;
    c.myId = a.id;
    c.target = monster;
    a.c.Send(c);
    sc::BattleEntry e;
    EXPECT_TRUE(a.c.WaitFor(&e));
    return e;
  }
  uint16_t MonsterId() { return kFirstMonsterId; }

  CTempDir dir;
  SServerConfig cfg;
  std::unique_ptr<CServerThread> srv;
  int n = 0;
};

TEST_F(BattleTest, PlacedMonsterFoughtToItsDeathRewardsAndRespawn) {
  cfg.monsterPlaces = {{0, kMonsterX, kMonsterY, kMonsterKind}};
  Start();
  SPlayer a, b, watcher;
  ASSERT_TRUE(Login(a, "alpha", kMonsterX - 1, kMonsterY));
  ASSERT_TRUE(Login(b, "beta", kMonsterX - 3, kMonsterY - 2));
  ASSERT_TRUE(Login(watcher, "gamma", kMonsterX - 3, kMonsterY + 2));
  const uint32_t level = Field(a, 8);

  // The challenge: A and the monster in a battle centred on the monster.
  sc::BattleEntry e = Challenge(a, MonsterId());
  ASSERT_GE(e.battle, 1);
  ASSERT_LE(e.battle, 20000);
  EXPECT_EQ(e.centreX, kMonsterX);
  EXPECT_EQ(e.centreY, kMonsterY);
  ASSERT_EQ(e.participants.size(), 2u);
  const CParticipantEntry& monsterEntry = e.participants[0].id == a.id ? e.participants[1] : e.participants[0];
  const CParticipantEntry& aEntry = e.participants[0].id == a.id ? e.participants[0] : e.participants[1];
  EXPECT_EQ(monsterEntry.id, MonsterId());
  EXPECT_EQ(monsterEntry.x, kMonsterX);
  EXPECT_EQ(monsterEntry.side, 0);
  EXPECT_EQ(monsterEntry.kind, kMonsterKind);
  EXPECT_EQ(monsterEntry.level, kMonsterLevel);
  EXPECT_EQ(aEntry.x, CParticipantEntry::kNotPlaced);
  EXPECT_EQ(aEntry.side, a.id);
  EXPECT_EQ(aEntry.level, level);

  // Those on the stage see the monster leave and the battle's mark.
  sc::MarkAppear mark;
  ASSERT_TRUE(watcher.c.WaitFor(&mark));
  EXPECT_EQ(mark.mark, e.battle);
  EXPECT_EQ(mark.x, kMonsterX);

  // B joins through the mark and gets the whole list.
  cs::JoinBattle join;
  join.myId = b.id;
  join.mark = e.battle;
  b.c.Send(join);
  sc::BattleEntry eb;
  ASSERT_TRUE(b.c.WaitFor(&eb));
  EXPECT_EQ(eb.battle, e.battle);
  EXPECT_EQ(eb.participants.size(), 3u);

  // A lying entry: only its cell reaches B.
  cs::Relay entry = Relay(e.battle, 1);
  entry.participant = aEntry;
  entry.participant.x = kMonsterX - 1;
  entry.participant.y = kMonsterY;
  entry.participant.level = 99;
  entry.participant.side = 7;
  entry.participant.kind = 55;
  entry.participant.rating = 9999;
  a.c.Send(entry);
  sc::Relay got;
  ASSERT_TRUE(WaitRelay(b.c, 1, &got));
  EXPECT_EQ(got.participant.id, a.id);
  EXPECT_EQ(got.participant.x, kMonsterX - 1);
  EXPECT_EQ(got.participant.level, level);
  EXPECT_EQ(got.participant.side, a.id);
  EXPECT_EQ(got.participant.kind, 0);
  EXPECT_EQ(got.participant.rating, 1000);

  // Values a client claims are the server's record's; a relay for another battle is dropped.
  cs::Relay values = Relay(static_cast<uint16_t>(e.battle + 1), 7);
  values.sender = a.id;
  values.hp = 1;
  a.c.Send(values);
  values.battleId = e.battle;
  values.hp = 60000;
  values.sinew = 500;
  a.c.Send(values);
  ASSERT_TRUE(WaitRelay(b.c, 7, &got, 5000, a.id));
  EXPECT_EQ(got.hp, 200 + 5 * 5 / 3);  // the maximum of the record's Sinew 5
  EXPECT_EQ(got.sinew, 5);

  // A melee start with claimed strength: B sees the record's; a reported miss misses.
  cs::Relay attack = Relay(e.battle, 4);
  attack.attacker = a.id;
  attack.target = MonsterId();
  attack.strength = 999;
  attack.dexterity = 999;
  attack.brave = 999;
  a.c.Send(attack);
  ASSERT_TRUE(WaitRelay(b.c, 4, &got, 5000, a.id));
  EXPECT_EQ(got.strength, 17);
  EXPECT_EQ(got.brave, 5);
  cs::MonsterAction miss;
  miss.myId = a.id;
  miss.monster = MonsterId();
  miss.value = 0;
  a.c.Send(miss);
  EXPECT_FALSE(WaitRelay(b.c, 7, &got, 1600, MonsterId()));

  // Blows that land: the monster's HP is the server's until a blow could kill it.
  int hp = kMonsterHp;
  sc::Relay death;
  for (int blow = 0; blow < 6; ++blow) {
    a.c.Send(attack);
    std::vector<uint8_t> cmd;
    bool settled = false;
    while (!settled && a.c.ReadCommand(&cmd, 4000)) {
      if (cmd[0] != sc::Relay::kCmd) continue;
      CByteReader r(cmd.data() + 1, cmd.size() - 1);
      sc::Relay relay;
      ASSERT_TRUE(Decode(r, relay));
      if (relay.kind == 7 && relay.sender == MonsterId()) {
        // At most 14 a blow with these figures; it lives on only with more than 14.
        EXPECT_GT(hp, 14);
        EXPECT_LT(static_cast<int>(relay.hp), hp);
        EXPECT_GE(static_cast<int>(relay.hp), hp - 14);
        hp = relay.hp;
        settled = true;
      } else if (relay.kind == 6 && relay.dead == MonsterId()) {
        EXPECT_LE(hp, 14);
        death = relay;
        settled = true;
      }
    }
    ASSERT_TRUE(settled) << "blow " << blow;
    if (death.dead) break;
  }
  ASSERT_EQ(death.dead, MonsterId());
  EXPECT_EQ(death.killer, a.id);
  EXPECT_EQ(death.experience, 15 * kMonsterLevel);
  EXPECT_GE(death.money, kMonsterMoney * 3 / 4);
  EXPECT_LE(death.money, kMonsterMoney * 5 / 4);
  EXPECT_EQ(death.script, 0);
  EXPECT_LE(death.items.size(), 1u);
  ASSERT_TRUE(WaitRelay(b.c, 6, &got, 5000, MonsterId()));
  EXPECT_EQ(got.money, death.money);

  // A blow on the dead monster is refused.
  a.c.Send(attack);
  EXPECT_FALSE(WaitRelay(b.c, 4, &got, 400, a.id));

  // The rewards are in A's stored record (A alone on its side).
  EXPECT_EQ(Field(a, 28), static_cast<uint32_t>(death.money));

  // B disconnects: A hears it; A leaves, the battle ends and its mark goes.
  b.c.Close();
  sc::BattleLogout out;
  ASSERT_TRUE(a.c.WaitFor(&out));
  EXPECT_EQ(out.id, b.id);
  cs::LeaveBattle leave;
  leave.myId = a.id;
  a.c.Send(leave);
  sc::MarkRemove removed;
  ASSERT_TRUE(watcher.c.WaitFor(&removed));
  EXPECT_EQ(removed.mark, e.battle);

  // The monster comes back on its cell after the respawn time.
  sc::ObjectAppear back;
  bool seen = false;
  while (!seen && watcher.c.WaitFor(&back, 5000)) seen = back.id == MonsterId();
  ASSERT_TRUE(seen);
  EXPECT_EQ(back.x, kMonsterX);
  EXPECT_EQ(back.y, kMonsterY);
}

TEST_F(BattleTest, AChallengeTakesUpToThreeFreeMonstersWithinFourCells) {
  // The challenged one, four more within 4 cells of it, one 5 cells away.
  cfg.monsterPlaces = {{0, kMonsterX, kMonsterY, kMonsterKind},     {0, kMonsterX + 1, kMonsterY + 1, kMonsterKind},
                       {0, kMonsterX + 2, kMonsterY, kMonsterKind}, {0, kMonsterX + 3, kMonsterY - 1, kMonsterKind},
                       {0, kMonsterX + 4, kMonsterY, kMonsterKind}, {0, kMonsterX + 5, kMonsterY, kMonsterKind}};
  Start();
  SPlayer a, watcher;
  ASSERT_TRUE(Login(a, "alpha", kMonsterX - 1, kMonsterY));
  ASSERT_TRUE(Login(watcher, "gamma", kMonsterX - 3, kMonsterY + 2));
  sc::BattleEntry e = Challenge(a, MonsterId());
  ASSERT_EQ(e.participants.size(), 5u);
  int monsters = 0;
  for (const auto& p : e.participants) {
    if (p.id == a.id) continue;
    ++monsters;
    EXPECT_LE(std::abs(p.x - kMonsterX), 4);
    EXPECT_NE(p.id, MonsterId() + 5);
  }
  EXPECT_EQ(monsters, 4);
  // The watcher sees those four leave the stage, and the fifth stays.
  std::vector<uint16_t> left;
  sc::ObjectLeave gone;
  while (left.size() < 5 && watcher.c.WaitFor(&gone, 800)) left.push_back(gone.id);
  EXPECT_EQ(left.size(), 5u);  // four monsters and A
  EXPECT_EQ(std::count(left.begin(), left.end(), static_cast<uint16_t>(MonsterId() + 5)), 0);
  // A player entering the stage is told the battle's mark.
  SPlayer b;
  ASSERT_TRUE(Login(b, "beta", kMonsterX - 1, kMonsterY + 1));
  sc::Marks marks;
  ASSERT_TRUE(b.c.WaitFor(&marks));
  ASSERT_EQ(marks.marks.size(), 1u);
  EXPECT_EQ(marks.marks[0].id, e.battle);
  EXPECT_EQ(marks.marks[0].x, kMonsterX);
  // A second challenge of a fighting monster starts nothing.
  cs::Confront c;
  c.myId = b.id;
  c.target = MonsterId();
  b.c.Send(c);
  sc::BattleEntry none;
  EXPECT_FALSE(b.c.WaitFor(&none, 600));
}

TEST_F(BattleTest, AttacksOutsideBattlesAreShownToThoseNear) {
  Start();
  SPlayer a, b, far;
  ASSERT_TRUE(Login(a, "alpha", 175, 298));
  ASSERT_TRUE(Login(b, "beta", 177, 298));
  ASSERT_TRUE(Login(far, "gamma", 175, 330));
  cs::AttackStart start;
  start.target = b.id;
  a.c.Send(start);
  sc::Approach approach;
  ASSERT_TRUE(b.c.WaitFor(&approach));
  EXPECT_EQ(approach.actor, a.id);
  EXPECT_EQ(approach.target, b.id);
  cs::Strike strike;
  strike.target = b.id;
  a.c.Send(strike);
  sc::Strike struck;
  ASSERT_TRUE(b.c.WaitFor(&struck));
  EXPECT_EQ(struck.actor, a.id);
  EXPECT_EQ(struck.target, b.id);
  // An attack on nobody is not relayed; nor is anything shown to the far player.
  start.target = 998;
  a.c.Send(start);
  EXPECT_FALSE(b.c.WaitFor(&approach, 400));
  EXPECT_FALSE(far.c.WaitFor(&approach, 100));
}

TEST_F(BattleTest, ABattleOfTwentyFourRefusesTheNextWithReasonOne) {
  cfg.monsterPlaces = {{0, kMonsterX, kMonsterY, kMonsterKind},
                       {0, kMonsterX + 1, kMonsterY, kMonsterKind},
                       {0, kMonsterX + 2, kMonsterY, kMonsterKind},
                       {0, kMonsterX + 3, kMonsterY, kMonsterKind}};
  Start();
  SPlayer a;
  ASSERT_TRUE(Login(a, "alpha", kMonsterX - 1, kMonsterY));
  sc::BattleEntry e = Challenge(a, MonsterId());
  ASSERT_EQ(e.participants.size(), 5u);
  std::vector<std::unique_ptr<SPlayer>> others;
  for (int i = 0; i < 20; ++i) {
    others.push_back(std::make_unique<SPlayer>());
    SPlayer& p = *others.back();
    ASSERT_TRUE(Login(p, ("p" + std::to_string(i)).c_str(), 150 + i, 250));
    cs::JoinBattle join;
    join.myId = p.id;
    join.mark = e.battle;
    p.c.Send(join);
    sc::BattleEntry got;
    ASSERT_TRUE(p.c.WaitFor(&got));
    if (i < 19) {
      EXPECT_EQ(got.battle, e.battle);
      EXPECT_EQ(got.participants.size(), static_cast<size_t>(6 + i));
    } else {
      EXPECT_EQ(got.battle, 0);
      EXPECT_EQ(got.centreX, 1);
      EXPECT_TRUE(got.participants.empty());
    }
  }
}

TEST_F(BattleTest, RelayChecksSenderKindSizeAndReach) {
  cfg.monsterPlaces = {{0, kMonsterX, kMonsterY, kMonsterKind}};
  Start();
  SPlayer a, b;
  ASSERT_TRUE(Login(a, "alpha", kMonsterX - 1, kMonsterY));
  ASSERT_TRUE(Login(b, "beta", kMonsterX - 3, kMonsterY - 2));
  sc::BattleEntry e = Challenge(a, MonsterId());
  cs::JoinBattle join;
  join.myId = b.id;
  join.mark = e.battle;
  b.c.Send(join);
  sc::BattleEntry eb;
  ASSERT_TRUE(b.c.WaitFor(&eb));
  cs::Relay place = Relay(e.battle, 1);
  place.participant.id = a.id;
  place.participant.x = kMonsterX - 1;
  place.participant.y = kMonsterY;
  a.c.Send(place);
  place.participant.id = b.id;
  place.participant.x = kMonsterX - 10;
  place.participant.y = kMonsterY;
  b.c.Send(place);
  sc::Relay got;
  ASSERT_TRUE(WaitRelay(b.c, 1, &got, 5000, a.id));

  struct SCase {
    const char* what;
    cs::Relay relay;
  };
  std::vector<SCase> refused;
  {
    cs::Relay r = Relay(e.battle, 7);
    r.sender = b.id;  // someone else's values
    refused.push_back({"values of another", r});
    r = Relay(e.battle, 4);
    r.attacker = a.id;
    r.target = b.id;  // nine cells away
    refused.push_back({"melee out of reach", r});
    r = Relay(e.battle, 5);
    r.attacker = a.id;
    r.target = 999;  // nobody
    r.damage = 5;
    refused.push_back({"a strike on no participant", r});
    r = Relay(e.battle, 5);
    r.attacker = MonsterId();
    r.target = b.id;  // a miss reported for someone else
    r.damage = 0;
    refused.push_back({"a miss of another", r});
    r = Relay(e.battle, 6);
    r.dead = b.id;
    r.killer = a.id;
    refused.push_back({"the death of another", r});
    r = Relay(e.battle, 10);
    r.sender = b.id;
    refused.push_back({"an ability sent as another", r});
    r = Relay(e.battle, 7);
    r.sender = a.id;
    r.extra = {1, 2, 3};
    refused.push_back({"a payload longer than its kind", r});
  }
  for (const auto& c : refused) a.c.Send(c.relay);
  // An unknown kind: header and a payload of two bytes.
  const uint8_t unknown[] = {30, 0, static_cast<uint8_t>(e.battle), static_cast<uint8_t>(e.battle >> 8), 99, 2, 0,
                             static_cast<uint8_t>(a.id), static_cast<uint8_t>(a.id >> 8)};
  a.c.SendRaw(unknown, sizeof unknown);
  // A marker that passes: nothing refused came before it.
  cs::Relay marker = Relay(e.battle, 7);
  marker.sender = a.id;
  marker.hp = 77;
  a.c.Send(marker);
  std::vector<uint8_t> cmd;
  bool reached = false;
  while (!reached && b.c.ReadCommand(&cmd, 5000)) {
    if (cmd[0] != sc::Relay::kCmd) continue;
    CByteReader r(cmd.data() + 1, cmd.size() - 1);
    sc::Relay relay;
    ASSERT_TRUE(Decode(r, relay));
    if (relay.kind == 4 && relay.attacker == MonsterId()) continue;  // the monster's own turn
    if (relay.kind == 7 && relay.sender == MonsterId()) continue;
    ASSERT_EQ(relay.kind, 7) << "a refused relay reached the other participant";
    EXPECT_EQ(relay.sender, a.id);
    EXPECT_EQ(relay.hp, 77);
    reached = true;
  }
  EXPECT_TRUE(reached);

  // A's own death: the payload is zeroed and the items are the server's; the killer is kept.
  cs::Relay dies = Relay(e.battle, 6);
  dies.dead = a.id;
  dies.killer = MonsterId();
  dies.money = 30000;
  dies.experience = 30000;
  dies.script = 105;
  dies.items = {kSword, kSword, kSword};
  a.c.Send(dies);
  ASSERT_TRUE(WaitRelay(b.c, 6, &got, 5000, a.id));
  EXPECT_EQ(got.killer, MonsterId());
  EXPECT_EQ(got.money, 0);
  EXPECT_EQ(got.experience, 0);
  EXPECT_EQ(got.script, 0);
  EXPECT_TRUE(got.items.empty());  // the new character carries nothing lost on death
  EXPECT_EQ(Field(a, 9), 20u);
}

TEST_F(BattleTest, MonsterTakesItsTurnsTowardTheNearestFoe) {
  cfg.monsterPlaces = {{0, kMonsterX, kMonsterY, kMonsterKind}};
  CWorldData world = BattleWorld();
  for (auto& t : world.templates)
    if (t.number == kMonsterKind) {
      // Quick turns: the gauge fills in 180 frames.
      rec::SetU32(t.record, rec::kDexterity, 200);
      rec::SetU32(t.record, rec::kBrave, 200);
    }
  Start(world);
  SPlayer a;
  ASSERT_TRUE(Login(a, "alpha", kMonsterX - 1, kMonsterY));
  sc::BattleEntry e = Challenge(a, MonsterId());
  cs::Relay place = Relay(e.battle, 1);
  place.participant.id = a.id;
  place.participant.x = kMonsterX - 4;
  place.participant.y = kMonsterY;
  a.c.Send(place);
  // The monster walks up to A, a step a second, and attacks with its template's values.
  sc::BattleWalk step;
  ASSERT_TRUE(a.c.WaitFor(&step, 12000));
  EXPECT_EQ(step.id, MonsterId());
  EXPECT_EQ(step.x, kMonsterX - 1);
  sc::Relay attack;
  ASSERT_TRUE(WaitRelay(a.c, 4, &attack, 8000, MonsterId()));
  EXPECT_EQ(attack.target, a.id);
  EXPECT_EQ(attack.strength, 17);
  EXPECT_EQ(attack.dexterity, 200);
}

TEST_F(BattleTest, AFreezeHoldsTheMonstersTurnFor150Frames) {
  cfg.monsterPlaces = {{0, kMonsterX, kMonsterY, kMonsterKind}};
  CWorldData world = BattleWorld();
  for (auto& t : world.templates)
    if (t.number == kMonsterKind) {
      rec::SetU32(t.record, rec::kDexterity, 200);  // its turn comes after 180 frames
      rec::SetU32(t.record, rec::kBrave, 200);
    }
  Start(world);
  SPlayer a;
  ASSERT_TRUE(Login(a, "alpha", kMonsterX - 1, kMonsterY));
  sc::BattleEntry e = Challenge(a, MonsterId());
  cs::Relay place = Relay(e.battle, 1);
  place.participant.id = a.id;
  place.participant.x = kMonsterX - 1;
  place.participant.y = kMonsterY;
  a.c.Send(place);
  cs::Relay freeze = Relay(e.battle, 201);
  freeze.data = {static_cast<uint8_t>(MonsterId()), static_cast<uint8_t>(MonsterId() >> 8)};
  a.c.Send(freeze);
  // Unfrozen it would attack after about 6 s; frozen, its gauge waits 150 frames more.
  sc::Relay attack;
  EXPECT_FALSE(WaitRelay(a.c, 4, &attack, 8000, MonsterId()));
  ASSERT_TRUE(WaitRelay(a.c, 4, &attack, 6000, MonsterId()));
  EXPECT_EQ(attack.target, a.id);
}

TEST_F(BattleTest, PlayersFightOffTheFirstStageWhenTheTargetTakesItUp) {
  Start();
  SPlayer a, b, c, d;
  ASSERT_TRUE(Login(a, "alpha", 100, 100, 1));
  ASSERT_TRUE(Login(b, "beta", 101, 100, 1));
  ASSERT_TRUE(Login(c, "gamma", 175, 298, 0));
  ASSERT_TRUE(Login(d, "delta", 176, 298, 0));

  // On the first stage a challenge between players starts nothing.
  cs::Confront conf;
  conf.myId = c.id;
  conf.target = d.id;
  c.c.Send(conf);
  sc::Confront seen;
  ASSERT_TRUE(d.c.WaitFor(&seen));
  cs::TakeUpFight take;
  take.myId = d.id;
  take.opponent = c.id;
  take.kind = 0;
  take.value = d.id;
  d.c.Send(take);
  sc::BattleEntry none;
  EXPECT_FALSE(c.c.WaitFor(&none, 600));

  // Taking up a fight nobody offered starts nothing either.
  take.myId = b.id;
  take.opponent = a.id;
  take.value = b.id;
  b.c.Send(take);
  EXPECT_FALSE(b.c.WaitFor(&none, 600));

  conf.myId = a.id;
  conf.target = b.id;
  a.c.Send(conf);
  ASSERT_TRUE(b.c.WaitFor(&seen));
  EXPECT_EQ(seen.actor, a.id);
  EXPECT_EQ(seen.target, b.id);
  b.c.Send(take);
  sc::BattleEntry ea, eb;
  ASSERT_TRUE(a.c.WaitFor(&ea));
  ASSERT_TRUE(b.c.WaitFor(&eb));
  EXPECT_EQ(ea.battle, eb.battle);
  EXPECT_LE(ea.battle, 20000);
  ASSERT_EQ(ea.participants.size(), 2u);
  for (const auto& p : ea.participants) EXPECT_EQ(p.side, p.id);

  // A walks a step at a time inside the square; B sees it as 33.
  cs::Relay place = Relay(ea.battle, 1);
  place.participant.id = a.id;
  place.participant.x = ea.centreX;
  place.participant.y = ea.centreY;
  a.c.Send(place);
  cs::BattleWalk walk;
  walk.myId = a.id;
  walk.x = static_cast<uint16_t>(ea.centreX + 5);  // a jump
  walk.y = ea.centreY;
  a.c.Send(walk);
  walk.x = static_cast<uint16_t>(ea.centreX + 1);
  a.c.Send(walk);
  sc::BattleWalk moved;
  ASSERT_TRUE(b.c.WaitFor(&moved));
  EXPECT_EQ(moved.id, a.id);
  EXPECT_EQ(moved.x, ea.centreX + 1);

  // Entering a stage during the battle leaves it.
  cs::EnterStage enter;
  enter.stage = 2;
  enter.x = 100;
  enter.y = 100;
  a.c.Send(enter);
  sc::BattleLogout out;
  ASSERT_TRUE(b.c.WaitFor(&out));
  EXPECT_EQ(out.id, a.id);
}

TEST_F(BattleTest, DuelBetweenLevelTenPlayersIsADeathMatch) {
  Start(BattleWorld(62));  // attributes of level 10
  SPlayer a, b, weak, watcher;
  ASSERT_TRUE(Login(a, "alpha", 175, 298));
  ASSERT_TRUE(Login(b, "beta", 177, 298));
  ASSERT_TRUE(Login(weak, "weak", 176, 300, 0, kWeakTemplate));
  ASSERT_TRUE(Login(watcher, "gamma", 175, 300));
  ASSERT_EQ(Field(a, 8), 10u);
  ASSERT_LT(Field(weak, 8), 10u);

  // A weak player's duel is refused at the acceptance.
  cs::DuelChallenge challenge;
  challenge.target = a.id;
  weak.c.Send(challenge);
  sc::DuelChallenge heard;
  ASSERT_TRUE(a.c.WaitFor(&heard));
  EXPECT_EQ(heard.challenger, weak.id);
  cs::TakeUpFight accept;
  accept.myId = a.id;
  accept.opponent = weak.id;
  accept.kind = 1;
  a.c.Send(accept);
  sc::BattleEntry e;
  EXPECT_FALSE(a.c.WaitFor(&e, 600));

  challenge.target = b.id;
  a.c.Send(challenge);
  ASSERT_TRUE(b.c.WaitFor(&heard));
  EXPECT_EQ(heard.challenger, a.id);
  EXPECT_EQ(heard.name.Str(), "alpha");
  accept.myId = b.id;
  accept.opponent = a.id;
  b.c.Send(accept);
  sc::BattleEntry ea, eb;
  ASSERT_TRUE(a.c.WaitFor(&ea));
  ASSERT_TRUE(b.c.WaitFor(&eb));
  EXPECT_GT(ea.battle, 20000);
  EXPECT_EQ(ea.battle, eb.battle);
  for (const auto& p : ea.participants) EXPECT_EQ(p.level, 10);

  // The Death Match's mark; a player below level 10 may not join it.
  sc::MarkAppear mark;
  ASSERT_TRUE(watcher.c.WaitFor(&mark));
  EXPECT_EQ(mark.mark, ea.battle);
  cs::JoinBattle join;
  join.myId = weak.id;
  join.mark = ea.battle;
  weak.c.Send(join);
  sc::BattleEntry refusal;
  ASSERT_TRUE(weak.c.WaitFor(&refusal));
  EXPECT_EQ(refusal.battle, 0);
  EXPECT_EQ(refusal.centreX, 2);

  // B kills A: ratings and counts move by the server's rule.
  cs::Relay dies = Relay(ea.battle, 6);
  dies.dead = a.id;
  dies.killer = b.id;
  a.c.Send(dies);
  sc::Relay got;
  ASSERT_TRUE(WaitRelay(b.c, 6, &got, 5000, a.id));
  EXPECT_EQ(got.killer, b.id);
  EXPECT_EQ(Field(b, 29), 1030u);
  EXPECT_EQ(Field(b, 30), 1u);
  EXPECT_EQ(Field(a, 29), 970u);
  EXPECT_EQ(Field(a, 33), 1u);
}

TEST_F(BattleTest, LeavingADeathMatchThatRunsIsAnEscape) {
  Start(BattleWorld(62));
  SPlayer a, b;
  ASSERT_TRUE(Login(a, "alpha", 175, 298));
  ASSERT_TRUE(Login(b, "beta", 177, 298));
  cs::DuelChallenge challenge;
  challenge.target = b.id;
  a.c.Send(challenge);
  sc::DuelChallenge heard;
  ASSERT_TRUE(b.c.WaitFor(&heard));
  cs::TakeUpFight accept;
  accept.myId = b.id;
  accept.opponent = a.id;
  accept.kind = 1;
  b.c.Send(accept);
  sc::BattleEntry e;
  ASSERT_TRUE(a.c.WaitFor(&e));
  cs::LeaveBattle leave;
  leave.myId = a.id;
  a.c.Send(leave);
  sc::BattleLogout out;
  ASSERT_TRUE(b.c.WaitFor(&out));
  EXPECT_EQ(out.id, a.id);
  EXPECT_EQ(Field(a, 34), 1u);
  EXPECT_EQ(Field(b, 34), 0u);
}

}  // namespace
}  // namespace kv::server::test
