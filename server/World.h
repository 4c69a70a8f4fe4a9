// The living world: who stands where on which stage, what each player's client
// knows of it, the monsters that wander the stages and the items on the ground.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "common/ByteReader.h"
#include "common/ProtocolCodec.h"
#include "server/Config.h"
#include "server/Database.h"
#include "server/Reactor.h"
#include "server/WorldData.h"

namespace kv::server {

// The known area is the 27 x 27 window around a player: objects within 13 cells on
// both axes.
constexpr int kKnownRadius = 13;
// A player this far from the centre of the window last sent gets a new window.
constexpr int kRecentreDistance = 6;
constexpr uint16_t kFirstMonsterId = 1000;
constexpr uint16_t kMaxPlayerId = 999;

struct SObject {
  uint16_t id = 0;
  int stage = -1;
  int x = 0, y = 0;
  uint16_t kind = 0;
  uint8_t speed = 0, look = 0;
  size_t slot = 0;  // index in its stage's list

  // Players: the connection and what their client knows.
  CConnection* conn = nullptr;
  std::vector<uint64_t> known;  // bit per object id
  int centreX = -1000, centreY = -1000;

  // Monsters.
  const STemplate* tmpl = nullptr;
  int homeStage = -1, homeX = 0, homeY = 0;
  uint64_t nextStepMs = 0;
  bool fixed = false;      // placed by the operator: stays on its cell, comes back there
  bool fighting = false;   // off the stage in a battle
  uint64_t respawnMs = 0;  // killed: back on the stage at this time

  bool IsPlayer() const { return conn != nullptr; }
  bool Knows(uint16_t other) const { return !known.empty() && (known[other >> 6] >> (other & 63)) & 1; }
  void SetKnown(uint16_t other, bool on) {
    if (known.empty()) known.assign(65536 / 64, 0);
    if (on)
      known[other >> 6] |= uint64_t{1} << (other & 63);
    else
      known[other >> 6] &= ~(uint64_t{1} << (other & 63));
  }
  proto::CObjectEntry Entry() const;
};

class CWorld {
 public:
  CWorld(const CWorldData& data, CDatabase& db, const SServerConfig& cfg, uint32_t seed);
  ~CWorld();

  // Loads the ground items, places the monsters and the missing items. 0 or -1.
  int Start(uint64_t nowMs);
  // Moves the monsters that are due and, now and then, puts new items on the ground.
  void Tick(uint64_t nowMs);

  const CWorldData& Data() const { return m_data; }
  static bool ValidStage(int stage) { return stage >= 0 && stage < kStageCount && stage != 3; }
  bool InsideStage(int stage, int x, int y) const;

  // Player ids, 1 to 999; 0 when all are taken.
  uint16_t AllocatePlayerId();
  void ReleasePlayerId(uint16_t id);
  SObject* Find(uint16_t id) const { return m_byId[id]; }
  // Registers an object that is not on a stage yet (players at login).
  void Register(SObject& o);
  void Unregister(SObject& o);

  // Stage entry: command 3 to the player, its known area (10 and 45), and the player
  // appears to those near it.
  void Enter(SObject& p, int stage, int x, int y);
  // The object leaves its stage; whoever knows it is told (6).
  void Leave(SObject& o);
  // The object steps to (x, y); players near it see it walk.
  void Move(SObject& o, int x, int y);
  // The object's kind, speed or look changed: those who know it see it again.
  void Refresh(SObject& o);

  static bool Near(int ax, int ay, int bx, int by) {
    return std::abs(ax - bx) <= kKnownRadius && std::abs(ay - by) <= kKnownRadius;
  }
  // Every player on STAGE near (x, y), or whose known area covers it.
  template <class F>
  void ForPlayersNear(int stage, int x, int y, F&& f) const {
    if (!ValidStage(stage)) return;
    for (SObject* q : m_onStage[stage])
      if (q->IsPlayer() && (Near(q->x, q->y, x, y) || Near(q->centreX, q->centreY, x, y))) f(*q);
  }
  template <class F>
  void ForObjectsOnStage(int stage, F&& f) const {
    if (!ValidStage(stage)) return;
    for (SObject* q : m_onStage[stage]) f(*q);
  }
  size_t PlayersOnStage(int stage) const;

  // Ground items. The database rows change only inside the caller's transaction.
  uint16_t ItemAt(int stage, int x, int y) const;
  bool TakeGroundItem(int stage, int x, int y);                // memory and row
  bool PutGroundItem(int stage, int x, int y, uint16_t item);  // memory and row
  // Puts memory back as it was when the transaction of a Take/Put did not commit.
  void UndoGroundChange(int stage, int x, int y, uint16_t previous);
  bool ObjectStandsAt(int stage, int x, int y) const;
  // A cell where an item may be dropped: inside the map, a tile, not blocked, no
  // character and no item there.
  bool DropAllowed(int stage, int x, int y) const;
  size_t GroundItemCount(int stage) const { return ValidStage(stage) ? m_itemCount[stage] : 0; }
  // Tells the players near (x, y): an item lies there (42) or was taken (41 by TAKER).
  void AnnounceItem(int stage, int x, int y, uint16_t item, const SObject* except);
  void AnnounceTaken(int stage, int x, int y, uint16_t taker);

  template <class T>
  static void Send(const SObject& p, const T& msg) {
    if (!p.conn) return;
    std::vector<uint8_t> bytes;
    CByteWriter w(bytes);
    proto::Encode(msg, w);
    p.conn->Send(bytes.data(), bytes.size());
  }

  // Where monsters and new items gather on each stage.
  static void Anchor(int stage, int* x, int* y);

  // Monsters and battles. A free monster stands on a stage, neither fighting nor dead.
  static bool FreeMonster(const SObject* o) {
    return o && !o->IsPlayer() && o->tmpl && o->stage >= 0 && !o->fighting && !o->respawnMs;
  }
  // The monster leaves its stage for a battle.
  void TakeIntoBattle(SObject& m);
  // A monster that outlived its battle stands at (x, y) again, or at home when that
  // cell is taken.
  void ReturnFromBattle(SObject& m, int x, int y);
  // A monster killed in a battle comes back after the respawn time.
  void MonsterKilled(SObject& m, uint64_t nowMs);
  // Runs with every tick, after the monsters' steps (the battles' clock).
  void SetTickHook(std::function<void(uint64_t)> hook) { m_tickHook = std::move(hook); }
  // A cell where a monster may stand: open on the stage map, no object there.
  bool StandOpen(int stage, int x, int y) const;

 private:
  void AddToStage(SObject& o, int stage);
  void RemoveFromStage(SObject& o);
  void Recentre(SObject& p);
  void SendItemsInWindow(SObject& p);
  void SeenBy(SObject& o, const std::vector<uint8_t>& moveBytes);
  void UpdateView(SObject& p);
  void SpawnMonsters(uint64_t nowMs);
  void PlaceMonsters(uint64_t nowMs, uint16_t* nextId);
  SObject* NewMonster(const STemplate* t, int stage, int x, int y, uint16_t id);
  void StepMonster(SObject& m, uint64_t nowMs);
  // Puts a monster on its stage at (x, y) and shows it to the players near.
  void Appear(SObject& m, int x, int y);
  void Respawn(uint64_t nowMs);
  void RestockItems();
  bool RandomOpenCell(int stage, int radius, int* x, int* y);

  const CWorldData& m_data;
  CDatabase& m_db;
  const SServerConfig& m_cfg;
  std::mt19937 m_rng;
  std::vector<SObject*> m_byId;  // 65536 entries
  std::vector<SObject*> m_onStage[kStageCount];
  std::vector<std::unique_ptr<SObject>> m_monsters;
  std::vector<uint16_t> m_ground[kStageCount];  // 512 x 512 item ids per stage
  size_t m_itemCount[kStageCount] = {};
  std::vector<uint16_t> m_droppable;  // item ids that new ground items are drawn from
  uint16_t m_nextPlayerId = 1;
  uint64_t m_nextRestockMs = 0;
  std::function<void(uint64_t)> m_tickHook;
};

}  // namespace kv::server
