// Players on a stage: seeing each other, walking, chatting, chat commands, items on
// the ground and monsters.
#include <gtest/gtest.h>

#include <cstring>

#include "ServerTestUtil.h"
#include "server/World.h"

namespace kv::server::test {
namespace {

using namespace proto;

std::vector<uint8_t> Text(const char* s) {
  return std::vector<uint8_t>(s, s + std::strlen(s) + 1);
}
std::string Str(const std::vector<uint8_t>& t) {
  return std::string(reinterpret_cast<const char*>(t.data()));
}

class WorldTest : public ::testing::Test {
 protected:
  void Start() {
    srv = std::make_unique<CServerThread>(cfg);
    ASSERT_TRUE(srv->Ok());
  }
  void SetUp() override { cfg = TestConfig(dir.File("kv.db")); }
  bool Join(SPlayer& p, const char* name, int x, int y) { return JoinGame(*srv, name, ++n, x, y, &p); }
  static void Walk(SPlayer& p, int x, int y) {
    cs::Walk w;
    w.x = static_cast<uint16_t>(x);
    w.y = static_cast<uint16_t>(y);
    p.c.Send(w);
  }
  static void Say(SPlayer& p, uint8_t mode, const char* text, uint16_t claimedId = 0,
                  const char* claimedName = "") {
    cs::Chat m;
    m.myId = claimedId ? claimedId : p.id;
    m.name.Set(*claimedName ? claimedName : p.name);
    m.mode = mode;
    m.text = Text(text);
    p.c.Send(m);
  }
  static std::vector<uint16_t> Inventory(SPlayer& p, size_t n) {
    cs::AskRecordField q;
    q.id = p.id;
    q.code = 31;
    p.c.Send(q);
    sc::RecordField f;
    EXPECT_TRUE(p.c.WaitFor(&f));
    return std::vector<uint16_t>(f.items, f.items + n);
  }
  // The client's answer to command 41 for itself, or to an accepted drop / gift.
  static void Report(SPlayer& p, uint8_t code, uint8_t slot, uint16_t item = 0) {
    cs::StoreRecordField m;
    m.code = code;
    m.slot = slot;
    m.item = item;
    p.c.Send(m);
  }

  CTempDir dir;
  SServerConfig cfg;
  std::unique_ptr<CServerThread> srv;
  int n = 0;
};

TEST_F(WorldTest, PlayersSeeEachOtherAppearWalkAndLeave) {
  Start();
  SPlayer a, b;
  ASSERT_TRUE(Join(a, "alpha", 175, 298));
  ASSERT_TRUE(Join(b, "beta", 178, 298));

  sc::ObjectAppear appear;
  ASSERT_TRUE(a.c.WaitFor(&appear));
  EXPECT_EQ(appear.id, b.id);
  EXPECT_EQ(appear.x, 178);
  EXPECT_EQ(appear.kind, 0);  // the class of the record

  Walk(a, 176, 299);
  sc::ObjectMove move;
  ASSERT_TRUE(b.c.WaitFor(&move));
  EXPECT_EQ(move.entry.id, a.id);
  EXPECT_EQ(move.entry.x, 176);
  EXPECT_EQ(move.entry.y, 299);

  // Far away, step by step: B stops hearing of A, and A gets a new known area.
  for (int x = 177; x <= 195; ++x) Walk(a, x, 299);
  sc::ObjectArea area;
  ASSERT_TRUE(a.c.WaitFor(&area));
  EXPECT_GT(area.x, 176);
  std::vector<uint8_t> cmd;
  int lastSeenX = 0;
  while (b.c.ReadCommand(&cmd, 300))
    if (cmd[0] == sc::ObjectMove::kCmd) lastSeenX = cmd[3] | (cmd[4] << 8);
  EXPECT_EQ(lastSeenX, 178 + kKnownRadius);

  // Coming back into view is an appearance again; leaving the stage is a departure.
  Walk(a, 190, 298);
  ASSERT_TRUE(b.c.WaitFor(&appear));
  EXPECT_EQ(appear.id, a.id);
  EXPECT_EQ(appear.x, 190);
  a.c.Send(cs::LeaveStage{a.id});
  sc::ObjectLeave leave;
  ASSERT_TRUE(b.c.WaitFor(&leave));
  EXPECT_EQ(leave.id, a.id);

  // Re-entering next to B and then dropping the connection.
  cs::EnterStage enter;
  enter.stage = 1;
  enter.x = 179;
  enter.y = 298;
  a.c.Send(enter);
  ASSERT_TRUE(b.c.WaitFor(&appear));
  a.c.Close();
  ASSERT_TRUE(b.c.WaitFor(&leave));
  EXPECT_EQ(leave.id, a.id);
}

TEST_F(WorldTest, ChatByMode) {
  Start();
  SPlayer a, b, far;
  ASSERT_TRUE(Join(a, "alpha", 175, 298));
  ASSERT_TRUE(Join(b, "beta", 177, 298));
  ASSERT_TRUE(Join(far, "gamma", 250, 298));

  // Normal chat reaches the known area, the speaker included; the sender is who the
  // connection logged in as, whatever the command claims.
  Say(a, 0, "hello", b.id, "beta");
  for (SPlayer* p : {&a, &b}) {
    sc::Chat m;
    ASSERT_TRUE(p->c.WaitFor(&m)) << p->name;
    EXPECT_EQ(m.sender, a.id);
    EXPECT_EQ(m.name.Str(), "alpha");
    EXPECT_EQ(m.mode, 0);
    EXPECT_EQ(Str(m.text), "hello");
  }
  EXPECT_TRUE(far.c.Silent());

  // A whisper goes to its target and back to the speaker only.
  Say(a, 1, "GAMMA psst");
  for (SPlayer* p : {&far, &a}) {
    sc::Chat m;
    ASSERT_TRUE(p->c.WaitFor(&m)) << p->name;
    EXPECT_EQ(m.sender, a.id);
    EXPECT_EQ(m.mode, 1);
    EXPECT_EQ(Str(m.text), "GAMMA psst");
  }
  EXPECT_TRUE(b.c.Silent());

  // A whisper to someone who is not connected is answered by the server with 101.
  Say(a, 1, "nobody are you there");
  sc::Chat absent;
  ASSERT_TRUE(a.c.WaitFor(&absent));
  EXPECT_EQ(absent.sender, 0);
  EXPECT_EQ(absent.mode, 101);
  EXPECT_EQ(absent.name.Str(), "nobody");

  // Group mode: a player in no group is a group of one.
  Say(b, 3, "team");
  sc::Chat own;
  ASSERT_TRUE(b.c.WaitFor(&own));
  EXPECT_EQ(own.mode, 3);
  EXPECT_TRUE(a.c.Silent());
}

std::vector<uint8_t> Entries(std::initializer_list<const char*> names) {
  std::vector<uint8_t> out;
  for (const char* n : names) {
    uint8_t e[13] = {};
    std::memcpy(e, n, std::strlen(n));
    out.insert(out.end(), e, e + 13);
  }
  return out;
}

TEST_F(WorldTest, ChatCommands) {
  cfg.operators = {"alpha"};
  Start();
  SPlayer a, b, c;
  ASSERT_TRUE(Join(a, "alpha", 175, 298));
  ASSERT_TRUE(Join(b, "beta", 300, 300));
  ASSERT_TRUE(Join(c, "gamma", 310, 300));
  auto command = [](SPlayer& p, uint8_t kind, std::vector<uint8_t> data) {
    cs::ChatCommand m;
    m.kind = kind;
    m.data = std::move(data);
    p.c.Send(m);
  };

  command(b, 2, {});
  sc::ChatReply r;
  ASSERT_TRUE(b.c.WaitFor(&r));
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.value, 3);

  command(b, 2, Entries({"ALPHA", "nobody"}));
  ASSERT_TRUE(b.c.WaitFor(&r));
  EXPECT_EQ(r.value, 0);
  ASSERT_EQ(r.data.size(), 26u);
  EXPECT_EQ(r.data[12], 1);
  EXPECT_EQ(r.data[25], 0);

  command(b, 3, {});
  ASSERT_TRUE(b.c.WaitFor(&r));
  EXPECT_EQ(r.kind, 3);
  EXPECT_EQ(r.value, 1);  // the first stage is region 1
  command(b, 3, Entries({"gamma", "nobody"}));
  ASSERT_TRUE(b.c.WaitFor(&r));
  ASSERT_EQ(r.data.size(), 26u);
  EXPECT_EQ(r.data[12], 1);
  EXPECT_EQ(r.data[25], 0);

  // Operator commands: refused silently to others, served to the operator.
  command(b, 1, Text("I am the operator"));
  command(b, 4, Entries({"gamma"}));
  EXPECT_TRUE(c.c.Silent());
  EXPECT_TRUE(a.c.Silent());

  command(a, 1, Text("server restarts soon"));
  for (SPlayer* p : {&a, &b, &c}) {
    ASSERT_TRUE(p->c.WaitFor(&r)) << p->name;
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(Str(r.data), "server restarts soon");
  }

  command(a, 4, Entries({"gamma"}));
  ASSERT_TRUE(c.c.WaitFor(&r));
  EXPECT_EQ(r.kind, 4);
  EXPECT_EQ(r.value, 99);
  EXPECT_TRUE(c.c.WaitClosed());
  ASSERT_TRUE(a.c.WaitFor(&r));
  EXPECT_EQ(r.kind, 4);
  EXPECT_NE(r.value, 0);

  command(a, 5, Entries({"nobody"}));
  ASSERT_TRUE(a.c.WaitFor(&r));
  EXPECT_EQ(r.kind, 5);
  EXPECT_EQ(r.value, 0);
  command(a, 5, Entries({"beta"}));
  EXPECT_TRUE(b.c.WaitClosed());
  ASSERT_TRUE(a.c.WaitFor(&r));
  EXPECT_NE(r.value, 0);

  // An operator removing itself gets its answer, then the connection ends.
  command(a, 5, Entries({"alpha"}));
  ASSERT_TRUE(a.c.WaitFor(&r));
  EXPECT_NE(r.value, 0);
  EXPECT_TRUE(a.c.WaitClosed());
}

TEST_F(WorldTest, GroupsFormChatAndBreakUp) {
  Start();
  SPlayer a, b, c, d;
  ASSERT_TRUE(Join(a, "alpha", 175, 298));
  ASSERT_TRUE(Join(b, "beta", 300, 300));
  ASSERT_TRUE(Join(c, "gamma", 200, 200));
  ASSERT_TRUE(Join(d, "delta", 176, 298));
  auto invite = [&](SPlayer& from, SPlayer& to) {
    from.c.Send(cs::GroupInvite{to.id});
    sc::GroupInvite inv;
    ASSERT_TRUE(to.c.WaitFor(&inv));
    EXPECT_EQ(inv.inviter, from.id);
    EXPECT_EQ(inv.name.Str(), from.name);
    to.c.Send(cs::GroupAccept{from.id});
  };
  // Accepting without an invitation does nothing.
  d.c.Send(cs::GroupAccept{a.id});
  invite(a, b);
  sc::GroupJoined joined;
  ASSERT_TRUE(b.c.WaitFor(&joined));
  EXPECT_EQ(joined.leader, a.id);
  EXPECT_EQ(joined.members[0], a.id);
  EXPECT_EQ(joined.members[1], b.id);
  sc::GroupMemberJoinedLeader toLeader;
  ASSERT_TRUE(a.c.WaitFor(&toLeader));
  EXPECT_EQ(toLeader.member, b.id);
  invite(a, c);
  ASSERT_TRUE(c.c.WaitFor(&joined));
  EXPECT_EQ(joined.members[2], c.id);
  sc::GroupMemberJoined toMember;
  ASSERT_TRUE(b.c.WaitFor(&toMember));
  EXPECT_EQ(toMember.member, c.id);

  // Group chat reaches the members wherever they stand, and nobody else.
  Say(c, 3, "to the group");
  for (SPlayer* p : {&a, &b, &c}) {
    sc::Chat m;
    ASSERT_TRUE(p->c.WaitFor(&m)) << p->name;
    EXPECT_EQ(m.sender, c.id);
    EXPECT_EQ(m.mode, 3);
  }
  EXPECT_TRUE(d.c.Silent());

  cs::AskGroupNames names;
  names.members[0] = b.id;
  names.members[1] = c.id;
  names.members[2] = d.id;  // not a member
  b.c.Send(names);
  sc::GroupNames got;
  ASSERT_TRUE(b.c.WaitFor(&got));
  EXPECT_EQ(got.members[0].name.Str(), "beta");
  EXPECT_EQ(got.members[1].name.Str(), "gamma");
  EXPECT_EQ(got.members[2].id, 0);

  // A member cannot expel; the leader leaving hands the group to the next member.
  b.c.Send(cs::GroupExpel{c.id});
  b.c.Send(cs::GroupLeave{});
  sc::GroupMemberLeft left;
  for (SPlayer* p : {&a, &c}) {
    ASSERT_TRUE(p->c.WaitFor(&left)) << p->name;
    EXPECT_EQ(left.member, b.id);
  }
  a.c.Close();
  sc::GroupLeaderChanged changed;
  ASSERT_TRUE(c.c.WaitFor(&changed));
  EXPECT_EQ(changed.leader, a.id);
  EXPECT_EQ(changed.newLeader, c.id);
  ASSERT_TRUE(c.c.WaitFor(&left));
  EXPECT_EQ(left.member, a.id);
  // Alone again: group chat comes back to the speaker only.
  Say(c, 3, "anyone?");
  sc::Chat m;
  ASSERT_TRUE(c.c.WaitFor(&m));
  EXPECT_TRUE(b.c.Silent());
}

TEST_F(WorldTest, DropPickUpAndGiveKeepRecordsAndGroundConsistent) {
  Start();
  SPlayer a, b;
  ASSERT_TRUE(Join(a, "alpha", 175, 298));
  ASSERT_TRUE(Join(b, "beta", 177, 298));
  // The template's inventory: 96, Sword, Quest, Ring, 60.
  ASSERT_EQ(Inventory(a, 6), (std::vector<uint16_t>{96, kSword, kQuestItem, kGiveOnly, 60, 0}));

  auto drop = [](SPlayer& p, uint16_t item, int x, int y) {
    cs::Drop d;
    d.myId = p.id;
    d.item = item;
    d.x = static_cast<uint16_t>(x);
    d.y = static_cast<uint16_t>(y);
    p.c.Send(d);
    std::vector<uint8_t> cmd;
    while (p.c.ReadCommand(&cmd))
      if (cmd[0] == sc::DropAccepted::kCmd || cmd[0] == sc::DropRefused::kCmd) return cmd[0] == 43;
    ADD_FAILURE() << "no answer to a drop";
    return false;
  };
  struct {
    const char* what;
    uint16_t item;
    int x, y;
  } refused[] = {
      {"an item that may not be dropped", kQuestItem, 176, 299},
      {"an item not carried", kAnvil, 176, 299},
      {"a blocked cell", kSword, 181, 301},
      {"a cell where someone stands", kSword, 177, 298},
      {"out of reach", kSword, 175 + kKnownRadius + 1, 298},
  };
  for (const auto& r : refused) EXPECT_FALSE(drop(a, r.item, r.x, r.y)) << r.what;

  ASSERT_TRUE(drop(a, kSword, 176, 299));
  sc::ItemLies lies;
  ASSERT_TRUE(b.c.WaitFor(&lies));
  EXPECT_EQ(lies.item, kSword);
  EXPECT_EQ(lies.x, 176);
  EXPECT_EQ(lies.y, 299);
  EXPECT_FALSE(drop(a, kSword, 176, 299)) << "an item already lies there";
  // The server took the sword off at once; the client's own report of slot 1 must not
  // take a second item.
  EXPECT_EQ(Inventory(a, 5), (std::vector<uint16_t>{96, kQuestItem, kGiveOnly, 60, 0}));
  Report(a, 57, 1);
  EXPECT_EQ(Inventory(a, 5), (std::vector<uint16_t>{96, kQuestItem, kGiveOnly, 60, 0}));

  // Picking up: only within reach, once.
  cs::PickUp pick;
  pick.myId = b.id;
  pick.item = kSword;
  pick.x = 176;
  pick.y = 299;
  b.c.Send(pick);  // B stands at (177, 298): next to it
  sc::ItemPicked picked;
  for (SPlayer* p : {&a, &b}) {
    ASSERT_TRUE(p->c.WaitFor(&picked)) << p->name;
    EXPECT_EQ(picked.id, b.id);
    EXPECT_EQ(picked.x, 176);
  }
  EXPECT_EQ(Inventory(b, 6), (std::vector<uint16_t>{96, kSword, kQuestItem, kGiveOnly, 60, kSword}));
  Report(b, 51, 5, kSword);
  EXPECT_EQ(Inventory(b, 7), (std::vector<uint16_t>{96, kSword, kQuestItem, kGiveOnly, 60, kSword, 0}));
  b.c.Send(pick);
  EXPECT_TRUE(a.c.Silent()) << "a second pick-up of the same cell";

  // Giving: the receiver accepts; the ring moves from A to B exactly once.
  cs::Give give;
  give.receiver = b.id;
  give.item = kGiveOnly;
  a.c.Send(give);
  sc::GiftOffer offer;
  ASSERT_TRUE(b.c.WaitFor(&offer));
  EXPECT_EQ(offer.giver, a.id);
  EXPECT_EQ(offer.item, kGiveOnly);
  Report(b, 51, 6, kGiveOnly);
  b.c.Send(cs::AcceptGift{a.id});
  sc::GiftAccepted accepted;
  ASSERT_TRUE(a.c.WaitFor(&accepted));
  EXPECT_EQ(Inventory(a, 4), (std::vector<uint16_t>{96, kQuestItem, 60, 0}));
  Report(a, 57, 2);
  EXPECT_EQ(Inventory(a, 4), (std::vector<uint16_t>{96, kQuestItem, 60, 0}));
  EXPECT_EQ(Inventory(b, 8),
            (std::vector<uint16_t>{96, kSword, kQuestItem, kGiveOnly, 60, kSword, kGiveOnly, 0}));

  // A refused gift changes nothing; an item that may not be given is refused at once.
  give.receiver = a.id;
  give.item = kSword;
  b.c.Send(give);
  ASSERT_TRUE(a.c.WaitFor(&offer));
  a.c.Send(cs::RefuseGift{b.id});
  sc::GiftRefused refusedGift;
  ASSERT_TRUE(b.c.WaitFor(&refusedGift));
  give.item = kQuestItem;
  b.c.Send(give);
  ASSERT_TRUE(b.c.WaitFor(&refusedGift));
  EXPECT_TRUE(a.c.Silent());
  EXPECT_EQ(Inventory(b, 8),
            (std::vector<uint16_t>{96, kSword, kQuestItem, kGiveOnly, 60, kSword, kGiveOnly, 0}));

  // What was stored survives the players' leaving: a new session reads it back.
  a.c.Close();
  b.c.Close();
  ASSERT_EQ(LoginRaw(srv->LoginPort(), "beta", "secret").size(), kHandOverSize);
  SPlayer again;
  ASSERT_TRUE(again.c.Connect(srv->GamePort()));
  cs::Login login;
  login.name.Set("beta");
  again.c.Send(login);
  sc::LoginAnswer ans;
  ASSERT_TRUE(again.c.WaitFor(&ans));
  again.id = ans.id;
  EXPECT_EQ(Inventory(again, 8),
            (std::vector<uint16_t>{96, kSword, kQuestItem, kGiveOnly, 60, kSword, kGiveOnly, 0}));
}

TEST_F(WorldTest, CarryingRulesRefuseAPickUp) {
  // An anvil lies next to A.
  ASSERT_TRUE(SeedGround(cfg.dbPath, {{176, 298, kAnvil}}));
  Start();
  SPlayer a;
  ASSERT_TRUE(Join(a, "alpha", 175, 298));
  sc::ItemsPlaced placed;
  ASSERT_TRUE(a.c.WaitFor(&placed));
  cs::PickUp pick;
  pick.myId = a.id;
  pick.item = kAnvil;
  pick.x = 176;
  pick.y = 298;
  a.c.Send(pick);  // far too heavy for a new character
  EXPECT_TRUE(a.c.Silent());
}

TEST_F(WorldTest, MonstersWanderAndAppearToPlayers) {
  cfg.monstersPerStage = 3;
  cfg.wanderRadius = 3;
  cfg.monsterStepMs = 60;
  cfg.tickMs = 20;
  Start();
  SForm f;
  f.name = "alpha";
  ASSERT_EQ(SignUp(srv->SignUpPort(), f), 'P');
  ASSERT_EQ(LoginRaw(srv->LoginPort(), "alpha", "secret").size(), kHandOverSize);
  CClient c;
  ASSERT_TRUE(c.Connect(srv->GamePort()));
  cs::Login login;
  login.name.Set("alpha");
  c.Send(login);
  sc::LoginAnswer ans;
  ASSERT_TRUE(c.WaitFor(&ans));
  cs::EnterStage enter;
  enter.stage = 1;
  enter.x = 175;
  enter.y = 298;
  c.Send(enter);
  sc::ObjectArea area;
  ASSERT_TRUE(c.WaitFor(&area));
  ASSERT_EQ(area.objects.size(), 3u);
  for (const auto& o : area.objects) {
    EXPECT_GE(o.id, kFirstMonsterId);
    EXPECT_EQ(o.kind, kMonsterKind);
    EXPECT_EQ(o.speed, 5);
  }
  sc::ObjectMove move;
  ASSERT_TRUE(c.WaitFor(&move));
  EXPECT_GE(move.entry.id, kFirstMonsterId);
  EXPECT_LE(std::abs(move.entry.x - 175), 6);

  cs::AskRecordField q;
  q.id = area.objects[0].id;
  q.code = 1;
  c.Send(q);
  sc::RecordField name;
  ASSERT_TRUE(c.WaitFor(&name));
  EXPECT_EQ(name.name.Str(), "Remora");
}

}  // namespace
}  // namespace kv::server::test
