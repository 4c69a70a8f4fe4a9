// The player's group and duels: requests through the group state, server notices fed as
// commands through the dispatcher, the bytes that go out, the messages shown.
#include "client/world/Group.h"

#include <fstream>

#include "client/ui/Interface.h"
#include "common/ResFile.h"
#include "tests/world/WorldFixture.h"

namespace kv::test {
namespace {

using Slots = std::array<uint16_t, kGroupSlots>;

// Each test starts with the player, kMyId, in the world as a group of one, seven named characters
// 20 to 26 nearby, the server command owners installed, and a fed socket as the game socket;
// whatever this setup sent or showed is cleared.
class GroupTest : public WorldTest {
 protected:
  CMySocket sock;
  CCharacterObj* me = nullptr;

  void SetUp() override {
    WorldTest::SetUp();
    world->InstallCommandOwners();
    LoginAnswers().myId = kMyId;
    Game().gameSocket = &sock;
    me = Enter(60, 60, 12);
    Group().Reset(kMyId);
    for (uint16_t id : {20, 21, 22, 23, 24, 25, 26}) Other(id);
    // Cleared last, so nothing from the setup is counted by any test.
    sent.Clear();
    world->Messages().Clear();
  }
  void TearDown() override {
    // Cleared before the socket member is destroyed, so the game keeps no pointer to it.
    Game().gameSocket = nullptr;
    ResetServerCommandOwners();
    Group().Reset(0);
    WorldTest::TearDown();
  }

  // Ids map to cells by id % 5 across and id / 5 % 5 down: 20 lands at 62,62 and 25 at 62,58; the
  // names P20 and so on are what the expected messages use.
  CCharacterObj* Other(uint16_t id) {
    CCharacterObj* c = world->CreateCharacter(id, 62 + id % 5, 58 + id / 5 % 5, 0, 0, 0);
    EXPECT_NE(c, nullptr) << id;
    if (c) c->Record().SetName("P" + std::to_string(id));
    return c;
  }

  template <class T>
  void Feed(const T& m) {
    // The notice goes in as the bytes a server would send and is read back through the dispatcher,
    // so decoding and routing are tested along with the group code.
    std::vector<uint8_t> b = proto::EncodeToBytes(m);
    sock.AppendReceived(b.data(), b.size());
    DispatchServerCommand();
  }

  void SetGroup(uint16_t leader, Slots slots) {
    proto::sc::GroupJoined j;
    j.leader = leader;
    for (int i = 0; i < kGroupSlots; ++i) j.members[i] = slots[size_t(i)];
    Feed(j);
    // Joining itself sends the 66 record and a names request and shows a message; these are
    // cleared so each case starts with no output.
    sent.Clear();
    world->Messages().Clear();
  }

  Slots Current() {
    Slots s{};
    for (int i = 0; i < kGroupSlots; ++i) s[size_t(i)] = Group().Member(i);
    return s;
  }

  // The record a 66 carries.
  static std::vector<uint8_t> Record66(uint16_t leader, Slots slots) {
    proto::cs::GroupRecord r;
    r.leader = leader;
    for (int i = 0; i < kGroupSlots; ++i) r.members[i] = slots[size_t(i)];
    return proto::EncodeToBytes(r);
  }
  static std::vector<uint8_t> Ask82(std::vector<uint16_t> ids) {
    proto::cs::AskGroupNames a;
    // Ids are packed from the front; callers list only the other members in slot order, leaving
    // out empty slots and the player's own id.
    for (size_t i = 0; i < ids.size(); ++i) a.members[i] = ids[i];
    return proto::EncodeToBytes(a);
  }
  template <class T>
  static std::vector<uint8_t> U16Cmd(uint16_t v) {
    T m;
    std::vector<uint8_t> b = proto::EncodeToBytes(m);
    // Bytes 1 and 2 hold the id low byte first: for 20 they are 20 and 0.
    b[1] = uint8_t(v), b[2] = uint8_t(v >> 8);
    return b;
  }

  int MessagesShown() { return world->Messages().Count(); }
};

TEST_F(GroupTest, LoginLeavesAGroupOfOne) {
  Group().Reset(kMyId);
  EXPECT_EQ(Group().Leader(), kMyId);
  EXPECT_EQ(Current(), (Slots{kMyId, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(Group().Alone());
  EXPECT_TRUE(Group().CanInvite());
  EXPECT_FALSE(Group().MayLeave());
  EXPECT_FALSE(Group().IsLeaderWithMembers());
  // The player's side follows the group leader.
  EXPECT_EQ(me->side, kMyId);
}

TEST_F(GroupTest, AloneCanInviteButNotLeaveOrDissolve) {
  Group().InviteToGroup(20);
  ASSERT_EQ(sent.commands.size(), 1u);
  EXPECT_EQ(sent.commands[0], U16Cmd<proto::cs::GroupInvite>(20));
  EXPECT_EQ(LastMessage(), "P20님을 초청 하였습니다.");
  sent.Clear();
  Group().LeaveGroup();
  // Alone, leaving and dissolving only show a message; the checks below confirm nothing went out
  // and the slots are unchanged.
  EXPECT_EQ(LastMessage(), LoadGameString(67));
  Group().DissolveGroup();
  EXPECT_EQ(LastMessage(), "당신은 리더가 아닙니다.");
  EXPECT_TRUE(sent.commands.empty());
  EXPECT_EQ(Current(), (Slots{kMyId, 0, 0, 0, 0, 0}));
}

TEST_F(GroupTest, InviteRefusals) {
  struct {
    const char* what;
    uint16_t leader;
    Slots slots;
    uint16_t target;
    const char* message;  // null: nothing at all
  } cases[] = {
      {"full group", kMyId, {kMyId, 20, 21, 22, 23, 24}, 25, "초청 할 수 없습니다."},
      {"not the leader", 20, {20, kMyId, 0, 0, 0, 0}, 25, "초청 할 수 없습니다."},
      {"a monster", kMyId, {kMyId, 0, 0, 0, 0, 0}, 1500, nullptr},
      {"myself", kMyId, {kMyId, 0, 0, 0, 0, 0}, kMyId, nullptr},
      {"nobody here", kMyId, {kMyId, 0, 0, 0, 0, 0}, 99, nullptr},
  };
  // Character 1500 is made to exist, so the monster case is refused silently even though the
  // target is present.
  ASSERT_NE(world->CreateCharacter(1500, 70, 70, 101, 0, 0), nullptr);
  for (const auto& c : cases) {
    // SetGroup resets the group for each case, so no case depends on the one before.
    SetGroup(c.leader, c.slots);
    Group().InviteToGroup(c.target);
    // No refusal sends anything; the full group and the non-leader get a message, the other cases
    // nothing.
    EXPECT_TRUE(sent.commands.empty()) << c.what;
    if (c.message)
      EXPECT_EQ(LastMessage(), c.message) << c.what;
    else
      EXPECT_EQ(MessagesShown(), 0) << c.what;
  }
}

TEST_F(GroupTest, InvitationAcceptedOnlyFromThePendingInviterWhenAlone) {
  Group().AcceptInvitation(20);
  EXPECT_EQ(LastMessage(), "초청을 받지 않았습니다.");
  proto::sc::GroupInvite inv;
  inv.inviter = 20;
  inv.name.Set("P20");
  Feed(inv);
  // The invitation notice records 20 as pending; accepting 21 then fails because only the pending
  // inviter can be accepted.
  EXPECT_EQ(Group().PendingInvitation(), 20);
  EXPECT_EQ(LastMessage(), "P20님이 당신을 그룹에 초청 하였습니다.");
  Group().AcceptInvitation(21);
  EXPECT_EQ(LastMessage(), "초청을 받지 않았습니다.");
  EXPECT_TRUE(sent.commands.empty());
  Group().AcceptInvitation(20);
  ASSERT_EQ(sent.commands.size(), 1u);
  // Accepting sends one command carrying the inviter's id.
  EXPECT_EQ(sent.commands[0], U16Cmd<proto::cs::GroupAccept>(20));

  // Already in a group with others: message 61, nothing sent.
  SetGroup(kMyId, {kMyId, 22, 0, 0, 0, 0});
  // A fresh invitation is pending again, so the refusal below is for being in a group with others,
  // not for a missing invitation.
  Feed(inv);
  sent.Clear();
  Group().AcceptInvitation(20);
  EXPECT_EQ(LastMessage(), "당신은 그룹에 속해 있습니다.");
  EXPECT_TRUE(sent.commands.empty());

  // A battle forgets it.
  Group().ForgetPending();
  // Back to a group of one, so the refusal that follows can only come from the forgotten
  // invitation.
  Group().Reset(kMyId);
  Group().AcceptInvitation(20);
  EXPECT_EQ(LastMessage(), "초청을 받지 않았습니다.");
}

TEST_F(GroupTest, JoiningTakesTheRecordAndAsksForNames) {
  proto::sc::GroupJoined j;
  j.leader = 20;
  uint16_t m[6] = {20, 21, kMyId, 0, 0, 0};
  std::copy(m, m + 6, j.members);
  Feed(j);
  EXPECT_EQ(Group().Leader(), 20);
  EXPECT_EQ(me->side, 20);
  EXPECT_EQ(Current(), (Slots{20, 21, kMyId, 0, 0, 0}));
  // Joining answers with the 66 record it took, then asks for the names of the other members, 20
  // and 21, without the player's own id.
  ASSERT_EQ(sent.commands.size(), 2u);
  EXPECT_EQ(sent.commands[0], Record66(20, {20, 21, kMyId, 0, 0, 0}));
  EXPECT_EQ(sent.commands[1], Ask82({20, 21}));
  EXPECT_EQ(LastMessage(), "당신은 그룹에 참가 하였습니다.");
  EXPECT_TRUE(Group().MayLeave());
  // As a member, not the leader, the player may leave but may not invite.
  EXPECT_FALSE(Group().CanInvite());
}

TEST_F(GroupTest, MembersJoiningFillTheFirstEmptySlot) {
  SetGroup(kMyId, {kMyId, 0, 21, 0, 0, 0});
  proto::sc::GroupMemberJoinedLeader l;
  l.member = 22;
  Feed(l);
  // 22 takes slot 1, the first empty one, ahead of 21's slot; slots are not compacted.
  EXPECT_EQ(Current(), (Slots{kMyId, 22, 21, 0, 0, 0}));
  ASSERT_EQ(sent.commands.size(), 3u);
  // As leader the player first confirms the new member, then sends the record and asks for names
  // in slot order.
  EXPECT_EQ(sent.commands[0], U16Cmd<proto::cs::GroupConfirm>(22));
  EXPECT_EQ(sent.commands[1], Record66(kMyId, {kMyId, 22, 21, 0, 0, 0}));
  EXPECT_EQ(sent.commands[2], Ask82({22, 21}));
  EXPECT_EQ(LastMessage(), "그룹원이 추가되었습니다.");

  sent.Clear();
  proto::sc::GroupMemberJoined j;
  j.member = 23;
  Feed(j);
  EXPECT_EQ(Current(), (Slots{kMyId, 22, 21, 23, 0, 0}));
  // Unlike the leader's notice above, this one sends no confirm, only the record and the names
  // request.
  EXPECT_EQ(sent.Codes(), (std::vector<int>{66, 82}));
  // A member already listed is not listed twice.
  Feed(j);
  EXPECT_EQ(Current(), (Slots{kMyId, 22, 21, 23, 0, 0}));
}

TEST_F(GroupTest, LeaderRequests) {
  SetGroup(kMyId, {kMyId, 20, 21, 0, 0, 0});
  Group().ExpelMember(25);  // not in the group: nothing
  EXPECT_TRUE(sent.commands.empty());
  EXPECT_EQ(MessagesShown(), 0);
  Group().ExpelMember(20);
  // Expelling zeroes the member's slot and leaves the gap.
  EXPECT_EQ(Current(), (Slots{kMyId, 0, 21, 0, 0, 0}));
  ASSERT_EQ(sent.commands.size(), 2u);
  EXPECT_EQ(sent.commands[0], U16Cmd<proto::cs::GroupExpel>(20));
  EXPECT_EQ(sent.commands[1], Record66(kMyId, {kMyId, 0, 21, 0, 0, 0}));
  EXPECT_EQ(LastMessage(), "그룹 리더의 권한으로 그룹원을 탈퇴 시켰습니다.");

  sent.Clear();
  Group().HandOverLeadership(21);
  EXPECT_EQ(Group().Leader(), 21);
  EXPECT_EQ(me->side, 21);
  ASSERT_EQ(sent.commands.size(), 2u);
  EXPECT_EQ(sent.commands[0], U16Cmd<proto::cs::GroupHandOver>(21));
  // After handing over, the record names 21 as leader while the slots stay as they were.
  EXPECT_EQ(sent.commands[1], Record66(21, {kMyId, 0, 21, 0, 0, 0}));
  EXPECT_EQ(LastMessage(), "그룹 리더의 권한으로 그룹 리더를 바꾸었습니다.");

  // No longer the leader.
  sent.Clear();
  Group().ExpelMember(21);
  Group().HandOverLeadership(21);
  Group().DissolveGroup();
  EXPECT_TRUE(sent.commands.empty());
  // None of the three leader-only requests changed the leader or sent anything.
  EXPECT_EQ(Group().Leader(), 21);

  SetGroup(kMyId, {kMyId, 20, 0, 0, 0, 0});
  Group().DissolveGroup();
  EXPECT_EQ(Current(), (Slots{kMyId, 0, 0, 0, 0, 0}));
  // The dissolve request goes first, then the record of the group of one.
  EXPECT_EQ(sent.Codes(), (std::vector<int>{67, 66}));
}

TEST_F(GroupTest, MemberLeaves) {
  SetGroup(20, {20, kMyId, 21, 0, 0, 0});
  Group().LeaveGroup();
  EXPECT_EQ(Current(), (Slots{kMyId, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Group().Leader(), kMyId);
  ASSERT_EQ(sent.commands.size(), 2u);
  // Leaving is the single-byte 80 command, followed by the record of a new group of one led by the
  // player.
  EXPECT_EQ(sent.commands[0], std::vector<uint8_t>{80});
  EXPECT_EQ(sent.commands[1], Record66(kMyId, {kMyId, 0, 0, 0, 0, 0}));
  EXPECT_EQ(LastMessage(), "그룹원이 탈퇴하였습니다.");
}

TEST_F(GroupTest, NoticeOfALeaverPassesLeadershipOnlyFromTheLeader) {
  struct {
    const char* what;
    uint16_t leader;
    Slots before;
    uint16_t leaver;
    uint16_t leaderAfter;
    Slots after;
    bool changed;
  } cases[] = {
      {"leader first, I am next", 20, {20, kMyId, 21, 0, 0, 0}, 20, kMyId, {0, kMyId, 21, 0, 0, 0}, true},
      {"leader first, another next", 20, {20, 21, kMyId, 0, 0, 0}, 20, 21, {0, 21, kMyId, 0, 0, 0}, true},
      {"leader behind an empty slot", 20, {0, 20, kMyId, 0, 0, 0}, 20, kMyId, {0, 0, kMyId, 0, 0, 0}, true},
      {"a member before me", 20, {21, 20, kMyId, 0, 0, 0}, 21, 20, {0, 20, kMyId, 0, 0, 0}, true},
      {"a member behind me", 20, {20, kMyId, 21, 0, 0, 0}, 21, 20, {20, kMyId, 0, 0, 0, 0}, true},
      {"I lead, a member leaves", kMyId, {kMyId, 21, 22, 0, 0, 0}, 21, kMyId, {kMyId, 0, 22, 0, 0, 0}, true},
      {"not in the group", 20, {20, kMyId, 0, 0, 0, 0}, 25, 20, {20, kMyId, 0, 0, 0, 0}, false},
      {"myself", 20, {20, kMyId, 0, 0, 0, 0}, kMyId, 20, {20, kMyId, 0, 0, 0, 0}, false},
  };
  // When the leader leaves, leadership passes to the first non-empty slot left after clearing the
  // leaver; any other leaver only clears its slot. A leaver not in the group, or the player,
  // changes nothing and sends nothing.
  for (const auto& c : cases) {
    SetGroup(c.leader, c.before);
    proto::sc::GroupMemberLeft m;
    m.member = c.leaver;
    Feed(m);
    EXPECT_EQ(Group().Leader(), c.leaderAfter) << c.what;
    EXPECT_EQ(Current(), c.after) << c.what;
    EXPECT_EQ(me->side, c.leaderAfter) << c.what;
    if (c.changed) {
      ASSERT_EQ(sent.commands.size(), 1u) << c.what;
      // Each changed case sends one 66 record of the new state and shows the leaver message.
      EXPECT_EQ(sent.commands[0], Record66(c.leaderAfter, c.after)) << c.what;
      EXPECT_EQ(LastMessage(), "그룹원이 탈퇴하였습니다.") << c.what;
    } else {
      EXPECT_TRUE(sent.commands.empty()) << c.what;
      EXPECT_EQ(MessagesShown(), 0) << c.what;
    }
  }
}

TEST_F(GroupTest, LeaderNotices) {
  struct {
    const char* what;
    int command;  // 67, 68, 69
    uint16_t a, b;
    uint16_t leaderAfter;
    Slots after;
    const char* message;  // null: ignored, nothing sent
  } cases[] = {
      {"dissolved by our leader", 67, 20, 0, kMyId, {kMyId, 0, 0, 0, 0, 0}, "그룹이 해체 되었습니다."},
      {"dissolved by another", 67, 21, 0, 20, {20, kMyId, 21, 0, 0, 0}, nullptr},
      {"I am expelled", 68, 20, kMyId, kMyId, {kMyId, 0, 0, 0, 0, 0}, "당신은 그룹에서 추방 되었습니다."},
      {"another expelled",
       68,
       20,
       21,
       20,
       {20, kMyId, 0, 0, 0, 0},
       "그룹 리더의 권한으로 그룹원을 탈퇴 시켰습니다."},
      {"expelled one not ours", 68, 20, 25, 20, {20, kMyId, 21, 0, 0, 0}, nullptr},
      {"expelled by another leader", 68, 22, 21, 20, {20, kMyId, 21, 0, 0, 0}, nullptr},
      {"new leader", 69, 20, 21, 21, {20, kMyId, 21, 0, 0, 0}, "그룹 리더가 바뀌었습니다."},
      {"new leader elsewhere", 69, 22, 21, 20, {20, kMyId, 21, 0, 0, 0}, nullptr},
  };
  for (const auto& c : cases) {
    // Every case starts from leader 20 with the player and 21; a notice counts only when it comes
    // from leader 20 and, for an expulsion, names one of the members.
    SetGroup(20, {20, kMyId, 21, 0, 0, 0});
    if (c.command == 67) {
      proto::sc::GroupDissolved m;
      m.leader = c.a;
      Feed(m);
    } else if (c.command == 68) {
      proto::sc::GroupExpelled m;
      m.leader = c.a;
      m.member = c.b;
      Feed(m);
    } else {
      proto::sc::GroupLeaderChanged m;
      m.leader = c.a;
      m.newLeader = c.b;
      Feed(m);
    }
    EXPECT_EQ(Group().Leader(), c.leaderAfter) << c.what;
    EXPECT_EQ(Current(), c.after) << c.what;
    if (c.message) {
      ASSERT_EQ(sent.commands.size(), 1u) << c.what;
      // Handled notices send the record of the group as it now stands, as with a leaver.
      EXPECT_EQ(sent.commands[0], Record66(c.leaderAfter, c.after)) << c.what;
      EXPECT_EQ(LastMessage(), c.message) << c.what;
    } else {
      EXPECT_TRUE(sent.commands.empty()) << c.what;
      EXPECT_EQ(MessagesShown(), 0) << c.what;
    }
  }
}

TEST_F(GroupTest, StatusRequestsAndTable) {
  SetGroup(20, {20, 21, kMyId, 0, 22, 0});
  Group().RequestMemberStatus();
  Group().RequestMemberNames();
  ASSERT_EQ(sent.commands.size(), 2u);
  std::vector<uint8_t> ask81 = Ask82({20, 21, 22});
  // The status request has the names request's layout with a different first byte, asking for 20,
  // 21 and 22 and skipping the player and the empty slot.
  ask81[0] = 81;
  EXPECT_EQ(sent.commands[0], ask81);
  EXPECT_EQ(sent.commands[1], Ask82({20, 21, 22}));

  proto::sc::GroupStatus s;
  s.members[0] = {21, 50, 40, 11, 12, 13, 14, 15};
  s.members[1] = {0, 99, 99, 99, 99, 99, 99, 99};  // no id: dropped
  s.members[2] = {20, 60, 30, 1, 2, 3, 4, 5};
  // The entry with id 0 is dropped, so 20 goes to table entry 1, right after 21.
  Feed(s);
  proto::sc::GroupNames n;
  n.members[0].id = 20;
  n.members[0].cls = 3;
  n.members[0].name.Set("Leader");
  // The names notice fills class and name into the existing entry for 20 rather than a new one.
  Feed(n);
  EXPECT_EQ(Group().Status(0).id, 21);
  EXPECT_EQ(Group().Status(0).record.HP(), 50);
  EXPECT_EQ(Group().Status(0).record.MP(), 40);
  EXPECT_EQ(Group().Status(0).record.Wisdom(), 11);
  EXPECT_EQ(Group().Status(0).record.Strength(), 12);
  EXPECT_EQ(Group().Status(0).record.Sinew(), 13);
  EXPECT_EQ(Group().Status(0).record.Dexterity(), 14);
  EXPECT_EQ(Group().Status(0).record.Brave(), 15);
  EXPECT_EQ(Group().Status(1).id, 20);
  EXPECT_EQ(Group().Status(1).record.HP(), 60);
  EXPECT_EQ(Group().Status(1).record.Class(), 3);
  EXPECT_EQ(Group().Status(1).record.Name(), "Leader");

  // 21 leaves: its entry is cleared by the next status notice; the table holds 8.
  proto::sc::GroupMemberLeft left;
  left.member = 21;
  Feed(left);
  proto::sc::GroupStatus more;
  for (int i = 0; i < 5; ++i) more.members[i] = {uint16_t(30 + i), 1, 1, 1, 1, 1, 1, 1};
  // The first of these notices clears 21's entry 0, then stores 30 there and 31 to 34 in entries 2
  // to 5, beside 20 in entry 1.
  Feed(more);
  for (int i = 0; i < 5; ++i) more.members[i] = {uint16_t(35 + i), 2, 2, 2, 2, 2, 2, 2};
  Feed(more);
  std::vector<int> ids;
  for (int i = 0; i < kGroupStatusEntries; ++i) ids.push_back(Group().Status(i).id);
  // The second notice cleared 30 to 34 (not members) before storing 35 to 39.
  EXPECT_EQ(ids, (std::vector<int>{35, 20, 36, 37, 38, 39, 0, 0}));
}

TEST_F(GroupTest, StatusTableFullDropsTheRest) {
  SetGroup(kMyId, {kMyId, 20, 21, 22, 23, 24});
  proto::sc::GroupStatus s;
  for (int i = 0; i < 5; ++i) s.members[i] = {uint16_t(20 + i), uint16_t(i), 0, 0, 0, 0, 0, 0};
  Feed(s);
  // Five more ids in one notice: three fit, two are dropped.
  proto::sc::GroupStatus t;
  for (int i = 0; i < 5; ++i) t.members[i] = {uint16_t(30 + i), 9, 0, 0, 0, 0, 0, 0};
  // The table holds eight entries and five are used, so 30 to 32 go in and 33 and 34 are lost.
  Feed(t);
  std::vector<int> ids;
  for (int i = 0; i < kGroupStatusEntries; ++i) ids.push_back(Group().Status(i).id);
  EXPECT_EQ(ids, (std::vector<int>{20, 21, 22, 23, 24, 30, 31, 32}));
  // An id already in the table keeps its entry.
  s.members[0] = {20, 77, 0, 0, 0, 0, 0, 0};
  Feed(s);
  EXPECT_EQ(Group().Status(0).id, 20);
  EXPECT_EQ(Group().Status(0).record.HP(), 77);
}

TEST_F(GroupTest, Duels) {
  // Below level 10 nothing is sent.
  world->PlayerRecord().Set32(recoff::kLevel, 9);
  Group().ChallengeDuel(20);
  EXPECT_EQ(LastMessage(), LoadGameString(77));
  Group().AcceptDuel(20);
  EXPECT_EQ(LastMessage(), LoadGameString(77));
  EXPECT_TRUE(sent.commands.empty());
  // Level 10 is the lowest that may duel.
  world->PlayerRecord().Set32(recoff::kLevel, 10);

  Group().ChallengeDuel(99);
  // 99 does not exist, so the challenge is refused before anything is sent.
  EXPECT_EQ(LastMessage(), "상대방이 이 곳에 없습니다.");
  Group().ChallengeDuel(20);
  ASSERT_EQ(sent.commands.size(), 1u);
  EXPECT_EQ(sent.commands[0], U16Cmd<proto::cs::DuelChallenge>(20));
  EXPECT_EQ(LastMessage(), "P20님에게 대전 신청을 하였습니다.");

  sent.Clear();
  Group().AcceptDuel(21);
  // With no challenge received, accepting only shows a message.
  EXPECT_EQ(LastMessage(), "대전 신청을 받지 못했습니다.");
  proto::sc::DuelChallenge d;
  d.challenger = 21;
  d.name.Set("P21");
  Feed(d);
  EXPECT_EQ(LastMessage(), "P21님이 대전을 신청하였습니다.");
  EXPECT_EQ(Group().PendingChallenge(), 21);
  Group().AcceptDuel(21);
  ASSERT_EQ(sent.commands.size(), 1u);
  proto::cs::TakeUpFight f;
  f.myId = kMyId;
  f.opponent = 21;
  f.kind = 1;
  // Accepting a duel sends a TakeUpFight with the player's id, the opponent and kind 1, not a bare
  // id like the other requests.
  EXPECT_EQ(sent.commands[0], proto::EncodeToBytes(f));

  // The challenger went away.
  sent.Clear();
  world->FindCharacter(21)->Remove();
  // A pending challenge is not enough: the challenger must still be in the world.
  Group().AcceptDuel(21);
  EXPECT_EQ(LastMessage(), "상대방이 이 곳에 없습니다.");
  EXPECT_TRUE(sent.commands.empty());

  Group().ForgetPending();
  // ForgetPending drops the duel challenge as well as the invitation.
  Group().AcceptDuel(21);
  EXPECT_EQ(LastMessage(), "대전 신청을 받지 못했습니다.");
}

// The profile and group window buttons through the interface's command processor, on the
// character whose profile was prepared.
class GroupButtons : public GroupTest {
 protected:
  std::unique_ptr<CInterfaceLayer> ui;
  void SetUp() override {
    // Checked before GroupTest::SetUp, so no world is built when the generated pack is missing.
    if (!std::ifstream(KV_PACK_PATH, std::ios::binary)) GTEST_SKIP() << "no generated pack";
    GroupTest::SetUp();
    PackSetPath(KV_PACK_PATH);
    ui = std::make_unique<CInterfaceLayer>();
    ConnectInterfaceToWorld();
    // Character 20 becomes the profiled character that the profile buttons act on.
    world->RequestProfile(world->FindCharacter(20));
    sent.Clear();
    // Both are cleared so only the commands each Post causes are seen.
    CommandRing().Clear();
  }
  void TearDown() override {
    ui.reset();
    GroupTest::TearDown();
  }
  void Post(int n) {
    PostCommand(n);
    // Processing right after posting makes each button act before Post returns.
    ui->ProcessCommands();
  }
};

TEST_F(GroupButtons, ProfileButtonsActOnTheProfiledCharacter) {
  Post(26);
  EXPECT_EQ(sent.Codes(), (std::vector<int>{60}));
  // U16At reads the id after the command byte: the target is 20, the profiled character.
  EXPECT_EQ(U16At(sent.commands[0], 1), 20);
  sent.Clear();
  Post(25);
  EXPECT_EQ(sent.Codes(), (std::vector<int>{83}));
  EXPECT_EQ(U16At(sent.commands[0], 1), 20);

  proto::sc::GroupInvite inv;
  inv.inviter = 20;
  Feed(inv);
  sent.Clear();
  // With 20's invitation pending, this button sends 61.
  Post(28);
  EXPECT_EQ(sent.Codes(), (std::vector<int>{61}));

  proto::sc::DuelChallenge d;
  d.challenger = 20;
  Feed(d);
  sent.Clear();
  int closed = 0;
  // Command 12 is registered to count calls, so the test can see the card being closed.
  ui->RegisterCommand(12, [&](CInterfaceLayer&, int) { ++closed; });
  Post(27);
  EXPECT_EQ(sent.Codes(), (std::vector<int>{26}));
  // The match button closes the card, also when there is nothing to accept.
  EXPECT_EQ(closed, 1);
  Group().ForgetPending();
  Post(27);
  EXPECT_EQ(LastMessage(), "대전 신청을 받지 못했습니다.");
  EXPECT_EQ(closed, 2);
}

TEST_F(GroupButtons, GroupWindowButtons) {
  SetGroup(kMyId, {kMyId, 20, 0, 0, 0, 0});
  // With one other member, 10 sends a single 81 status request.
  Post(10);
  EXPECT_EQ(sent.Codes(), (std::vector<int>{81}));
  sent.Clear();
  Post(9);  // the leader cannot leave
  EXPECT_EQ(LastMessage(), LoadGameString(67));
  Post(22);
  // As leader the player dissolves: 67 then 66, leaving a group of one.
  EXPECT_EQ(sent.Codes(), (std::vector<int>{67, 66}));
  EXPECT_TRUE(Group().Alone());
}

}  // namespace
}  // namespace kv::test
