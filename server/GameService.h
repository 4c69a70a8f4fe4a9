// The game port: the login conversation, the stored character records, stage entry,
// walking, chat and chat commands, and the items on the ground, over the command
// layouts of the shared protocol module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "server/Accounts.h"
#include "server/AuthServices.h"
#include "server/Battle.h"
#include "server/Config.h"
#include "server/Database.h"
#include "server/Reactor.h"
#include "server/World.h"
#include "server/game/Ledger.h"

namespace kv::server {

struct SSession;

class CGameService : public IService, private IBattleHost {
 public:
  CGameService(CDatabase& db, CAccounts& accounts, CLoginTickets& tickets, CWorld& world,
               const SServerConfig& cfg);
  ~CGameService() override;

  void OnOpen(CConnection& c) override;
  void OnInput(CConnection& c) override;
  void OnClosed(CConnection& c) override;

  // Closes connections that did not log in in time; saves deferred records.
  void Housekeeping(uint64_t nowMs);
  size_t PlayerCount() const { return m_byName.size(); }
  // Commands handled since start, for the operator's log.
  uint64_t CommandsHandled() const { return m_commands; }
  size_t BattleCount() const { return m_battles.BattleCount(); }

 private:
  bool Dispatch(SSession& s, int cmd, const uint8_t* body, size_t size);
  void Bad(SSession& s, int cmd, const char* why);

  // Login conversation.
  bool OnLogin(SSession& s, const uint8_t* body, size_t size);
  bool OnDisconnectOther(SSession& s, const uint8_t* body, size_t size);
  void FinishLogin(SSession& s, const SAccount& account);

  // Character records, through the ledger.
  void SaveRecord(SSession& s);
  bool OnAskRecordField(SSession& s, const uint8_t* body, size_t size);
  bool OnStoreRecordField(SSession& s, const uint8_t* body, size_t size);
  // Carries out what the ledger decided about a report: the write and the answer.
  void Settle(SSession& s, const SVerdict& v);
  // Command 52 with one field of the player's own record.
  void SendOwnField(SSession& s, int code);
  void RefreshLooks(SSession& s);
  bool IsOperator(const SSession& s) const;

  // Stage and walking.
  bool OnEnterStage(SSession& s, const uint8_t* body, size_t size);
  bool OnWalk(SSession& s, const uint8_t* body, size_t size);
  bool EntryAllowed(const SSession& s, int stage, int x, int y) const;
  bool StepAllowed(SSession& s, int x, int y, uint64_t nowMs);

  // Chat.
  bool OnChat(SSession& s, const uint8_t* body, size_t size);
  bool OnChatCommand(SSession& s, const uint8_t* body, size_t size);
  SSession* FindByName(const std::string& name);

  // Items.
  bool OnPickUp(SSession& s, const uint8_t* body, size_t size);
  bool OnDrop(SSession& s, const uint8_t* body, size_t size);
  bool OnGive(SSession& s, const uint8_t* body, size_t size);
  bool OnGiftAnswer(SSession& s, bool accepted, const uint8_t* body, size_t size);
  // Settles the gift offered to S (the receiver) and answers its giver.
  void SettleGift(SSession& s, bool accepted);
  // S leaves: the gifts it offered or was offered are refused.
  void CancelGifts(SSession& s);
  void ExpireGifts(uint64_t nowMs);

  // Groups: a leader and up to five others, the leader in the slot it had when the
  // group formed. Players in no group have no entry.
  struct SGroup {
    uint16_t leader = 0;
    uint16_t slots[6] = {};
  };
  SGroup* GroupOf(const SSession& s);
  SSession* Player(uint16_t id) const;
  bool OnGroupCommand(SSession& s, int cmd, const uint8_t* body, size_t size);
  void LeaveGroup(SSession& s, bool expelled);
  template <class T>
  void SendToGroup(const SGroup& g, const T& msg, uint16_t except);

  // Kingdom data kept for the client.
  bool OnStoreKingdom(SSession& s, const uint8_t* body, size_t size);
  bool OnAskKingdom(SSession& s, const uint8_t* body, size_t size);
  bool KingdomExists(int64_t accountId);

  // What the battles ask of the service.
  SSession* PlayerById(uint16_t id) const override { return Player(id); }
  void RecordChanged(SSession& s) override { SaveRecord(s); }
  void LooksChanged(SSession& s) override;

  CDatabase& m_db;
  CAccounts& m_accounts;
  CLoginTickets& m_tickets;
  CWorld& m_world;
  const SServerConfig& m_cfg;
  CLedger m_ledger;
  CBattles m_battles;
  std::unordered_map<uint64_t, std::unique_ptr<SSession>> m_sessions;  // by connection id
  std::unordered_map<std::string, SSession*> m_byName;                 // logged in, by name key
  std::unordered_map<uint16_t, SGroup> m_groups;                       // by leader id
  uint64_t m_commands = 0;
};

}  // namespace kv::server
