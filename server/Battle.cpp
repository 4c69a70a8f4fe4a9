/*
 * Runs the server's side of battles. A battle starts when a player confronts a free monster
 * nearby, or takes up another player's challenge or duel; it gets an id from one of two ranges,
 * and others on the stage can join it by its mark. During a fight, each client relay is checked
 * against the fighter state kept here (cell, alive, reach, sender) and rewritten with server
 * values before it goes to the other players. Melee blows on monsters are held until due and
 * resolved in Tick, which also runs the monsters' turns. m_playerBattle must always name exactly
 * the battle whose fighters list holds each player.
 */
#include "server/Battle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/CalcData.h"
#include "common/Log.h"
#include "server/game/Ledger.h"
#include "server/game/ScriptFacts.h"
#include "server/game/Session.h"

namespace kv::server {

using namespace proto;

namespace {

// The battle rules read item bonuses through the world's item records.
class CWorldItems : public IItemSource {
 public:
  // Lets the damage rules look up item bonuses in the world's item table. Item returns the full
  // record of the world's item, or null when the world has no item with that id.
  explicit CWorldItems(const CWorldData& d) : m_d(d) {}
  const SItemRecord* Item(int id) const override {
    const SItem* it = m_d.Item(id);
    return it ? &it->full : nullptr;
  }

 private:
  const CWorldData& m_d;
};

// Copies exactly sizeof c.b bytes, so r must hold at least that many.
CCharRecord ToCharRecord(const Record& r) {
  CCharRecord c;
  std::memcpy(c.b, r.data(), sizeof c.b);
  return c;
}

// Clamps before narrowing so out-of-range values saturate instead of wrapping: 70000 gives 65535
// and -5 gives 0.
uint16_t Clamp16(int64_t v) {
  return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF));
}

// The signed counterpart: 40000 gives 32767, not a wrapped negative number.
int16_t ClampS16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// Chebyshev distance, so a diagonal step counts as one: (0,0) to (3,1) is 3.
int Distance(int ax, int ay, int bx, int by) {
  return std::max(std::abs(ax - bx), std::abs(ay - by));
}

// The most a melee blow of A on T can do, by the same rule the clients use.
int MeleeMax(const CCharRecord& a, const CCharRecord& t, const IItemSource& items) {
  // Worked example: attack 256 and def 50 give high = 245-50+8 = 203 and low = 205-50+2 = 157. A
  // bra of 50 raises low by 46*50/100 = 23, to 180. Since low < high, best = 202. The final clamp
  // keeps the result at least 1.
  const SBattleStats as = BattleStats(a, items);
  const int64_t def = (int64_t{DefenceValue(t, items)} + CounterValue(t, 0, items)) / 2 + 1;
  const int64_t high = int64_t{as.attack} * 245 / 256 - def + 8;
  int64_t low = int64_t{as.attack} * 205 / 256 - def + 2;
  low += (high - low) * as.bra / 100;
  const int64_t best = low >= high ? high : high - 1;
  return static_cast<int>(std::clamp<int64_t>(best, 1, 1 << 30));
}

// The most any ability of A can do to T: the highest base value plus 9.
int AbilityMax(const CCharRecord& a, const CCharRecord& t, const IItemSource& items) {
  // Tries each listed kind with the same extra argument 9 and keeps the largest. Because best
  // starts at 1, the result is never below 1.
  static const int kTypes[] = {1, 3, 4, 5, 6, 7, 10, 12, 13, 16, 17, 18};
  int best = 1;
  for (int type : kTypes) best = std::max(best, Damage(type, a, t, 0, items, 9));
  return best;
}

}  // namespace

// Builds the random loot pool once, from item index 1 up: entries with a name that may drop. Index
// 0 is never in the pool.
CBattles::CBattles(CWorld& world, CLedger& ledger, IBattleHost& host, uint32_t seed)
    : m_world(world), m_data(world.Data()), m_ledger(ledger), m_host(host), m_rng(seed) {
  for (size_t i = 1; i < m_data.items.size(); ++i)
    if (!m_data.items[i].name.empty() && m_data.items[i].MayDrop()) m_loot.push_back(static_cast<uint16_t>(i));
}

CCharRecord CBattles::RecordOf(const SSession& s) const {
  return ToCharRecord(s.Rec());
}

// Goes only by m_playerBattle, so that map must be cleared whenever a player leaves its battle's
// fighters.
bool CBattles::InBattle(const SSession& s) const {
  return m_playerBattle.count(s.obj.id) != 0;
}

// Members of a group all take their leader's id as their side; a lone player is its own side.
uint16_t CBattles::Side(const SSession& s) const {
  return s.groupLeader ? s.groupLeader : s.obj.id;
}

bool CBattles::Free(const SSession& s) const {
  return s.loggedIn && !InBattle(s);
}

// Null both when the player is in no battle and when the mapped battle no longer exists.
CBattles::SBattle* CBattles::BattleOf(const SSession& s) {
  auto it = m_playerBattle.find(s.obj.id);
  if (it == m_playerBattle.end()) return nullptr;
  auto b = m_battles.find(it->second);
  return b == m_battles.end() ? nullptr : &b->second;
}

// Linear search by id over all fighters, alive or not; null when absent.
CBattles::SFighter* CBattles::Fighter(SBattle& b, uint16_t id) {
  for (auto& f : b.fighters)
    if (f.id == id) return &f;
  return nullptr;
}

// Ordinary battles use 1..kLastBattleId and death matches use kLastBattleId+1..0xFFFF, each with
// its own rotating cursor. The loop tries every id of the range at most once, starting from the
// cursor and wrapping from last back to first. It returns 0, which neither range contains, when
// all ids are taken.
uint16_t CBattles::NewBattleId(bool deathMatch) {
  uint16_t& next = deathMatch ? m_nextDeathMatchId : m_nextId;
  const uint16_t first = deathMatch ? kLastBattleId + 1 : 1;
  const uint16_t last = deathMatch ? 0xFFFF : kLastBattleId;
  for (uint32_t tries = 0; tries <= static_cast<uint32_t>(last - first); ++tries) {
    uint16_t id = next;
    next = next >= last ? first : static_cast<uint16_t>(next + 1);
    if (!m_battles.count(id)) return id;
  }
  return 0;
}

// ---- Sending ---------------------------------------------------------------------------------

template <class T>
void CBattles::SendToPlayers(const SBattle& b, const T& msg, uint16_t except) {
  // Encodes once and sends the same bytes to every player fighter except the one with id except.
  // Monster fighters are skipped. If encoding produces nothing, nothing is sent.
  std::vector<uint8_t> bytes = EncodeToBytes(msg);
  if (bytes.empty()) return;
  for (const auto& f : b.fighters)
    if (f.player && f.id != except) f.player->conn->Send(bytes.data(), bytes.size());
}

// Reaches every player object the world lists on that stage, not just fighters.
void CBattles::SendToStage(int stage, const std::vector<uint8_t>& bytes) {
  m_world.ForObjectsOnStage(stage, [&](SObject& q) {
    if (q.IsPlayer()) q.conn->Send(bytes.data(), bytes.size());
  });
}

// Forwards a relay as the server's own: it copies the relay fields, resets head, stamps the
// battle's real id and drops any extra bytes before sending.
void CBattles::SendRelay(const SBattle& b, const CRelay& r, uint16_t except) {
  sc::Relay out;
  static_cast<CRelay&>(out) = r;
  out.head = 0;
  out.battleId = b.id;
  out.extra.clear();
  SendToPlayers(b, out, except);
}

// A fighter without a cell is listed at kNotPlaced. A player's looks come from its session object
// and its level and rating from its saved record; a monster's come from its world object and its
// fight record.
CParticipantEntry CBattles::Entry(const SFighter& f) const {
  CParticipantEntry e;
  e.id = f.id;
  e.x = f.placed ? static_cast<uint16_t>(f.x) : CParticipantEntry::kNotPlaced;
  e.y = f.placed ? static_cast<uint16_t>(f.y) : CParticipantEntry::kNotPlaced;
  e.side = f.side;
  if (f.player) {
    const SObject& o = f.player->obj;
    e.kind = o.kind;
    e.speed = o.speed;
    e.look = o.look;
    e.level = Clamp16(static_cast<int32_t>(rec::U32(f.player->Rec(), rec::kLevel)));
    e.rating = rec::U16(f.player->Rec(), rec::kRating);
  } else {
    e.kind = f.monster->kind;
    e.speed = f.monster->speed;
    e.look = f.monster->look;
    e.level = Clamp16(f.rec.Level());
    e.rating = f.rec.Get16(recoff::kRating);
  }
  return e;
}

// Gives one player the full current list of participants, plus the battle's centre.
void CBattles::SendEntry(SBattle& b, SSession& s) {
  sc::BattleEntry e;
  e.battle = b.id;
  e.centreX = static_cast<uint16_t>(b.cx);
  e.centreY = static_cast<uint16_t>(b.cy);
  for (const auto& f : b.fighters) e.participants.push_back(Entry(f));
  s.Send(e);
}

// ---- Starting and joining --------------------------------------------------------------------

void CBattles::AddPlayer(SBattle& b, SSession& s) {
  // Only the caller's later SendEntry tells this player about the battle; this step only records
  // the player and hides it from the stage.
  SFighter f;
  f.id = s.obj.id;
  f.player = &s;
  f.side = Side(s);
  b.fighters.push_back(f);
  m_playerBattle[s.obj.id] = b.id;
  // Its client leaves the stage by itself; others stop seeing it now.
  m_world.Leave(s.obj);
  // Challenges it made or received are over.
  std::erase_if(m_challenges, [&](const SChallenge& c) { return c.from == s.obj.id || c.to == s.obj.id; });
}

// Returns null, and changes nothing, when no id is free. Otherwise monsters go in first, at their
// stage cells, then the players.
CBattles::SBattle* CBattles::Start(int stage, int cx, int cy, bool deathMatch,
                                   const std::vector<SSession*>& players, const std::vector<SObject*>& monsters,
                                   uint64_t nowMs) {
  uint16_t id = NewBattleId(deathMatch);
  if (!id) {
    KV_WARN("battle: no battle id free");
    return nullptr;
  }
  // operator[] default-constructs the battle; NewBattleId has just checked that the id is unused.
  SBattle& b = m_battles[id];
  b.id = id;
  b.stage = stage;
  b.cx = cx;
  b.cy = cy;
  b.deathMatch = deathMatch;
  for (SObject* m : monsters) {
    SFighter f;
    f.id = m->id;
    f.monster = m;
    f.x = m->x;
    f.y = m->y;
    f.placed = true;
    f.rec = ToCharRecord(m->tmpl->record);
    // Uses the record's HP when it is positive, else MaxHP, but never below 1: a record with 0 HP
    // and MaxHP 0 starts at 1.
    f.hp = f.rec.HP() > 0 ? f.rec.HP() : std::max(1, MaxHP(f.rec));
    f.clockMs = nowMs;
    // Takes the monster off the stage, so CWorld::FreeMonster no longer picks it for another
    // battle.
    m_world.TakeIntoBattle(*m);
    b.fighters.push_back(f);
  }
  // Every player is added before any entry is sent, so each entry lists all the fighters.
  for (SSession* s : players) AddPlayer(b, *s);
  for (SSession* s : players) SendEntry(b, *s);
  sc::MarkAppear mark;
  mark.mark = id;
  mark.x = static_cast<uint16_t>(cx);
  mark.y = static_cast<uint16_t>(cy);
  SendToStage(stage, EncodeToBytes(mark));
  KV_INFO("battle %u: started on stage %d at (%d, %d), %zu players, %zu monsters", id, stage, cx, cy,
          players.size(), monsters.size());
  return &b;
}

// Returns false only when the body fails to decode. Joins that cannot go ahead are dropped with
// true, and the two refusals below are answered.
bool CBattles::OnJoin(SSession& s, const uint8_t* body, size_t size) {
  cs::JoinBattle m;
  if (!DecodeBody(body, size, m)) return false;
  auto it = m_battles.find(m.mark);
  if (!Free(s) || it == m_battles.end() || s.obj.stage != it->second.stage) {
    KV_DEBUG("battle: %u asked to join battle %u it cannot join", s.obj.id, m.mark);
    return true;
  }
  SBattle& b = it->second;
  sc::BattleEntry refusal;
  // The refusal reason travels in centreX: 1 when the battle is full, 2 when a death match refuses
  // a player below level 10.
  if (static_cast<int>(b.fighters.size()) >= kMaxParticipants) {
    refusal.centreX = 1;
    s.Send(refusal);
    return true;
  }
  if (b.deathMatch && static_cast<int32_t>(rec::U32(s.Rec(), rec::kLevel)) < 10) {
    refusal.centreX = 2;
    s.Send(refusal);
    return true;
  }
  AddPlayer(b, s);
  SendEntry(b, s);
  return true;
}

// The confronter must be free, on a stage (not below 0) and not targeting itself, and the target
// must be on the same stage and Near. Only then is the confront shown to nearby players.
bool CBattles::OnConfront(SSession& s, const uint8_t* body, size_t size) {
  cs::Confront m;
  if (!DecodeBody(body, size, m)) return false;
  if (!Free(s) || s.obj.stage < 0 || m.target == s.obj.id) return true;
  SObject* t = m_world.Find(m.target);
  if (!t || t->stage != s.obj.stage || !CWorld::Near(t->x, t->y, s.obj.x, s.obj.y)) return true;
  sc::Confront out;
  out.actor = s.obj.id;
  out.target = m.target;
  std::vector<uint8_t> bytes = EncodeToBytes(out);
  m_world.ForPlayersNear(s.obj.stage, s.obj.x, s.obj.y, [&](SObject& q) {
    if (&q != &s.obj) q.conn->Send(bytes.data(), bytes.size());
  });
  const uint64_t now = MonotonicMs();
  if (!t->IsPlayer()) {
    // A monster: its client is next to it when it sends this; a step of slack for a
    // monster that moved meanwhile.
    if (!CWorld::FreeMonster(t) || Distance(t->x, t->y, s.obj.x, s.obj.y) > 2) return true;
    // The target comes first, so at most three more free monsters within 4 cells of it join, four
    // in all.
    std::vector<SObject*> monsters{t};
    m_world.ForObjectsOnStage(s.obj.stage, [&](SObject& q) {
      if (&q != t && monsters.size() < 4 && CWorld::FreeMonster(&q) && Distance(q.x, q.y, t->x, t->y) <= 4)
        monsters.push_back(&q);
    });
    Start(s.obj.stage, t->x, t->y, false, {&s}, monsters, now);
    return true;
  }
  // A player: the fight starts when the target's client takes it up (26 kind 0).
  if (s.obj.stage == 0) return true;
  std::erase_if(m_challenges, [&](const SChallenge& c) { return c.from == s.obj.id && !c.duel; });
  m_challenges.push_back({s.obj.id, m.target, false, now});
  return true;
}

// Unlike a confront, a duel challenge needs no shared stage or distance. A newer duel challenge
// from the same player replaces the older one, and the target is sent the challenger's id and
// name.
bool CBattles::OnDuelChallenge(SSession& s, const uint8_t* body, size_t size) {
  cs::DuelChallenge m;
  if (!DecodeBody(body, size, m)) return false;
  SSession* t = m_host.PlayerById(m.target);
  if (!t || t == &s || !Free(s)) return true;
  std::erase_if(m_challenges, [&](const SChallenge& c) { return c.from == s.obj.id && c.duel; });
  m_challenges.push_back({s.obj.id, m.target, true, MonotonicMs()});
  sc::DuelChallenge out;
  out.challenger = s.obj.id;
  out.name.Set(s.account.name);
  t->Send(out);
  return true;
}

// kind 0 takes up a confront and kind 1 a duel; anything else is ignored. The matching challenge
// must come from the opponent to this player and be at most kChallengeMs old.
bool CBattles::OnTakeUpFight(SSession& s, const uint8_t* body, size_t size) {
  cs::TakeUpFight m;
  if (!DecodeBody(body, size, m)) return false;
  if (m.kind > 1) return true;
  const bool duel = m.kind == 1;
  const uint64_t now = MonotonicMs();
  auto c = std::find_if(m_challenges.begin(), m_challenges.end(), [&](const SChallenge& c) {
    return c.from == m.opponent && c.to == s.obj.id && c.duel == duel && now - c.atMs <= kChallengeMs;
  });
  if (c == m_challenges.end()) {
    KV_DEBUG("battle: %u took up a fight with %u that was not offered", s.obj.id, m.opponent);
    return true;
  }
  // The challenge is used up here, even if the checks below then stop the fight.
  m_challenges.erase(c);
  SSession* o = m_host.PlayerById(m.opponent);
  // Both present on one stage and in no battle.
  if (!o || !Free(s) || !Free(*o) || s.obj.stage < 0 || o->obj.stage != s.obj.stage) return true;
  // A duel needs both players at level 10 or above. An ordinary fight needs a stage other than 0
  // and different sides, so group mates cannot fight each other.
  if (duel) {
    auto level = [](const SSession& p) { return static_cast<int32_t>(rec::U32(p.Rec(), rec::kLevel)); };
    if (level(s) < 10 || level(*o) < 10) return true;
  } else if (s.obj.stage == 0 || Side(s) == Side(*o)) {
    return true;
  }
  // Centred on the integer midpoint: players at x 10 and 13 give centre x 11. The challenger is
  // listed first.
  Start(s.obj.stage, (s.obj.x + o->obj.x) / 2, (s.obj.y + o->obj.y) / 2, duel, {o, &s}, {}, now);
  return true;
}

// ---- Outside a battle ------------------------------------------------------------------------

bool CBattles::OnAttackStart(SSession& s, const uint8_t* body, size_t size) {
  cs::AttackStart m;
  if (!DecodeBody(body, size, m)) return false;
  SObject* t = m_world.Find(m.target);
  if (!Free(s) || s.obj.stage < 0 || !t || t == &s.obj || t->stage != s.obj.stage) return true;
  // The ledger is told whether a monster or a player is attacked, with the target's class (0
  // without a template). The host is told of a looks change only when NoteAttack reports one.
  if (CLedger::NoteAttack(s.book, !t->IsPlayer(), t->tmpl ? rec::U32(t->tmpl->record, rec::kClass) : 0))
    m_host.LooksChanged(s);
  sc::Approach out;
  out.actor = s.obj.id;
  out.target = m.target;
  std::vector<uint8_t> bytes = EncodeToBytes(out);
  m_world.ForPlayersNear(s.obj.stage, s.obj.x, s.obj.y, [&](SObject& q) {
    if (&q != &s.obj) q.conn->Send(bytes.data(), bytes.size());
  });
  return true;
}

// Only passes the strike on to nearby players; nothing about the target changes.
bool CBattles::OnStrike(SSession& s, const uint8_t* body, size_t size) {
  cs::Strike m;
  if (!DecodeBody(body, size, m)) return false;
  SObject* t = m_world.Find(m.target);
  if (!Free(s) || s.obj.stage < 0 || !t || t == &s.obj || t->stage != s.obj.stage) return true;
  sc::Strike out;
  out.actor = s.obj.id;
  out.target = m.target;
  std::vector<uint8_t> bytes = EncodeToBytes(out);
  m_world.ForPlayersNear(s.obj.stage, s.obj.x, s.obj.y, [&](SObject& q) {
    if (&q != &s.obj) q.conn->Send(bytes.data(), bytes.size());
  });
  return true;
}

// ---- Leaving ---------------------------------------------------------------------------------

void CBattles::Remove(SBattle& b, uint16_t id, bool tellOthers) {
  // Pending blows by the removed fighter are dropped. Blows aimed at it are skipped later, because
  // ResolveBlows cannot find it as a target.
  auto it = std::find_if(b.fighters.begin(), b.fighters.end(), [&](const SFighter& f) { return f.id == id; });
  if (it == b.fighters.end()) return;
  if (it->player) m_playerBattle.erase(id);
  b.fighters.erase(it);
  std::erase_if(b.blows, [&](const SBlow& bl) { return bl.attacker == id; });
  // Sent after the erase, so the removed player itself gets no BattleLogout.
  if (tellOthers) {
    sc::BattleLogout out;
    out.id = id;
    SendToPlayers(b, out, 0);
  }
}

// A battle lasts as long as any player fighter is listed, dead or alive.
void CBattles::EndIfEmpty(uint16_t battleId) {
  auto it = m_battles.find(battleId);
  if (it == m_battles.end()) return;
  SBattle& b = it->second;
  for (const auto& f : b.fighters)
    if (f.player) return;
  // Only living monsters go back to the stage, at their battle cell; killed ones were handed to
  // MonsterKilled already.
  for (auto& f : b.fighters)
    if (f.monster && f.alive) m_world.ReturnFromBattle(*f.monster, f.x, f.y);
  sc::MarkRemove gone;
  gone.mark = b.id;
  SendToStage(b.stage, EncodeToBytes(gone));
  KV_INFO("battle %u: over", b.id);
  m_battles.erase(it);
}

bool CBattles::OnLeave(SSession& s, const uint8_t* body, size_t size) {
  cs::LeaveBattle m;
  if (!DecodeBody(body, size, m)) return false;
  Gone(s);
  return true;
}

// Drops the player's challenges even when it is in no battle.
void CBattles::Gone(SSession& s) {
  std::erase_if(m_challenges, [&](const SChallenge& c) { return c.from == s.obj.id || c.to == s.obj.id; });
  SBattle* b = BattleOf(s);
  if (!b) return;
  // The id is copied because EndIfEmpty may erase the battle that b points into.
  const uint16_t id = b->id;
  if (const SFighter* me = Fighter(*b, s.obj.id); me && b->deathMatch && me->alive) {
    // Leaving a Death Match that still runs is an escape.
    bool running = false;
    // The match still runs while any living fighter is on a side other than the leaver's; leaving
    // then is recorded as an escape.
    for (const auto& f : b->fighters) running = running || (f.alive && f.side != me->side);
    if (running) {
      CLedger::Escaped(s.book);
      m_host.RecordChanged(s);
    }
  }
  Remove(*b, s.obj.id, true);
  EndIfEmpty(id);
}

// Entering a new stage while in a battle counts as leaving it.
void CBattles::BeforeStageEntry(SSession& s) {
  if (InBattle(s)) Gone(s);
}

// Lists the marks of every battle on the new stage; nothing is sent when there are none.
void CBattles::AfterStageEntry(SSession& s) {
  sc::Marks marks;
  for (const auto& [id, b] : m_battles)
    if (b.stage == s.obj.stage)
      marks.marks.push_back({id, static_cast<uint16_t>(b.cx), static_cast<uint16_t>(b.cy)});
  if (!marks.marks.empty()) s.Send(marks);
}

// ---- In a battle -----------------------------------------------------------------------------

bool CBattles::OnWalk(SSession& s, const uint8_t* body, size_t size) {
  cs::BattleWalk m;
  if (!DecodeBody(body, size, m)) return false;
  SBattle* b = BattleOf(s);
  SFighter* me = b ? Fighter(*b, s.obj.id) : nullptr;
  // Requires a living fighter with a cell. A step of 0 is also allowed, and the square is
  // kBattleHalfSize cells on each side of the centre.
  if (!me || !me->alive || !me->placed) return true;
  // One step at a time, inside the battle square.
  if (Distance(m.x, m.y, me->x, me->y) > 1 || std::abs(m.x - b->cx) > kBattleHalfSize ||
      std::abs(m.y - b->cy) > kBattleHalfSize) {
    KV_DEBUG("battle %u: step of %u to (%u, %u) refused", b->id, s.obj.id, m.x, m.y);
    return true;
  }
  me->x = m.x;
  me->y = m.y;
  sc::BattleWalk out;
  out.id = s.obj.id;
  out.x = m.x;
  out.y = m.y;
  SendToPlayers(*b, out, s.obj.id);
  return true;
}

// A nonzero value is ignored. Removing the held blows means a missed melee blow never lands on the
// server.
bool CBattles::OnMonsterAction(SSession& s, const uint8_t* body, size_t size) {
  cs::MonsterAction m;
  if (!DecodeBody(body, size, m)) return false;
  SBattle* b = BattleOf(s);
  if (!b || m.value != 0) return true;
  // The player's blow on that monster missed.
  std::erase_if(b->blows, [&](const SBlow& bl) { return bl.attacker == s.obj.id && bl.target == m.monster; });
  return true;
}

// False unless both fighters have a cell and the target is alive.
bool CBattles::InReach(const SFighter& from, const SFighter& to, int radius) const {
  if (!from.placed || !to.placed || !to.alive) return false;
  return WithinActionRadius(to.x - from.x, to.y - from.y, radius);
}

// The relay must decode and use every byte of the body. The sender must be a fighter of the battle
// the relay names, and it may carry no extra bytes.
bool CBattles::OnRelay(SSession& s, const uint8_t* body, size_t size) {
  CByteReader rd(body, size);
  cs::Relay r;
  if (!Decode(rd, r) || !rd.AtEnd()) {
    KV_DEBUG("battle: relay of %u with a kind or size without a rule dropped", s.obj.id);
    return true;
  }
  SBattle* b = BattleOf(s);
  SFighter* me = b ? Fighter(*b, s.obj.id) : nullptr;
  if (!me || r.battleId != b->id || !r.extra.empty()) {
    KV_DEBUG("battle: relay kind %u of %u for battle %u dropped", r.kind, s.obj.id, r.battleId);
    return true;
  }
  const uint64_t now = MonotonicMs();
  bool pass = false;
  switch (r.kind) {
    case 1:
      pass = RelayEntry(*b, *me, r);
      break;
    case 4:
      pass = RelayAttack(*b, *me, r, now);
      break;
    case 5:
      pass = RelayStrike(*b, *me, r, now);
      break;
    case 6:
      pass = RelayDeath(*b, *me, r);
      break;
    case 7:
      pass = RelayValues(*b, *me, r);
      break;
    case 200:
      // The first two payload bytes, low byte first, must be the sender's id: {0x34, 0x12} reads
      // as 0x1234.
      pass = r.data.size() >= 2 && (r.data[0] | (r.data[1] << 8)) == s.obj.id;
      break;
    case 201: {
      // Freeze on a monster: the payload names the target.
      uint16_t target = static_cast<uint16_t>(r.data.size() >= 2 ? r.data[0] | (r.data[1] << 8) : 0);
      SFighter* t = Fighter(*b, target);
      pass = me->alive && t && t->monster && t->alive;
      if (pass) t->frozenUntilMs = now + kFrozenFrames * kFrameMs;
      break;
    }
    default:
      // The abilities' kinds: the sender is the first field.
      pass = r.sender == s.obj.id && me->alive;
      break;
  }
  if (!pass) {
    KV_DEBUG("battle %u: relay kind %u of %u refused", b->id, r.kind, s.obj.id);
    return true;
  }
  // A death may have ended the player's part; the battle itself stays until all left.
  auto it = m_battles.find(r.battleId);
  if (it != m_battles.end()) SendRelay(it->second, r, s.obj.id);
  return true;
}

// Only the first entry sets the cell, and it must lie inside the battle square. Later entries keep
// the cell the server already has.
bool CBattles::RelayEntry(SBattle& b, SFighter& me, CRelay& r) {
  if (r.participant.id != me.id || !me.alive) return false;
  if (!me.placed) {
    const int x = r.participant.x, y = r.participant.y;
    if (std::abs(x - b.cx) > kBattleHalfSize || std::abs(y - b.cy) > kBattleHalfSize) return false;
    me.x = x;
    me.y = y;
    me.placed = true;
  }
  // Everything but the cell is the server's.
  r.participant = Entry(me);
  return true;
}

bool CBattles::RelayAttack(SBattle& b, SFighter& me, CRelay& r, uint64_t nowMs) {
  // Rejects a blow by another fighter, by a dead fighter, or on oneself.
  if (r.attacker != me.id || !me.alive || r.target == me.id) return false;
  SFighter* t = Fighter(b, r.target);
  // A melee blow: next to the target, a step of slack for a move in flight.
  if (!t || !t->alive || !me.placed || !t->placed || Distance(me.x, me.y, t->x, t->y) > 2) return false;
  // me is the sender's own fighter, found through its session, so player is set. Its strength,
  // dexterity and brave replace whatever the client sent.
  const Record& rec = me.player->Rec();
  r.strength = Clamp16(static_cast<int32_t>(rec::U32(rec, rec::kStrength)));
  r.dexterity = Clamp16(static_cast<int32_t>(rec::U32(rec, rec::kDexterity)));
  r.brave = Clamp16(static_cast<int32_t>(rec::U32(rec, rec::kBrave)));
  if (CLedger::NoteAttack(me.player->book, t->monster != nullptr,
                          t->monster ? static_cast<uint32_t>(t->rec.Class()) : 0))
    m_host.LooksChanged(*me.player);
  if (t->monster) {
    // A blow still waiting lands before the next one starts.
    ResolveBlows(b, UINT64_MAX, me.id);
    if (!t->alive) return false;
    // Only blows on monsters are held. On a player target the relay is just passed on, and no hit
    // point changes are made here.
    b.blows.push_back({me.id, t->id, nowMs + kBlowLandsMs});
  }
  return true;
}

bool CBattles::RelayStrike(SBattle& b, SFighter& me, CRelay& r, uint64_t nowMs) {
  const CCharRecord mine = RecordOf(*me.player);
  if (r.damage == 0) {
    // A miss is reported by its target.
    SFighter* a = Fighter(b, r.attacker);
    // For a miss, the target reports it, about a living attacker other than itself. The attacker's
    // hp is replaced by the monster's own hp, or capped at the player's MaxHP.
    if (r.target != me.id || !a || !a->alive || a->id == me.id) return false;
    r.attackerHp = a->monster ? Clamp16(a->hp) : Clamp16(std::min(int{r.attackerHp}, MaxHP(RecordOf(*a->player))));
    return true;
  }
  SFighter* t = Fighter(b, r.target);
  if (r.attacker != me.id || !me.alive || !t) return false;
  // Abilities reach one cell beyond the radius the server sees, for a move in flight.
  if (!InReach(me, *t, ActionRadius(mine) + 1)) return false;
  r.attackerHp = Clamp16(std::min(int{r.attackerHp}, MaxHP(mine)));
  if (t->monster) {
    // Damage above 32767 is a heal sent as a negative number.
    const int reported = r.damage > 0x7FFF ? static_cast<int>(r.damage) - 0x10000 : r.damage;
    // Blow takes the smaller of the reported damage and AbilityMax. Whether the monster dies is
    // decided by AbilityMax alone, not by the reported value.
    Blow(b, me, *t, false, reported, nowMs);
  }
  return true;
}

bool CBattles::RelayValues(SBattle& b, SFighter& me, CRelay& r) {
  (void)b;
  if (r.sender != me.id) return false;
  const CCharRecord mine = RecordOf(*me.player);
  // Hp and mp are capped at the maxima from the player's record, and sinew and wisdom come
  // straight from that record.
  r.hp = Clamp16(std::min(int{r.hp}, MaxHP(mine)));
  r.mp = Clamp16(std::min(int{r.mp}, MaxMP(mine)));
  r.sinew = Clamp16(mine.Sinew());
  r.wisdom = Clamp16(mine.Wisdom());
  return true;
}

bool CBattles::RelayDeath(SBattle& b, SFighter& me, CRelay& r) {
  // A client reports only its own death.
  if (r.dead != me.id || !me.alive) return false;
  // A killer naming the dead player itself, or one not in the battle, leaves killer null, and 0 is
  // sent instead.
  SFighter* killer = r.killer != me.id ? Fighter(b, r.killer) : nullptr;
  std::vector<uint16_t> items;
  PlayerDied(b, me, killer, &items);
  // The client reports no rewards; only the items the ledger drops are passed on.
  r.money = 0;
  r.experience = 0;
  r.script = 0;
  r.items = items;
  if (!killer) r.killer = 0;
  return true;
}

// ---- Monsters --------------------------------------------------------------------------------

bool CBattles::CellTaken(const SBattle& b, int x, int y, uint16_t except) const {
  for (const auto& f : b.fighters)
    if (f.id != except && f.alive && f.placed && f.x == x && f.y == y) return true;
  return false;
}

// Gives the players the monster's current hp, with mp, sinew and wisdom from its fight record, in
// the same form as a kind 7 relay.
void CBattles::SendMonsterValues(const SBattle& b, const SFighter& m) {
  CRelay r;
  r.kind = 7;
  r.sender = m.id;
  r.hp = Clamp16(m.hp);
  r.mp = Clamp16(m.rec.MP());
  r.sinew = Clamp16(m.rec.Sinew());
  r.wisdom = Clamp16(m.rec.Wisdom());
  SendRelay(b, r, 0);
}

void CBattles::Blow(SBattle& b, SFighter& attacker, SFighter& monster, bool melee, int reported, uint64_t nowMs) {
  // Only player attackers are handled. Any blow also unfreezes the monster.
  if (!monster.alive || !attacker.player) return;
  CWorldItems items(m_data);
  const CCharRecord a = RecordOf(*attacker.player);
  monster.frozenUntilMs = 0;  // struck
  const int most = melee ? MeleeMax(a, monster.rec, items) : AbilityMax(a, monster.rec, items);
  // Once some screen could see it die, it dies.
  if (most >= monster.hp) {
    Kill(b, monster, attacker, nowMs);
    return;
  }
  // Example: hp 100, most 80, a melee roll of 70 leaves hp 30. On the next blow most 80 ≥ 30, so
  // the monster is killed.
  int damage = melee ? Damage(kDamageMelee, a, monster.rec, 0, items, Rnd()) : std::min(reported, most);
  const int maxHp = std::max({1, MaxHP(monster.rec), monster.rec.HP()});
  // A blow that did not kill never takes hp below 1. A negative ability value heals, but only up
  // to maxHp.
  monster.hp = std::clamp(monster.hp - damage, 1, maxHp);
  SendMonsterValues(b, monster);
}

void CBattles::Kill(SBattle& b, SFighter& monster, SFighter& killer, uint64_t nowMs) {
  monster.alive = false;
  monster.hp = 0;
  std::erase_if(b.blows, [&](const SBlow& bl) { return bl.target == monster.id; });
  m_world.MonsterKilled(*monster.monster, nowMs);
  const int level = std::max(0, monster.rec.Level());
  const int64_t base = std::max(0, monster.rec.Money());
  // The money is scaled by a random 75–125 percent: base 200 with a roll of 110 gives 220.
  // Experience is 15 per level, so level 7 gives 105.
  const int64_t money = base * std::uniform_int_distribution<int>(75, 125)(m_rng) / 100;
  const int64_t experience = 15 * int64_t{level};
  std::vector<uint16_t> loot;
  // One kill in four drops an item: the first nonzero slot of the monster's inventory, else a
  // random item from the loot pool.
  if (std::uniform_int_distribution<int>(0, 3)(m_rng) == 0) {
    uint16_t item = 0;
    for (int i = 0; i < kInventorySlots && !item; ++i) item = monster.rec.Inventory(i);
    if (!item && !m_loot.empty())
      item = m_loot[std::uniform_int_distribution<size_t>(0, m_loot.size() - 1)(m_rng)];
    if (item) loot.push_back(item);
  }
  CRelay r;
  r.kind = kRelayDeath;
  r.dead = monster.id;
  r.killer = killer.id;
  r.money = ClampS16(money);
  r.experience = ClampS16(experience);
  r.script = BattleRewardScript(m_data, monster.monster->tmpl);
  r.items = loot;
  SendRelay(b, r, 0);
  // Shares are granted from the clamped values that were sent, so the clients and the ledger
  // agree. The loot goes to the killer alone.
  GrantShares(b, killer, r.experience, r.money);
  if (killer.player && !loot.empty()) {
    m_ledger.GrantItems(killer.player->book, loot);
    m_host.RecordChanged(*killer.player);
  }
  KV_DEBUG("battle %u: monster %u killed by %u", b.id, monster.id, killer.id);
}

void CBattles::ResolveBlows(SBattle& b, uint64_t nowMs, uint16_t onlyAttacker) {
  // bl is a copy because the entry is erased before Blow runs. i is not advanced after an erase,
  // since the next blow has moved into that slot.
  for (size_t i = 0; i < b.blows.size();) {
    SBlow bl = b.blows[i];
    if (bl.dueMs > nowMs || (onlyAttacker && bl.attacker != onlyAttacker)) {
      ++i;
      continue;
    }
    b.blows.erase(b.blows.begin() + static_cast<long>(i));
    SFighter* a = Fighter(b, bl.attacker);
    SFighter* t = Fighter(b, bl.target);
    // nowMs of UINT64_MAX is not a time, so the real current time goes to Blow instead.
    if (a && t && t->monster) Blow(b, *a, *t, true, 0, nowMs == UINT64_MAX ? MonotonicMs() : nowMs);
  }
}

// The nearest living player with a cell is chosen; on equal distance the first in the list wins.
void CBattles::MonsterAct(SBattle& b, SFighter& m) {
  SFighter* foe = nullptr;
  int best = 1 << 30;
  for (auto& f : b.fighters) {
    if (!f.player || !f.alive || !f.placed) continue;
    int d = Distance(f.x, f.y, m.x, m.y);
    if (d < best) {
      best = d;
      foe = &f;
    }
  }
  if (!foe) return;
  // An adjacent foe is attacked with the monster's own strength, dexterity and brave. The server
  // applies no damage to players here.
  if (best <= 1) {
    CRelay r;
    r.kind = 4;
    r.attacker = m.id;
    r.target = foe->id;
    r.strength = Clamp16(m.rec.Strength());
    r.dexterity = Clamp16(m.rec.Dexterity());
    r.brave = Clamp16(m.rec.Brave());
    SendRelay(b, r, 0);
    return;
  }
  // best still holds the current distance to the foe, so the monster moves only to a cell strictly
  // closer. The first such cell scanned wins ties. The stage map is checked only when present.
  const SStageMap& map = m_data.stages[b.stage];
  int bx = m.x, by = m.y;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int nx = m.x + dx, ny = m.y + dy;
      if (!dx && !dy) continue;
      if (std::abs(nx - b.cx) > kBattleHalfSize || std::abs(ny - b.cy) > kBattleHalfSize) continue;
      if (map.Present() && !map.Open(nx, ny)) continue;
      if (CellTaken(b, nx, ny, m.id)) continue;
      int d = Distance(nx, ny, foe->x, foe->y);
      if (d < best) {
        best = d;
        bx = nx;
        by = ny;
      }
    }
  if (bx == m.x && by == m.y) return;
  m.x = bx;
  m.y = by;
  sc::BattleWalk out;
  out.id = m.id;
  out.x = static_cast<uint16_t>(bx);
  out.y = static_cast<uint16_t>(by);
  SendToPlayers(b, out, 0);
}

void CBattles::MonsterTurn(SBattle& b, SFighter& m, uint64_t nowMs) {
  // Only whole frames are counted, and the leftover time stays on the clock for next time: 2.5
  // frames elapsed advance the clock by 2 frames.
  if (nowMs < m.clockMs) return;
  const uint64_t frames = (nowMs - m.clockMs) / kFrameMs;
  m.clockMs += frames * kFrameMs;
  // The clock is advanced before the frozen check, so frozen time is dropped, not filled in later.
  if (nowMs < m.frozenUntilMs) return;
  // Monsters have no gauge rates of their own; they fill as the first figure type does.
  CCharRecord asFigure = m.rec;
  asFigure.b[recoff::kFigureType] = kFigureWarrior;
  // Caps the frames at 100000 so the gauge arithmetic stays bounded after a long gap.
  const int64_t f = static_cast<int64_t>(std::min<uint64_t>(frames, 100000));
  if (!m.active) {
    // The gauge fills until it passes kGaugeFull, then the monster becomes active and can act at
    // once. It then drains until it falls below 0 and goes idle again.
    m.gauge = static_cast<int>(std::min<int64_t>(m.gauge + f * GaugeFill(asFigure), kGaugeFull + 1));
    if (m.gauge > kGaugeFull) {
      m.gauge = kGaugeFull;
      m.active = true;
      m.nextActMs = nowMs;
    }
  } else {
    m.gauge = static_cast<int>(std::max<int64_t>(m.gauge - f * GaugeDrain(kFigureWarrior), -1));
    if (m.gauge < 0) {
      m.gauge = 0;
      m.active = false;
    }
  }
  // While active, the monster acts at most once per kMonsterActMs.
  if (m.active && nowMs >= m.nextActMs) {
    m.nextActMs = nowMs + kMonsterActMs;
    MonsterAct(b, m);
  }
}

void CBattles::Tick(uint64_t nowMs) {
  // Drops challenges older than kChallengeMs before the battles are worked on.
  std::erase_if(m_challenges, [&](const SChallenge& c) { return nowMs - c.atMs > kChallengeMs; });
  // The ids are collected first, and each battle is looked up again before it is worked on.
  std::vector<uint16_t> ids;
  for (auto& [id, b] : m_battles) ids.push_back(id);
  for (uint16_t id : ids) {
    auto it = m_battles.find(id);
    if (it == m_battles.end()) continue;
    SBattle& b = it->second;
    ResolveBlows(b, nowMs, 0);
    for (auto& f : b.fighters)
      if (f.monster && f.alive) MonsterTurn(b, f, nowMs);
  }
}

// ---- The ledger ------------------------------------------------------------------------------

void CBattles::GrantShares(SBattle& b, const SFighter& killer, int64_t experience, int64_t money) {
  // Nothing is granted for a non-player killer or when neither amount is positive.
  if (!killer.player || (experience <= 0 && money <= 0)) return;
  int n = 0;
  int64_t levels = 0;
  // The count and level sum include every player fighter on the killer's side, dead ones and
  // classes outside 0..6 too, even though only classes 0..6 collect.
  for (const auto& f : b.fighters)
    if (f.player && f.side == killer.side) {
      ++n;
      levels += static_cast<int32_t>(rec::U32(f.player->Rec(), rec::kLevel));
    }
  for (auto& f : b.fighters) {
    if (!f.player || f.side != killer.side) continue;
    // Only player figures collect.
    const int32_t cls = static_cast<int32_t>(rec::U32(f.player->Rec(), rec::kClass));
    if (cls < 0 || cls > 6) continue;
    const int level = static_cast<int32_t>(rec::U32(f.player->Rec(), rec::kLevel));
    // A lone collector gets everything; with more, ShareReward gets the count, the level sum and
    // its own level.
    const int64_t e = n > 1 ? ShareReward(experience, n, levels, level) : experience;
    const int64_t m = n > 1 ? ShareReward(money, n, levels, level) : money;
    if (e > 0) CLedger::GrantExperience(f.player->book, e);
    if (m > 0) CLedger::GrantMoney(f.player->book, m);
    m_host.RecordChanged(*f.player);
  }
}

void CBattles::PlayerDied(SBattle& b, SFighter& dead, const SFighter* killer, std::vector<uint16_t>* items) {
  dead.alive = false;
  std::erase_if(b.blows, [&](const SBlow& bl) { return bl.attacker == dead.id; });
  SSession& s = *dead.player;
  SDeath d;
  d.byMonster = killer && killer->monster;
  d.deathMatch = b.deathMatch;
  // A random roll of 0 to 4 is passed to the ledger with the death.
  d.roll = std::uniform_int_distribution<int>(0, 4)(m_rng);
  *items = m_ledger.Died(s.book, d);
  // At most 255 dropped items are passed on and granted.
  if (items->size() > 255) items->resize(255);
  if (killer && killer->player) {
    SSession& k = *killer->player;
    if (b.deathMatch && killer->side != dead.side) {
      // Both ratings are read before either is updated, so each side is scored by the other's
      // rating as it stood before the death.
      const int deadRating = rec::U16(s.Rec(), rec::kRating);
      const int killerRating = rec::U16(k.Rec(), rec::kRating);
      CLedger::DeathMatchLost(s.book, killerRating);
      CLedger::DeathMatchWon(k.book, deadRating);
    }
    // Only a player killer receives the dropped items; after a monster's kill they are only
    // reported in the relay.
    if (!items->empty()) m_ledger.GrantItems(k.book, *items);
    m_host.RecordChanged(k);
  }
  m_host.RecordChanged(s);
}

}  // namespace kv::server
