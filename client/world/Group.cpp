/*
 * Keeps the player's group record in one shared CGroup: the leader, the member slots, the pending
 * invite and duel, and the members' status entries. Requests from the interface check the local
 * record, show a message and send a command; most of them leave the slots unchanged until the
 * server's notice arrives. The notice handlers update the slots, and then SendRecord copies the
 * leader into the player's character and sends the record to the server. InstallGroupCommandOwners
 * routes server commands to those handlers, and RegisterGroupInterfaceCommands binds the interface
 * buttons. When there is no object layer, sending and messages do nothing.
 */
#include "client/world/Group.h"

#include <string>

#include "client/net/Dispatch.h"
#include "client/ui/CommandRing.h"
#include "client/ui/Interface.h"
#include "client/world/ObjLayer.h"
#include "common/Log.h"
#include "common/ProtocolToClient.h"
#include "common/ProtocolToServer.h"

namespace kv {

namespace {

// The same level is required both to challenge and to accept a duel.
constexpr int kDuelLevel = 10;

CObjectLayer* World() {
  return ObjectLayer();
}

void Message(int id) {
  if (CObjectLayer* w = World()) w->QueueStringMessage(id);
}

void Message(int id, const std::string& cp949) {
  if (CObjectLayer* w = World()) w->QueueStringMessage(id, cp949.c_str());
}

template <class T>
void Send(const T& m) {
  if (CObjectLayer* w = World()) w->SendCommand(m);
}

// Another player standing in the world: monsters and the player himself are not asked.
CCharacterObj* KnownPlayer(uint16_t id) {
  CObjectLayer* w = World();
  // Rejects 0, the player's own id and monster ids before asking the world, so only another
  // player's character can be returned.
  if (!w || id == 0 || id == w->MyId() || id >= kFirstMonsterId) return nullptr;
  return w->FindCharacter(id);
}

bool DuelLevelReached() {
  CObjectLayer* w = World();
  if (w && w->PlayerRecord().Level() >= kDuelLevel) return true;
  // Also reached when there is no world, so the message then shows even though the level was never
  // checked.
  Message(77);
  return false;
}

}  // namespace

// A function-local static, created on the first call and shared by every handler.
CGroup& Group() {
  static CGroup g;
  return g;
}

uint16_t CGroup::MyId() const {
  const CObjectLayer* w = World();
  // Falls back to the id stored by Reset or BecomeAlone when no world exists.
  return w ? w->MyId() : m_myId;
}

void CGroup::Reset(uint16_t myId) {
  m_myId = myId;
  m_leader = myId;
  m_members.fill(0);
  m_members[0] = myId;
  m_pendingInvite = 0;
  m_pendingDuel = 0;
  m_status.fill(SGroupStatusEntry{});
  // Updates the player's character only. Nothing is sent to the server here.
  CopyToCharacter();
}

void CGroup::ForgetPending() {
  m_pendingInvite = 0;
  m_pendingDuel = 0;
}

bool CGroup::IsLeaderWithMembers() const {
  const uint16_t me = MyId();
  // True only when the player leads and at least one other non-empty slot exists.
  if (m_leader != me) return false;
  for (uint16_t id : m_members)
    if (id != 0 && id != me) return true;
  return false;
}

bool CGroup::CanInvite() const {
  // A zero slot counts as free.
  if (m_leader != MyId()) return false;
  for (uint16_t id : m_members)
    if (id == 0) return true;
  return false;
}

bool CGroup::Alone() const {
  const uint16_t me = MyId();
  // An all-zero slot array counts as alone too.
  for (uint16_t id : m_members)
    if (id != 0 && id != me) return false;
  return true;
}

bool CGroup::MayLeave() const {
  // A leader with a nonzero id may not simply leave, and has to hand over or dissolve instead.
  return m_leader != MyId() || m_leader == 0;
}

bool CGroup::InSlots(uint16_t id) const {
  if (id == 0) return false;
  for (uint16_t m : m_members)
    if (m == id) return true;
  return false;
}

void CGroup::BecomeAlone() {
  const uint16_t me = MyId();
  // Also refreshes m_myId from the world, so later fallbacks in MyId use the current id.
  m_myId = me;
  m_leader = me;
  m_members.fill(0);
  m_members[0] = me;
}

void CGroup::PutInFirstEmpty(uint16_t member) {
  // Zero and members already present are ignored, so repeated notices do not add duplicates.
  if (member == 0 || InSlots(member)) return;
  for (uint16_t& id : m_members)
    if (id == 0) {
      id = member;
      return;
    }
  KV_WARN("group: no free slot for member %d", int(member));
}

// Every change of the record goes to the player's character (its side in battles) and
// to the server.
void CGroup::SendRecord() {
  CopyToCharacter();
  proto::cs::GroupRecord r;
  r.leader = m_leader;
  for (int i = 0; i < kGroupSlots; ++i) r.members[i] = m_members[size_t(i)];
  Send(r);
}

void CGroup::CopyToCharacter() {
  CObjectLayer* w = World();
  // Every member of a group gets the same side, the leader's id.
  if (CCharacterObj* me = w ? w->Player() : nullptr) me->side = m_leader;
}

namespace {
// The other members' ids, up to five, zero-filled.
template <class T>
T OtherMembers(const std::array<uint16_t, kGroupSlots>& slots, uint16_t me) {
  T m;
  int n = 0;
  // Keeps slot order, skips empty slots and the player's own id, and stops at five ids.
  for (uint16_t id : slots)
    if (id != 0 && id != me && n < 5) m.members[n++] = id;
  return m;
}
}  // namespace

void CGroup::SendNames() {
  Send(OtherMembers<proto::cs::AskGroupNames>(m_members, MyId()));
}

void CGroup::RequestMemberStatus() {
  Send(OtherMembers<proto::cs::AskGroupStatus>(m_members, MyId()));
}

void CGroup::RequestMemberNames() {
  SendNames();
}

// ---- Requests ------------------------------------------------------------------------

void CGroup::InviteToGroup(uint16_t target) {
  CObjectLayer* w = World();
  CCharacterObj* c = KnownPlayer(target);
  // Returns silently when the target is not another known player or the player has no character.
  // The slots change only when the server's notice reaches OnMemberAcceptedByMe.
  if (!c || !w->Player()) return;
  if (!CanInvite()) {
    Message(60);
    return;
  }
  proto::cs::GroupInvite m;
  m.target = target;
  Send(m);
  Message(57, c->Record().Name());
}

void CGroup::AcceptInvitation(uint16_t inviter) {
  // Only the latest inviter stored by OnInvited can be accepted, and only while that inviter is
  // still in the world.
  if (inviter == 0 || m_pendingInvite != inviter || !KnownPlayer(inviter)) {
    Message(65);
    return;
  }
  if (!Alone()) {
    Message(61);
    return;
  }
  proto::cs::GroupAccept m;
  m.inviter = inviter;
  Send(m);
}

void CGroup::DissolveGroup() {
  if (!IsLeaderWithMembers()) {
    Message(62);
    return;
  }
  Send(proto::cs::GroupDissolve{});
  // The dissolve command goes out first, followed by the record of a lone player.
  BecomeAlone();
  SendRecord();
}

void CGroup::HandOverLeadership(uint16_t member) {
  // Leadership goes only to someone in the group: a stranger would lead a group he is
  // not part of.
  if (member == 0 || member == MyId()) return;
  if (!IsLeaderWithMembers()) {
    Message(63);
    return;
  }
  if (!InSlots(member)) return;
  // The leader changes locally before the commands are sent, so the record sent after them already
  // names the new leader.
  m_leader = member;
  proto::cs::GroupHandOver m;
  m.newLeader = member;
  Send(m);
  SendRecord();
  Message(53);
}

void CGroup::ExpelMember(uint16_t member) {
  if (member == 0 || member == MyId()) return;
  if (!IsLeaderWithMembers()) {
    Message(64);
    return;
  }
  // When no slot holds the member, nothing is sent and no message is shown.
  for (uint16_t& id : m_members)
    if (id == member) {
      id = 0;
      proto::cs::GroupExpel m;
      m.member = member;
      Send(m);
      SendRecord();
      Message(54);
      return;
    }
}

void CGroup::LeaveGroup() {
  if (!MayLeave()) {
    Message(67);
    return;
  }
  // The record is emptied before the leave and record commands are sent.
  BecomeAlone();
  Send(proto::cs::GroupLeave{});
  SendRecord();
  Message(52);
}

void CGroup::ChallengeDuel(uint16_t target) {
  CObjectLayer* w = World();
  if (!w || w->InBattle()) return;
  if (!DuelLevelReached()) return;
  // A target not in the world gets message 70. A target that is the player himself or a monster
  // returns without a message.
  if (!w->FindCharacter(target)) {
    Message(70);
    return;
  }
  CCharacterObj* c = KnownPlayer(target);
  if (!c) return;
  proto::cs::DuelChallenge m;
  m.target = target;
  Send(m);
  Message(71, c->Record().Name());
}

void CGroup::AcceptDuel(uint16_t challenger) {
  CObjectLayer* w = World();
  if (!w || w->InBattle()) return;
  if (!DuelLevelReached()) return;
  // The challenger must match the one stored by OnChallenged.
  if (challenger == 0 || m_pendingDuel != challenger) {
    Message(72);
    return;
  }
  if (!w->FindCharacter(challenger)) {
    Message(70);
    return;
  }
  proto::cs::TakeUpFight m;
  m.myId = w->MyId();
  m.opponent = challenger;
  m.kind = 1;
  m.value = 0;
  Send(m);
}

// ---- Notices -------------------------------------------------------------------------

void CGroup::OnInvited(uint16_t inviter, const char* name) {
  // A later invite replaces an earlier one.
  m_pendingInvite = inviter;
  Message(50, name);
}

void CGroup::OnJoined(uint16_t leader, const uint16_t members[kGroupSlots]) {
  m_leader = leader;
  // Takes the server's slots as they are, replacing the local ones.
  for (int i = 0; i < kGroupSlots; ++i) m_members[size_t(i)] = members[i];
  SendRecord();
  SendNames();
  Message(56);
}

void CGroup::OnMemberAcceptedByMe(uint16_t member) {
  // The leader confirms to the server first, then adds the member locally.
  proto::cs::GroupConfirm c;
  c.member = member;
  Send(c);
  PutInFirstEmpty(member);
  SendRecord();
  SendNames();
  Message(51);
}

void CGroup::OnMemberJoined(uint16_t member) {
  PutInFirstEmpty(member);
  SendRecord();
  SendNames();
  Message(51);
}

void CGroup::OnDissolved(uint16_t leader) {
  // Notices about a group other than the one the player knows are ignored. The same check guards
  // OnExpelled and OnLeaderChanged.
  if (leader != m_leader) return;
  BecomeAlone();
  SendRecord();
  Message(55);
}

void CGroup::OnExpelled(uint16_t leader, uint16_t member) {
  if (leader != m_leader) return;
  // Being expelled oneself resets the whole record. Any other member just has their slot cleared.
  if (member == MyId()) {
    BecomeAlone();
    SendRecord();
    Message(58);
    return;
  }
  for (uint16_t& id : m_members)
    if (id != 0 && id == member) {
      id = 0;
      SendRecord();
      Message(54);
      return;
    }
}

void CGroup::OnLeaderChanged(uint16_t leader, uint16_t newLeader) {
  if (leader != m_leader) return;
  m_leader = newLeader;
  SendRecord();
  Message(59);
}

void CGroup::OnMemberLeft(uint16_t member) {
  // The player's own leaving is done by its request; a notice naming him would empty
  // the record.
  if (member == MyId() || !InSlots(member)) return;
  for (uint16_t& id : m_members)
    if (id == member) id = 0;
  // Only a leaving leader hands the group on, to the member now first in the slots;
  // any other member's leaving keeps the leader.
  if (member == m_leader) {
    // For example, if the slots are [A, me, C] and leader A leaves, the slots become [0, me, C]
    // and the player becomes leader.
    m_leader = 0;
    for (uint16_t id : m_members)
      if (id != 0) {
        m_leader = id;
        break;
      }
    if (m_leader == 0) BecomeAlone();
  }
  SendRecord();
  Message(52);
}

void CGroup::OnChallenged(uint16_t challenger, const char* name) {
  m_pendingDuel = challenger;
  Message(73, name);
}

// Clears status entries whose id is neither the leader nor in a slot, so each status or names
// reply drops members who have left.
void CGroup::DropFormerMembers() {
  for (SGroupStatusEntry& e : m_status)
    if (e.id != 0 && e.id != m_leader && !InSlots(e.id)) e = SGroupStatusEntry{};
}

// ---- Wiring --------------------------------------------------------------------------

void InstallGroupCommandOwners() {
  // The unary plus turns each capture-less lambda into a plain function pointer.
  SetServerCommandOwner<proto::sc::GroupInvite>(
      +[](const proto::sc::GroupInvite& m) { Group().OnInvited(m.inviter, m.name.Str().c_str()); });
  SetServerCommandOwner<proto::sc::GroupJoined>(
      +[](const proto::sc::GroupJoined& m) { Group().OnJoined(m.leader, m.members); });
  SetServerCommandOwner<proto::sc::GroupMemberJoinedLeader>(
      +[](const proto::sc::GroupMemberJoinedLeader& m) { Group().OnMemberAcceptedByMe(m.member); });
  SetServerCommandOwner<proto::sc::GroupMemberJoined>(
      +[](const proto::sc::GroupMemberJoined& m) { Group().OnMemberJoined(m.member); });
  SetServerCommandOwner<proto::sc::GroupDissolved>(
      +[](const proto::sc::GroupDissolved& m) { Group().OnDissolved(m.leader); });
  SetServerCommandOwner<proto::sc::GroupExpelled>(
      +[](const proto::sc::GroupExpelled& m) { Group().OnExpelled(m.leader, m.member); });
  SetServerCommandOwner<proto::sc::GroupLeaderChanged>(
      +[](const proto::sc::GroupLeaderChanged& m) { Group().OnLeaderChanged(m.leader, m.newLeader); });
  SetServerCommandOwner<proto::sc::GroupMemberLeft>(
      +[](const proto::sc::GroupMemberLeft& m) { Group().OnMemberLeft(m.member); });
  SetServerCommandOwner<proto::sc::GroupStatus>(+[](const proto::sc::GroupStatus& m) {
    CGroup& g = Group();
    g.DropFormerMembers();
    for (const proto::CGroupStatusEntry& e : m.members)
      g.StoreEntry(e.id, [&e](CCharRecord& r) {
        r.Set32(recoff::kHp, e.hp);
        r.Set32(recoff::kMp, e.mp);
        r.Set32(recoff::kWisdom, e.wisdom);
        r.Set32(recoff::kStrength, e.strength);
        r.Set32(recoff::kSinew, e.sinew);
        r.Set32(recoff::kDexterity, e.dexterity);
        r.Set32(recoff::kBrave, e.brave);
      });
  });
  SetServerCommandOwner<proto::sc::GroupNames>(+[](const proto::sc::GroupNames& m) {
    CGroup& g = Group();
    g.DropFormerMembers();
    for (const proto::CGroupNameEntry& e : m.members)
      g.StoreEntry(e.id, [&e](CCharRecord& r) {
        r.Set32(recoff::kClass, e.cls);
        r.SetName(e.name.Str());
      });
  });
  SetServerCommandOwner<proto::sc::DuelChallenge>(
      +[](const proto::sc::DuelChallenge& m) { Group().OnChallenged(m.challenger, m.name.Str().c_str()); });
}

void RegisterGroupInterfaceCommands(CInterfaceLayer& ui) {
  // The buttons do nothing in a battle but refresh their window.
  auto outside = [] {
    CObjectLayer* w = World();
    return w && !w->InBattle() ? w : nullptr;
  };
  // Each of these three buttons refreshes the group window even when the action was skipped in
  // battle.
  ui.RegisterCommand(9, [outside](CInterfaceLayer& ui, int) {
    if (outside()) Group().LeaveGroup();
    ui.RefreshElement(kUiGroup);
  });
  ui.RegisterCommand(10, [outside](CInterfaceLayer& ui, int) {
    if (outside()) Group().RequestMemberStatus();
    ui.RefreshElement(kUiGroup);
  });
  ui.RegisterCommand(22, [outside](CInterfaceLayer& ui, int) {
    if (outside()) Group().DissolveGroup();
    ui.RefreshElement(kUiGroup);
  });
  ui.RegisterCommand(26, [outside](CInterfaceLayer&, int) {
    // Invite, accept and duel buttons target the player whose profile the world has open, given by
    // ProfileId.
    if (CObjectLayer* w = outside()) Group().InviteToGroup(w->ProfileId());
  });
  ui.RegisterCommand(28, [outside](CInterfaceLayer&, int) {
    if (CObjectLayer* w = outside()) Group().AcceptInvitation(w->ProfileId());
  });
  ui.RegisterCommand(25, [outside](CInterfaceLayer&, int) {
    if (CObjectLayer* w = outside()) Group().ChallengeDuel(w->ProfileId());
  });
  ui.RegisterCommand(27, [outside](CInterfaceLayer&, int) {
    CObjectLayer* w = outside();
    if (!w) return;
    Group().AcceptDuel(w->ProfileId());
    // Posts command 12 after every accept attempt, whether or not the accept succeeded.
    PostCommand(12);
  });
}

}  // namespace kv
