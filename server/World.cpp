/*
 * Keeps the live state of each stage: a list of objects with their slots, a per-cell grid of
 * ground items mirrored in the ground_items table, and for every player a bitset of the object ids
 * its client has been shown. Movement goes through Move, which tells the watchers via SeenBy and
 * updates a moving player's own view via UpdateView; UpdateView resends the whole window through
 * Recentre once the player strays from its last centre. Monsters are created at Start, stepped and
 * respawned by Tick, and leave and rejoin stages around battles. Tick also refills ground items on
 * a timer.
 */
#include "server/World.h"

#include <algorithm>
#include <cstdlib>

#include "common/Log.h"

namespace kv::server {

using namespace proto;

namespace {
constexpr size_t kGridCells = static_cast<size_t>(kMapMax) * kMapMax;
// Row-major index with a stride of kMapMax; callers keep x and y inside the map before calling.
inline size_t Cell(int x, int y) {
  return static_cast<size_t>(y) * kMapMax + static_cast<size_t>(x);
}
}  // namespace

CObjectEntry SObject::Entry() const {
  CObjectEntry e;
  e.id = id;
  e.x = static_cast<uint16_t>(x);
  e.y = static_cast<uint16_t>(y);
  e.kind = kind;
  e.speed = speed;
  e.look = look;
  return e;
}

// m_byId has one slot per possible 16-bit id, so Find and Register index it directly. Item number
// 0 is skipped when collecting droppable kinds, as 0 marks an empty ground cell.
CWorld::CWorld(const CWorldData& data, CDatabase& db, const SServerConfig& cfg, uint32_t seed)
    : m_data(data), m_db(db), m_cfg(cfg), m_rng(seed), m_byId(65536, nullptr) {
  for (auto& g : m_ground) g.assign(kGridCells, 0);
  for (size_t i = 1; i < data.items.size(); ++i)
    if (!data.items[i].name.empty() && data.items[i].MayDrop())
      m_droppable.push_back(static_cast<uint16_t>(i));
}

CWorld::~CWorld() = default;

void CWorld::Anchor(int stage, int* x, int* y) {
  // The start position and the cells the stage exits lead to.
  static const int kAnchors[kStageCount][2] = {{175, 298}, {163, 136}, {85, 117}, {0, 0}, {28, 216}};
  *x = kAnchors[stage][0];
  *y = kAnchors[stage][1];
}

bool CWorld::InsideStage(int stage, int x, int y) const {
  if (!ValidStage(stage)) return false;
  const SStageMap& m = m_data.stages[stage];
  // A stage without a map accepts the whole kMapMax square.
  if (m.Present()) return m.Inside(x, y);
  return x >= 0 && y >= 0 && x < kMapMax && y < kMapMax;
}

int CWorld::Start(uint64_t nowMs) {
  auto st = m_db.Prepare("SELECT stage, x, y, item FROM ground_items");
  size_t loaded = 0;
  while (st.Step()) {
    int s = static_cast<int>(st.Int(0)), x = static_cast<int>(st.Int(1)), y = static_cast<int>(st.Int(2));
    int64_t item = st.Int(3);
    // Rows off the stage or with an item id outside 1..0xFFFF are ignored; a second row for the
    // same cell overwrites the first without raising the count.
    if (!InsideStage(s, x, y) || item <= 0 || item > 0xFFFF) continue;
    if (!m_ground[s][Cell(x, y)]) ++m_itemCount[s];
    m_ground[s][Cell(x, y)] = static_cast<uint16_t>(item);
    ++loaded;
  }
  // A failed read stops start-up before any monster or item is placed.
  if (!st.Ok()) return -1;
  KV_INFO("world: %zu items on the ground", loaded);
  SpawnMonsters(nowMs);
  RestockItems();
  // With itemRespawnSec 300, for example, the first periodic restock is due 300000 ms after start.
  m_nextRestockMs = nowMs + static_cast<uint64_t>(m_cfg.itemRespawnSec) * 1000;
  return 0;
}

uint16_t CWorld::AllocatePlayerId() {
  // Ids go round so that a new login rarely gets the id someone just left with.
  for (int i = 0; i < kMaxPlayerId; ++i) {
    uint16_t id = m_nextPlayerId;
    // Advances cyclically over 1..999: 5 becomes 6, 999 wraps to 1. The loop tries each id once,
    // so 0 means all 999 are in use.
    m_nextPlayerId = static_cast<uint16_t>(m_nextPlayerId % kMaxPlayerId + 1);
    if (!m_byId[id]) return id;
  }
  return 0;
}

void CWorld::ReleasePlayerId(uint16_t id) {
  if (id && id <= kMaxPlayerId) m_byId[id] = nullptr;
}

void CWorld::Register(SObject& o) {
  m_byId[o.id] = &o;
}

void CWorld::Unregister(SObject& o) {
  // Leave tells the watchers and takes the object off its stage list first; the id entry is
  // cleared only if it still points at this object.
  if (o.stage >= 0) Leave(o);
  if (m_byId[o.id] == &o) m_byId[o.id] = nullptr;
}

void CWorld::AddToStage(SObject& o, int stage) {
  o.stage = stage;
  // slot records the index so RemoveFromStage finds the object without a search.
  o.slot = m_onStage[stage].size();
  m_onStage[stage].push_back(&o);
}

void CWorld::RemoveFromStage(SObject& o) {
  auto& v = m_onStage[o.stage];
  if (o.slot < v.size() && v[o.slot] == &o) {
    // The last object moves into the freed slot and takes its index, so removal costs O(1) but the
    // list order changes. When o is last it is overwritten by itself and then popped. A mismatched
    // slot leaves the list untouched and only clears the stage.
    v[o.slot] = v.back();
    v[o.slot]->slot = o.slot;
    v.pop_back();
  }
  o.stage = -1;
}

size_t CWorld::PlayersOnStage(int stage) const {
  size_t n = 0;
  ForObjectsOnStage(stage, [&](const SObject& o) { n += o.IsPlayer(); });
  return n;
}

void CWorld::Enter(SObject& p, int stage, int x, int y) {
  if (p.stage >= 0) Leave(p);
  p.x = x;
  p.y = y;
  // The known bits are cleared so that Recentre rebuilds them from scratch for the new stage.
  if (!p.known.empty()) std::fill(p.known.begin(), p.known.end(), 0);
  AddToStage(p, stage);
  sc::StageEntered entered;
  entered.x = static_cast<uint16_t>(x);
  entered.y = static_cast<uint16_t>(y);
  Send(p, entered);
  // Recentre sends the full object area and the ground items of the new window.
  Recentre(p);
  sc::ObjectAppear appear;
  appear.id = p.id;
  appear.x = appear.y = 0;
  appear.x = static_cast<uint16_t>(x);
  appear.y = static_cast<uint16_t>(y);
  appear.kind = p.kind;
  appear.speed = p.speed;
  appear.look = p.look;
  std::vector<uint8_t> bytes;
  CByteWriter w(bytes);
  Encode(appear, w);
  // Only players within the window around the entry cell are told, and they mark the newcomer as
  // known so its later moves reach them as moves.
  for (SObject* q : m_onStage[stage]) {
    if (q == &p || !q->IsPlayer() || !Near(q->x, q->y, x, y)) continue;
    q->conn->Send(bytes.data(), bytes.size());
    q->SetKnown(p.id, true);
  }
}

void CWorld::Leave(SObject& o) {
  // An object already off a stage is ignored, so a second Leave does nothing.
  if (o.stage < 0) return;
  sc::ObjectLeave leave;
  leave.id = o.id;
  std::vector<uint8_t> bytes;
  CByteWriter w(bytes);
  Encode(leave, w);
  for (SObject* q : m_onStage[o.stage]) {
    // Only players whose client was shown the object get the leave message.
    if (q == &o || !q->IsPlayer() || !q->Knows(o.id)) continue;
    q->conn->Send(bytes.data(), bytes.size());
    q->SetKnown(o.id, false);
  }
  RemoveFromStage(o);
  if (!o.known.empty()) std::fill(o.known.begin(), o.known.end(), 0);
  // The far-off centre is more than kRecentreDistance from any cell, so a later UpdateView
  // recentres.
  o.centreX = o.centreY = -1000;
}

void CWorld::SeenBy(SObject& o, const std::vector<uint8_t>& moveBytes) {
  std::vector<uint8_t> appearBytes;
  for (SObject* q : m_onStage[o.stage]) {
    if (q == &o || !q->IsPlayer()) continue;
    // Each watcher falls into one of three cases: near and already knowing gets the move; near and
    // new gets an appear and is marked; out of range but knowing is only unmarked, with nothing
    // sent.
    bool near = Near(q->x, q->y, o.x, o.y);
    if (near && q->Knows(o.id)) {
      q->conn->Send(moveBytes.data(), moveBytes.size());
    } else if (near) {
      // The appear message is encoded at most once, for the first watcher that needs it.
      if (appearBytes.empty()) {
        sc::ObjectAppear a;
        a.id = o.id;
        a.x = static_cast<uint16_t>(o.x);
        a.y = static_cast<uint16_t>(o.y);
        a.kind = o.kind;
        a.speed = o.speed;
        a.look = o.look;
        CByteWriter w(appearBytes);
        Encode(a, w);
      }
      q->conn->Send(appearBytes.data(), appearBytes.size());
      q->SetKnown(o.id, true);
    } else if (q->Knows(o.id)) {
      // The client drops what is farther than 13 cells by itself.
      q->SetKnown(o.id, false);
    }
  }
}

void CWorld::UpdateView(SObject& p) {
  // Beyond kRecentreDistance on either axis, e.g. from centre (100, 100) to (107, 100), the whole
  // window is resent instead of being patched.
  if (std::abs(p.x - p.centreX) > kRecentreDistance || std::abs(p.y - p.centreY) > kRecentreDistance) {
    Recentre(p);
    return;
  }
  // Within range, only objects that came into the window are sent one by one; those that left are
  // just forgotten.
  for (SObject* o : m_onStage[p.stage]) {
    if (o == &p) continue;
    bool near = Near(p.x, p.y, o->x, o->y);
    if (near && !p.Knows(o->id)) {
      sc::ObjectAppear a;
      a.id = o->id;
      a.x = static_cast<uint16_t>(o->x);
      a.y = static_cast<uint16_t>(o->y);
      a.kind = o->kind;
      a.speed = o->speed;
      a.look = o->look;
      Send(p, a);
      p.SetKnown(o->id, true);
    } else if (!near && p.Knows(o->id)) {
      p.SetKnown(o->id, false);
    }
  }
}

void CWorld::Move(SObject& o, int x, int y) {
  if (o.stage < 0) return;
  o.x = x;
  o.y = y;
  sc::ObjectMove mv;
  mv.entry = o.Entry();
  std::vector<uint8_t> bytes;
  CByteWriter w(bytes);
  Encode(mv, w);
  // Watchers are updated before the mover's own view, both from the new position set above.
  SeenBy(o, bytes);
  if (o.IsPlayer()) UpdateView(o);
}

void CWorld::Refresh(SObject& o) {
  if (o.stage < 0) return;
  sc::ObjectMove mv;
  mv.entry = o.Entry();
  std::vector<uint8_t> bytes;
  CByteWriter w(bytes);
  Encode(mv, w);
  // Unlike Move, nobody new is told: only players that already know the object.
  for (SObject* q : m_onStage[o.stage])
    if (q != &o && q->IsPlayer() && q->Knows(o.id)) q->conn->Send(bytes.data(), bytes.size());
}

void CWorld::Recentre(SObject& p) {
  p.centreX = p.x;
  p.centreY = p.y;
  sc::ObjectArea area;
  area.x = static_cast<uint16_t>(p.x);
  area.y = static_cast<uint16_t>(p.y);
  for (SObject* o : m_onStage[p.stage]) {
    if (o == &p) continue;
    bool near = Near(p.x, p.y, o->x, o->y);
    // Every object on the stage gets its known bit set to whether it is near, so bits of objects
    // now out of range are cleared too. The list is capped at 0xFFFF entries.
    if (near && area.objects.size() < 0xFFFF) area.objects.push_back(o->Entry());
    p.SetKnown(o->id, near);
  }
  Send(p, area);
  SendItemsInWindow(p);
}

void CWorld::SendItemsInWindow(SObject& p) {
  // The client clears the ground items of the area it newly covers; this puts back
  // what lies there.
  sc::ItemsPlaced placed;
  const auto& g = m_ground[p.stage];
  // The scan is clamped to the map's edges, so a player near a border gets a partial window.
  for (int y = std::max(0, p.y - kKnownRadius); y <= std::min(kMapMax - 1, p.y + kKnownRadius); ++y)
    for (int x = std::max(0, p.x - kKnownRadius); x <= std::min(kMapMax - 1, p.x + kKnownRadius); ++x)
      if (uint16_t item = g[Cell(x, y)]) {
        CPlacedItemEntry e;
        e.x = static_cast<uint16_t>(x);
        e.y = static_cast<uint16_t>(y);
        e.item = item;
        placed.items.push_back(e);
      }
  if (!placed.items.empty()) Send(p, placed);
}

uint16_t CWorld::ItemAt(int stage, int x, int y) const {
  if (!InsideStage(stage, x, y)) return 0;
  return m_ground[stage][Cell(x, y)];
}

bool CWorld::TakeGroundItem(int stage, int x, int y) {
  // The memory cell changes only after the row is deleted, so a failed statement leaves both as
  // they were.
  if (!ItemAt(stage, x, y)) return false;
  auto st = m_db.Prepare("DELETE FROM ground_items WHERE stage=? AND x=? AND y=?");
  st.Bind(1, stage).Bind(2, x).Bind(3, y);
  if (!st.Run()) return false;
  m_ground[stage][Cell(x, y)] = 0;
  --m_itemCount[stage];
  return true;
}

bool CWorld::PutGroundItem(int stage, int x, int y, uint16_t item) {
  // An occupied cell is refused, so the INSERT OR REPLACE never overwrites an item that memory
  // holds.
  if (!InsideStage(stage, x, y) || !item || ItemAt(stage, x, y)) return false;
  auto st = m_db.Prepare("INSERT OR REPLACE INTO ground_items(stage, x, y, item) VALUES(?,?,?,?)");
  st.Bind(1, stage).Bind(2, x).Bind(3, y).Bind(4, item);
  if (!st.Run()) return false;
  m_ground[stage][Cell(x, y)] = item;
  ++m_itemCount[stage];
  return true;
}

void CWorld::UndoGroundChange(int stage, int x, int y, uint16_t previous) {
  if (!InsideStage(stage, x, y)) return;
  uint16_t& cell = m_ground[stage][Cell(x, y)];
  // The count follows the cell's change from or to empty; e.g. undoing a Put, the cell holds an
  // item and previous is 0, so the count drops by one.
  if (cell && !previous) --m_itemCount[stage];
  if (!cell && previous) ++m_itemCount[stage];
  cell = previous;
}

bool CWorld::ObjectStandsAt(int stage, int x, int y) const {
  bool found = false;
  ForObjectsOnStage(stage, [&](const SObject& o) { found = found || (o.x == x && o.y == y); });
  return found;
}

bool CWorld::DropAllowed(int stage, int x, int y) const {
  if (!InsideStage(stage, x, y) || ItemAt(stage, x, y)) return false;
  const SStageMap& m = m_data.stages[stage];
  if (m.Present()) {
    // The flags grid is indexed with the map's own width, not kMapMax. A cell needs bit 1 set and
    // bit 2 clear.
    uint8_t f = m.flags[static_cast<size_t>(y) * static_cast<size_t>(m.width) + static_cast<size_t>(x)];
    if (!(f & 1) || (f & 2)) return false;
  }
  return !ObjectStandsAt(stage, x, y);
}

void CWorld::AnnounceItem(int stage, int x, int y, uint16_t item, const SObject* except) {
  sc::ItemLies lies;
  lies.item = item;
  lies.x = static_cast<uint16_t>(x);
  lies.y = static_cast<uint16_t>(y);
  std::vector<uint8_t> bytes;
  CByteWriter w(bytes);
  Encode(lies, w);
  // ForPlayersNear also reaches players whose last window centre is within range of the cell, not
  // only those standing near it.
  ForPlayersNear(stage, x, y, [&](SObject& q) {
    if (&q != except) q.conn->Send(bytes.data(), bytes.size());
  });
}

void CWorld::AnnounceTaken(int stage, int x, int y, uint16_t taker) {
  sc::ItemPicked picked;
  picked.id = taker;
  picked.x = static_cast<uint16_t>(x);
  picked.y = static_cast<uint16_t>(y);
  std::vector<uint8_t> bytes;
  CByteWriter w(bytes);
  Encode(picked, w);
  ForPlayersNear(stage, x, y, [&](SObject& q) { q.conn->Send(bytes.data(), bytes.size()); });
}

bool CWorld::RandomOpenCell(int stage, int radius, int* x, int* y) {
  const SStageMap& m = m_data.stages[stage];
  if (!m.Present()) return false;
  int ax, ay;
  Anchor(stage, &ax, &ay);
  // Candidates are drawn uniformly from the square of side 2 * radius + 1 around the stage's
  // anchor, not around any monster.
  std::uniform_int_distribution<int> d(-radius, radius);
  // After 200 failed draws it returns false, which the callers treat as no room left on the stage.
  for (int tries = 0; tries < 200; ++tries) {
    int cx = ax + d(m_rng), cy = ay + d(m_rng);
    if (m.Open(cx, cy) && !ItemAt(stage, cx, cy) && !ObjectStandsAt(stage, cx, cy)) {
      *x = cx;
      *y = cy;
      return true;
    }
  }
  return false;
}

SObject* CWorld::NewMonster(const STemplate* t, int stage, int x, int y, uint16_t id) {
  auto m = std::make_unique<SObject>();
  m->id = id;
  m->tmpl = t;
  m->kind = static_cast<uint16_t>(t->number);
  // Speed is clamped to 255 to fit its byte; look is truncated to its low byte.
  m->speed = static_cast<uint8_t>(std::min<uint32_t>(rec::U32(t->record, rec::kSpeed), 255));
  m->look = static_cast<uint8_t>(rec::U32(t->record, rec::kLook));
  m->x = m->homeX = x;
  m->y = m->homeY = y;
  m->homeStage = stage;
  // The monster joins its stage list at once, but no appear message is sent here.
  Register(*m);
  AddToStage(*m, stage);
  // m_monsters owns the monster; m_byId and the stage list hold raw pointers into it.
  m_monsters.push_back(std::move(m));
  return m_monsters.back().get();
}

void CWorld::PlaceMonsters(uint64_t nowMs, uint16_t* nextId) {
  (void)nowMs;
  for (const SMonsterPlace& p : m_cfg.monsterPlaces) {
    const STemplate* t = m_data.FindTemplate(p.templateNumber);
    if (!t || !t->IsMonster()) {
      KV_WARN("world: monsters.place names template %d, which is no monster", p.templateNumber);
      continue;
    }
    if (!ValidStage(p.stage) || !InsideStage(p.stage, p.x, p.y) ||
        (m_data.stages[p.stage].Present() && !m_data.stages[p.stage].Open(p.x, p.y))) {
      KV_WARN("world: monsters.place cell (%d, %d) of stage %d is not open", p.x, p.y, p.stage);
      continue;
    }
    if (ObjectStandsAt(p.stage, p.x, p.y)) {
      KV_WARN("world: monsters.place puts two monsters on (%d, %d) of stage %d", p.x, p.y, p.stage);
      continue;
    }
    // Id 0xFFFF is never handed out; placements after the last usable id are dropped.
    if (*nextId == 0xFFFF) break;
    // Operator placements take the first ids from kFirstMonsterId, before the random ones.
    NewMonster(t, p.stage, p.x, p.y, (*nextId)++)->fixed = true;
  }
}

void CWorld::SpawnMonsters(uint64_t nowMs) {
  uint16_t id = kFirstMonsterId;
  PlaceMonsters(nowMs, &id);
  std::vector<const STemplate*> kinds;
  for (const auto& t : m_data.templates)
    if (t.IsMonster()) kinds.push_back(&t);
  if (kinds.empty()) return;
  for (int s = 0; s < kStageCount; ++s) {
    if (!ValidStage(s) || !m_data.stages[s].Present()) continue;
    for (int i = 0; i < m_cfg.monstersPerStage && id < 0xFFFF; ++i) {
      int x, y;
      if (!RandomOpenCell(s, m_cfg.wanderRadius, &x, &y)) break;
      // Kinds are dealt in turn: with three monster templates, monsters 0, 3 and 6 of each stage
      // get the first one.
      SObject* m = NewMonster(kinds[static_cast<size_t>(i) % kinds.size()], s, x, y, id++);
      // A random first step in 0..monsterStepMs spreads the monsters' steps instead of moving them
      // all in one tick.
      m->nextStepMs = nowMs + std::uniform_int_distribution<uint64_t>(
                                  0, static_cast<uint64_t>(m_cfg.monsterStepMs))(m_rng);
    }
  }
  KV_INFO("world: %zu monsters", m_monsters.size());
}

bool CWorld::StandOpen(int stage, int x, int y) const {
  if (!InsideStage(stage, x, y)) return false;
  const SStageMap& m = m_data.stages[stage];
  if (m.Present() && !m.Open(x, y)) return false;
  return !ObjectStandsAt(stage, x, y);
}

void CWorld::Appear(SObject& m, int x, int y) {
  m.x = x;
  m.y = y;
  AddToStage(m, m.homeStage);
  sc::ObjectAppear a;
  a.id = m.id;
  a.x = static_cast<uint16_t>(x);
  a.y = static_cast<uint16_t>(y);
  a.kind = m.kind;
  a.speed = m.speed;
  a.look = m.look;
  std::vector<uint8_t> bytes;
  CByteWriter w(bytes);
  Encode(a, w);
  for (SObject* q : m_onStage[m.stage]) {
    if (q == &m || !q->IsPlayer() || !Near(q->x, q->y, x, y)) continue;
    q->conn->Send(bytes.data(), bytes.size());
    q->SetKnown(m.id, true);
  }
}

void CWorld::TakeIntoBattle(SObject& m) {
  Leave(m);
  m.fighting = true;
}

void CWorld::ReturnFromBattle(SObject& m, int x, int y) {
  if (!m.fighting) return;
  m.fighting = false;
  // Fixed monsters always go back home; others return to the battle cell when it is free.
  if (m.fixed || !StandOpen(m.homeStage, x, y)) {
    x = m.homeX;
    y = m.homeY;
  }
  if (!StandOpen(m.homeStage, x, y)) {
    // Someone stands on its cell: it comes back as soon as the cell is free.
    m.respawnMs = 1;
    return;
  }
  Appear(m, x, y);
}

void CWorld::MonsterKilled(SObject& m, uint64_t nowMs) {
  m.fighting = false;
  // The max keeps the value non-zero, since 0 means the monster is not waiting to come back.
  m.respawnMs = std::max<uint64_t>(1, nowMs + static_cast<uint64_t>(m_cfg.monsterRespawnSec) * 1000);
}

void CWorld::Respawn(uint64_t nowMs) {
  for (auto& mp : m_monsters) {
    SObject& m = *mp;
    // Only monsters waiting for respawn and due by now are handled.
    if (!m.respawnMs || m.respawnMs > nowMs) continue;
    int x = m.homeX, y = m.homeY;
    // Fixed monsters wait for their home cell; others take a random cell near the anchor and make
    // it their new home.
    if (!m.fixed && !StandOpen(m.homeStage, x, y)) {
      // A wandering monster comes back anywhere its kind gathers.
      if (!RandomOpenCell(m.homeStage, m_cfg.wanderRadius, &x, &y)) continue;
      m.homeX = x;
      m.homeY = y;
    }
    if (!StandOpen(m.homeStage, x, y)) continue;  // its cell is taken; tried again later
    m.respawnMs = 0;
    m.nextStepMs = nowMs + static_cast<uint64_t>(m_cfg.monsterStepMs);
    Appear(m, x, y);
  }
}

void CWorld::StepMonster(SObject& m, uint64_t nowMs) {
  uint64_t step = static_cast<uint64_t>(m_cfg.monsterStepMs);
  // The next step falls between step/2 and step*3/2: with monsterStepMs 1000, between 500 and 1500
  // ms from now.
  m.nextStepMs = nowMs + step / 2 + std::uniform_int_distribution<uint64_t>(0, step)(m_rng);
  static const int kDirs[8][2] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}};
  const SStageMap& map = m_data.stages[m.stage];
  int d = std::uniform_int_distribution<int>(0, 7)(m_rng);
  // The eight directions are tried in turn from a random start, and the first open, unoccupied
  // cell within wanderRadius of home is taken; if none qualifies the monster stays put.
  for (int k = 0; k < 8; ++k) {
    const int* dir = kDirs[(d + k) % 8];
    int nx = m.x + dir[0], ny = m.y + dir[1];
    if (std::abs(nx - m.homeX) > m_cfg.wanderRadius || std::abs(ny - m.homeY) > m_cfg.wanderRadius) continue;
    if (!map.Open(nx, ny) || ObjectStandsAt(m.stage, nx, ny)) continue;
    Move(m, nx, ny);
    return;
  }
}

void CWorld::RestockItems() {
  if (m_droppable.empty()) return;
  // One random draw per new item from the droppable kinds, so kinds may repeat.
  std::uniform_int_distribution<size_t> pick(0, m_droppable.size() - 1);
  for (int s = 0; s < kStageCount; ++s) {
    if (!ValidStage(s) || !m_data.stages[s].Present()) continue;
    std::vector<CPlacedItemEntry> placed;
    // One transaction per stage; PutGroundItem changes memory at once, and that is undone below if
    // the commit fails.
    CTransaction tx(m_db);
    // Filling stops at itemsPerStage or at the first cell search or insert that fails.
    while (m_itemCount[s] < static_cast<size_t>(m_cfg.itemsPerStage)) {
      int x, y;
      if (!RandomOpenCell(s, m_cfg.wanderRadius, &x, &y)) break;
      uint16_t item = m_droppable[pick(m_rng)];
      if (!PutGroundItem(s, x, y, item)) break;
      placed.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(y), item});
    }
    if (placed.empty()) continue;
    if (!tx.Commit()) {
      KV_ERROR("world: cannot store new ground items");
      for (const auto& e : placed) {
        // Reverts memory for this stage's new items; players have not been told of them, since
        // announcing follows only a successful commit.
        m_ground[s][Cell(e.x, e.y)] = 0;
        --m_itemCount[s];
      }
      continue;
    }
    for (const auto& e : placed) AnnounceItem(s, e.x, e.y, e.item, nullptr);
    KV_DEBUG("world: %zu new items on stage %d", placed.size(), s);
  }
}

void CWorld::Tick(uint64_t nowMs) {
  for (int s = 0; s < kStageCount; ++s) {
    // Stepping is skipped on stages without players, but respawns, the tick hook and restocking
    // below run every tick regardless.
    if (!ValidStage(s) || PlayersOnStage(s) == 0) continue;  // nobody to see them
    // Copy: a monster's step does not change the list, but keep the loop simple.
    for (size_t i = 0; i < m_onStage[s].size(); ++i) {
      SObject* o = m_onStage[s][i];
      // Players and fixed monsters never step; the index loop re-reads the list size each round.
      if (!o->IsPlayer() && !o->fixed && o->nextStepMs <= nowMs) StepMonster(*o, nowMs);
    }
  }
  Respawn(nowMs);
  if (m_tickHook) m_tickHook(nowMs);
  // Restocking runs at most once per itemRespawnSec, timed from the last restock.
  if (nowMs >= m_nextRestockMs) {
    m_nextRestockMs = nowMs + static_cast<uint64_t>(m_cfg.itemRespawnSec) * 1000;
    RestockItems();
  }
}

}  // namespace kv::server
