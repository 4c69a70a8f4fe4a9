// The player's group (a leader and up to six members; alone, the player leads a group of
// one), the pending invitation and duel challenge, and the members' status table. The
// requests come from the profile and group windows; the server's notices are owned by
// this module once InstallGroupCommandOwners has run.
#pragma once

#include <array>
#include <cstdint>

#include "common/CharRecord.h"

namespace kv {

class CInterfaceLayer;

constexpr int kGroupSlots = 6;
constexpr int kGroupStatusEntries = 8;

struct SGroupStatusEntry {
  uint16_t id = 0;
  // HP, MP, Wisdom, Strength, Sinew, Dexterity and Brave from the status notice; the
  // class and the name from the names notice.
  CCharRecord record;
};

class CGroup {
 public:
  // A group of one: MYID leads, the first slot holds it; pendings and the status table
  // are forgotten.
  void Reset(uint16_t myId);

  // The leader's id: the side in battles.
  uint16_t Leader() const { return m_leader; }
  uint16_t Member(int slot) const { return slot >= 0 && slot < kGroupSlots ? m_members[slot] : 0; }
  uint16_t PendingInvitation() const { return m_pendingInvite; }
  uint16_t PendingChallenge() const { return m_pendingDuel; }
  const SGroupStatusEntry& Status(int i) const { return m_status[i]; }
  // A new battle forgets the pending invitation and challenge.
  void ForgetPending();

  bool IsLeaderWithMembers() const;
  bool CanInvite() const;
  bool Alone() const;
  bool MayLeave() const;
  bool InSlots(uint16_t id) const;

  // Requests. A target is a character id (the one whose profile is open).
  void InviteToGroup(uint16_t target);
  void AcceptInvitation(uint16_t inviter);
  void DissolveGroup();
  void HandOverLeadership(uint16_t member);
  void ExpelMember(uint16_t member);
  void LeaveGroup();
  void RequestMemberStatus();
  void RequestMemberNames();
  void ChallengeDuel(uint16_t target);
  void AcceptDuel(uint16_t challenger);

  // Server notices (the command owners call these).
  void OnInvited(uint16_t inviter, const char* name);
  void OnJoined(uint16_t leader, const uint16_t members[kGroupSlots]);
  void OnMemberAcceptedByMe(uint16_t member);
  void OnMemberJoined(uint16_t member);
  void OnDissolved(uint16_t leader);
  void OnExpelled(uint16_t leader, uint16_t member);
  void OnLeaderChanged(uint16_t leader, uint16_t newLeader);
  void OnMemberLeft(uint16_t member);
  void OnChallenged(uint16_t challenger, const char* name);
  // One entry of a status (81) or names (82) notice; STORE fills the table entry's record.
  template <class F>
  void StoreEntry(uint16_t id, F&& store);
  // Before a status or names notice: entries no longer in the group are cleared.
  void DropFormerMembers();

 private:
  void BecomeAlone();
  void PutInFirstEmpty(uint16_t member);
  void SendRecord();
  void SendNames();
  void CopyToCharacter();
  uint16_t MyId() const;

  uint16_t m_myId = 0;
  uint16_t m_leader = 0;
  std::array<uint16_t, kGroupSlots> m_members{};
  uint16_t m_pendingInvite = 0;
  uint16_t m_pendingDuel = 0;
  std::array<SGroupStatusEntry, kGroupStatusEntries> m_status{};
};

template <class F>
void CGroup::StoreEntry(uint16_t id, F&& store) {
  if (id == 0) return;
  SGroupStatusEntry* slot = nullptr;
  for (auto& e : m_status)
    if (e.id == id) slot = &e;
  if (!slot)
    for (auto& e : m_status)
      if (e.id == 0) {
        slot = &e;
        break;
      }
  if (!slot) return;
  slot->id = id;
  store(slot->record);
}

// The client's one group state.
CGroup& Group();

// Makes this module the owner of the group and duel notices (60 to 63, 67 to 69, 80 to
// 83).
void InstallGroupCommandOwners();

// The group window's Leave, Refresh and Ungroup (9, 10, 22) and the profile window's
// duel and group buttons (25 to 28), on the profiled character.
void RegisterGroupInterfaceCommands(CInterfaceLayer& ui);

}  // namespace kv
