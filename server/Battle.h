// Battles on the game port: the marks on the stages, starting a fight with a monster,
// a player or by a duel, joining, the relay between the participants (checked and
// rewritten from the server's records), the monsters' turns and hit points, deaths and
// the rewards the server grants.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "common/CharRecord.h"
#include "common/ProtocolCodec.h"
#include "server/Config.h"
#include "server/World.h"

namespace kv::server {

struct SSession;
class CLedger;

// What a battle needs from the game service that owns the sessions.
class IBattleHost {
 public:
  virtual ~IBattleHost() = default;
  // A logged-in player by id; nullptr otherwise.
  virtual SSession* PlayerById(uint16_t id) const = 0;
  // The ledger changed the player's record: store it.
  virtual void RecordChanged(SSession& s) = 0;
  // The player's class changed (the curse): store it and show the new figure.
  virtual void LooksChanged(SSession& s) = 0;
};

// Battle ids: normal battles 1 to 20000, Death Matches above.
constexpr uint16_t kLastBattleId = 20000;
constexpr int kMaxParticipants = 24;
constexpr int kBattleHalfSize = 16;  // the battle square: the centre +- 16 cells
constexpr uint64_t kFrameMs = 33;
// A melee blow on a monster lands this long after its start unless the attacker's
// client reports a miss first.
constexpr uint64_t kBlowLandsMs = 1000;
constexpr uint64_t kChallengeMs = 60000;
constexpr uint64_t kMonsterActMs = 1000;
constexpr int kFrozenFrames = 150;

class CBattles {
 public:
  CBattles(CWorld& world, CLedger& ledger, IBattleHost& host, uint32_t seed);

  // Commands of a logged-in player; false when the body is malformed.
  bool OnAttackStart(SSession& s, const uint8_t* body, size_t size);  // 20
  bool OnStrike(SSession& s, const uint8_t* body, size_t size);       // 22
  bool OnConfront(SSession& s, const uint8_t* body, size_t size);     // 24
  bool OnTakeUpFight(SSession& s, const uint8_t* body, size_t size);  // 26
  bool OnJoin(SSession& s, const uint8_t* body, size_t size);         // 27
  bool OnRelay(SSession& s, const uint8_t* body, size_t size);        // 30
  bool OnMonsterAction(SSession& s, const uint8_t* body, size_t size);  // 31
  bool OnWalk(SSession& s, const uint8_t* body, size_t size);         // 32
  bool OnLeave(SSession& s, const uint8_t* body, size_t size);        // 34
  bool OnDuelChallenge(SSession& s, const uint8_t* body, size_t size);  // 83

  // The player entered a stage (command 3): a battle it was in is over for it, and it
  // is told the battle marks of the stage.
  void BeforeStageEntry(SSession& s);
  void AfterStageEntry(SSession& s);
  // The connection closed.
  void Gone(SSession& s);
  bool InBattle(const SSession& s) const;
  // The monsters' turns, blows that land, challenges that expire.
  void Tick(uint64_t nowMs);

  size_t BattleCount() const { return m_battles.size(); }

 private:
  struct SFighter {
    uint16_t id = 0;
    SSession* player = nullptr;  // players
    SObject* monster = nullptr;  // monsters
    int x = 0, y = 0;
    bool placed = false;
    bool alive = true;
    uint16_t side = 0;  // the group leader, monsters 0
    // Monsters: the template's record, whose HP is the server's.
    CCharRecord rec;
    int hp = 0;
    int gauge = 0;
    bool active = false;
    uint64_t clockMs = 0, nextActMs = 0, frozenUntilMs = 0;
  };
  struct SBlow {
    uint16_t attacker = 0, target = 0;
    uint64_t dueMs = 0;
  };
  struct SBattle {
    uint16_t id = 0;
    int stage = 0;
    int cx = 0, cy = 0;
    bool deathMatch = false;
    std::vector<SFighter> fighters;
    std::vector<SBlow> blows;
  };
  struct SChallenge {
    uint16_t from = 0, to = 0;
    bool duel = false;
    uint64_t atMs = 0;
  };

  uint16_t NewBattleId(bool deathMatch);
  SBattle* Start(int stage, int cx, int cy, bool deathMatch, const std::vector<SSession*>& players,
                 const std::vector<SObject*>& monsters, uint64_t nowMs);
  void AddPlayer(SBattle& b, SSession& s);
  void SendEntry(SBattle& b, SSession& s);
  proto::CParticipantEntry Entry(const SFighter& f) const;
  void Remove(SBattle& b, uint16_t id, bool tellOthers);
  void EndIfEmpty(uint16_t battleId);
  SBattle* BattleOf(const SSession& s);
  SFighter* Fighter(SBattle& b, uint16_t id);
  bool Free(const SSession& s) const;
  uint16_t Side(const SSession& s) const;

  template <class T>
  void SendToPlayers(const SBattle& b, const T& msg, uint16_t except);
  void SendToStage(int stage, const std::vector<uint8_t>& bytes);
  void SendRelay(const SBattle& b, const proto::CRelay& r, uint16_t except);

  // Relay kinds.
  bool RelayEntry(SBattle& b, SFighter& me, proto::CRelay& r);
  bool RelayAttack(SBattle& b, SFighter& me, proto::CRelay& r, uint64_t nowMs);
  bool RelayStrike(SBattle& b, SFighter& me, proto::CRelay& r, uint64_t nowMs);
  bool RelayDeath(SBattle& b, SFighter& me, proto::CRelay& r);
  bool RelayValues(SBattle& b, SFighter& me, proto::CRelay& r);
  bool InReach(const SFighter& from, const SFighter& to, int radius) const;

  // Monsters.
  void Blow(SBattle& b, SFighter& attacker, SFighter& monster, bool melee, int reported, uint64_t nowMs);
  void Kill(SBattle& b, SFighter& monster, SFighter& killer, uint64_t nowMs);
  void SendMonsterValues(const SBattle& b, const SFighter& m);
  void MonsterTurn(SBattle& b, SFighter& m, uint64_t nowMs);
  void MonsterAct(SBattle& b, SFighter& m);
  void ResolveBlows(SBattle& b, uint64_t nowMs, uint16_t onlyAttacker);
  bool CellTaken(const SBattle& b, int x, int y, uint16_t except) const;

  // The ledger's side of what the battle granted or took.
  void GrantShares(SBattle& b, const SFighter& killer, int64_t experience, int64_t money);
  void PlayerDied(SBattle& b, SFighter& dead, const SFighter* killer, std::vector<uint16_t>* items);

  CCharRecord RecordOf(const SSession& s) const;
  int Rnd() { return static_cast<int>(m_rng() & 0x7FFFFFFF); }

  CWorld& m_world;
  const CWorldData& m_data;
  CLedger& m_ledger;
  IBattleHost& m_host;
  std::mt19937 m_rng;
  std::map<uint16_t, SBattle> m_battles;
  std::unordered_map<uint16_t, uint16_t> m_playerBattle;  // player id -> battle id
  std::vector<SChallenge> m_challenges;
  std::vector<uint16_t> m_loot;  // items a monster may leave
  uint16_t m_nextId = 1, m_nextDeathMatchId = kLastBattleId + 1;
};

}  // namespace kv::server
