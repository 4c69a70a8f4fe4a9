// Battles in the object layer: entering from the server's answer, the participants and
// their relays, the turn gauge, the player's clicks, the blows, deaths and rewards, the
// end and the way back to the stage; also the curse of fighting monsters outside them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/gfx/MouseCursor.h"
#include "client/gfx/RleBlit.h"
#include "client/shell/Game.h"
#include "client/shell/Input.h"
#include "client/world/BgLayer.h"
#include "client/world/Group.h"
#include "client/world/ObjLayer.h"
#include "client/world/StageManager.h"
#include "client/world/WorldServices.h"
#include "common/CalcData.h"
#include "common/Log.h"
#include "common/ProtocolToServer.h"

namespace kv {

namespace {

// Bits cleared from the player's status each time its turn becomes active in BattleFrame.
constexpr uint32_t kStanceFlags = 4 | 8 | 16;
// HP the player is given back in PlayerDied after falling.
constexpr int kPlayerHpAfterDeath = 20;
// Worn in equipment slot 5, this item spares the player every item loss in PlayerDied.
constexpr uint16_t kNoItemLossItem = 88;
// Worn in equipment slot 5, this item spares the player the experience loss a monster kill would
// cost.
constexpr uint16_t kNoExperienceLossItem = 93;
// Screen positions of the gauge picture and of its three-row bar, drawn by DrawGauge.
constexpr int kGaugeX = 3, kGaugeY = 385;
constexpr int kGaugeBarX = 10, kGaugeBarY = 417, kGaugeBarWidth = 116, kGaugeBarColour = 3;
constexpr uint8_t kReachColour = 15;
constexpr uint8_t kHpColour = 101, kMpColour = 200;
// HP bar colours of other sides in a Death Match, by the light level of their cell.
constexpr uint8_t kShadedHp[9] = {186, 254, 253, 244, 232, 243, 235, 233, 233};

// Saturates to the 16-bit range of relay fields: -5 gives 0 and 70000 gives 65535.
uint16_t Clamp16(int64_t v) {
  return uint16_t(std::clamp<int64_t>(v, 0, 65535));
}

// Saturates to 0..INT32_MAX, so a negative sum such as a large loss stores 0 and never wraps.
int32_t Clamp32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, 0, INT32_MAX));
}

// Classes 0 to 6 are the player figures; it gates battle rewards, and CountCurse uses the same
// bound.
bool PlayerFigure(const CCharRecord& r) {
  return r.Class() >= 0 && r.Class() <= 6;
}

// Clips the rectangle to the map view before filling: x = -5 with w = 33 fills columns 0 to 27
// only.
void FillRect(uint8_t* dest, int x, int y, int w, int h, uint8_t colour) {
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = std::min(x + w, kMapViewWidth), y1 = std::min(y + h, kMapViewHeight);
  for (int yy = y0; yy < y1; ++yy)
    for (int xx = x0; xx < x1; ++xx) dest[size_t(yy) * kScreenPitch + size_t(xx)] = colour;
}

// Integer Bresenham line with a combined error term; each pixel is clipped on its own, so a line
// may run partly off the view.
void DrawLine(uint8_t* dest, int x0, int y0, int x1, int y1, uint8_t colour) {
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
  for (;;) {
    if (x0 >= 0 && y0 >= 0 && x0 < kMapViewWidth && y0 < kMapViewHeight)
      dest[size_t(y0) * kScreenPitch + size_t(x0)] = colour;
    if (x0 == x1 && y0 == y1) break;
    int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

}  // namespace

// ---- State -----------------------------------------------------------------------------

uint16_t CObjectLayer::MySide() const {
  // A side is named by its group leader's id, or by the player's own id when there is no leader,
  // so grouped players share one side value.
  uint16_t l = Group().Leader();
  return l ? l : m_myId;
}

// Linear search of the filled part of the table; returns nullptr when the id is not listed.
const proto::CParticipantEntry* CObjectLayer::FindParticipant(uint16_t id) const {
  for (int i = 0; i < m_participantCount; ++i)
    if (m_participants[i].id == id) return &m_participants[i];
  return nullptr;
}

// Updates an existing entry with the same id in place, so repeated announcements never duplicate a
// participant.
void CObjectLayer::StoreParticipant(const proto::CParticipantEntry& e) {
  for (int i = 0; i < m_participantCount; ++i) {
    if (m_participants[i].id == e.id) {
      m_participants[i] = e;
      return;
    }
  }
  // Entries beyond the table are dropped.
  if (m_participantCount < kMaxParticipants) m_participants[m_participantCount++] = e;
}

// Only kinds 1 to 3 are accepted and only in battle; 0 means no command, which RightPress
// restores.
void CObjectLayer::ChooseBattleCommand(int kind) {
  if (!m_inBattle || kind < 1 || kind > 3) return;
  m_battleCommand = kind;
}

// Spots past kMaxLightSpots are dropped; Relight consumes and empties the queue.
void CObjectLayer::QueueLightSpot(int x, int y, int k) {
  if (m_lightSpotCount < kMaxLightSpots) m_lightSpots[m_lightSpotCount++] = {x, y, k};
}

// Every relay is stamped with the current battle id, which receivers compare against their own
// before acting.
void CObjectLayer::SendRelay(proto::cs::Relay& r) {
  r.head = 0;
  r.battleId = m_battleId;
  SendCommand(r);
}

// ---- Entering ----------------------------------------------------------------------------

void CObjectLayer::OnBattleEntry(const proto::sc::BattleEntry& m) {
  // A second answer while a battle runs is ignored.
  if (m_inBattle) return;
  // Battle 0 is a refusal; centreX then carries the reason, and only the values 1 and 2 queue a
  // message.
  if (m.battle == 0) {
    if (m.centreX == 1) QueueStringMessage(75);
    if (m.centreX == 2) QueueStringMessage(76);
    return;
  }
  // Without a player, or with a transition under way, the answer cannot be taken up.
  if (!Player() || m_trans.running) {
    KV_WARN("world: battle %d answered while no battle can start", int(m.battle));
    return;
  }
  m_battleId = m.battle;
  // Without a background layer the grid side stands in for the map size.
  int w = m_bg ? m_bg->MapWidth() : kGridSide, h = m_bg ? m_bg->MapHeight() : kGridSide;
  // A centre off the map would leave the player nowhere to stand.
  m_battleCx = std::clamp<int>(m.centreX, 1, std::max(1, w - 2));
  // The max(1, ...) keeps the upper bound at least 1 so std::clamp's bounds stay ordered on tiny
  // maps; on a 100-wide map a centre of 0 becomes 1 and 150 becomes 98.
  m_battleCy = std::clamp<int>(m.centreY, 1, std::max(1, h - 2));
  m_battleValue = m.value;
  // The table is emptied before the new list is stored, so entries of an earlier battle cannot
  // survive.
  m_participantCount = 0;
  for (const proto::CParticipantEntry& e : m.participants) StoreParticipant(e);
  KV_DEBUG("world: battle %d at (%d, %d) with %d", int(m_battleId), m_battleCx, m_battleCy, m_participantCount);
  // Only the answer is stored here; m_inBattle stays false until EnterBattle runs.
  StartTransition(kTransEnterBattle, 0, 0, 0);
}

// Own and unplaced entries never block a cell.
bool CObjectLayer::ParticipantListedAt(int x, int y) const {
  for (int i = 0; i < m_participantCount; ++i) {
    const proto::CParticipantEntry& e = m_participants[i];
    if (e.id != m_myId && e.x != proto::CParticipantEntry::kNotPlaced && e.x == x && e.y == y) return true;
  }
  return false;
}

// Random walk from the battle centre inside the 30 x 30 square cx-15..cx+14, on free map cells
// below row 511 that no listed participant claims; the step count grows with the participant
// count, e.g. 3 participants give 2 to 32 steps.
void CObjectLayer::PlacePlayer(int* px, int* py) {
  const int cx = m_battleCx, cy = m_battleCy;
  auto usable = [&](int x, int y) {
    return x >= cx - 15 && x <= cx + 14 && y >= cy - 15 && y <= cy + 14 && y < 511 && InsideMap(x, y) &&
           Occupant(x, y) == 0;
  };
  int x = cx, y = cy;
  // The +1 keeps the modulus positive when the table is empty.
  int steps = Rnd() % (m_participantCount * 10 + 1) + 2;
  for (int i = 0; i < steps; ++i) {
    // Each step moves by -1, 0 or 1 on both axes; a rejected step leaves the position where it
    // was.
    int nx = x + Rnd() % 3 - 1, ny = y + Rnd() % 3 - 1;
    if (usable(nx, ny) && !ParticipantListedAt(nx, ny)) x = nx, y = ny;
  }
  // The walk may not have left the centre, where the challenged one stands: the nearest
  // free cell that nobody listed takes.
  if (!usable(x, y) || ParticipantListedAt(x, y)) {
    // Rings of Chebyshev radius 1 to 15 around the walk's end are searched in row order; the first
    // usable cell wins, and if none is found the unusable position is returned anyway.
    for (int r = 1; r <= 15; ++r) {
      for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
          if (std::max(std::abs(dx), std::abs(dy)) != r) continue;
          if (usable(x + dx, y + dy) && !ParticipantListedAt(x + dx, y + dy)) {
            *px = x + dx;
            *py = y + dy;
            return;
          }
        }
      }
    }
  }
  *px = x;
  *py = y;
}

// CreateCharacter may fail and return nullptr; on success the entry's side, status, level and
// rating are copied onto the character and its probe centre starts at its cell.
CCharacterObj* CObjectLayer::CreateParticipant(const proto::CParticipantEntry& e) {
  CCharacterObj* c = CreateCharacter(e.id, e.x, e.y, e.kind, e.speed, e.look);
  if (!c) return nullptr;
  c->side = e.side;
  c->status = e.status;
  c->probeCentre = {c->X(), c->Y()};
  c->Record().Set32(recoff::kLevel, e.level);
  c->Record().Set16(recoff::kRating, e.rating);
  return c;
}

// Kind 7 carries HP, MP, sinew and wisdom, saturated to 16 bits; OnRelay writes them into the
// sender's record.
void CObjectLayer::SendOwnStats() {
  CCharacterObj* me = Player();
  if (!me) return;
  const CCharRecord& r = me->Record();
  proto::cs::Relay s;
  s.kind = 7;
  s.sender = m_myId;
  s.hp = Clamp16(r.HP());
  s.mp = Clamp16(r.MP());
  s.sinew = Clamp16(r.Sinew());
  s.wisdom = Clamp16(r.Wisdom());
  SendRelay(s);
}

// Runs after the enter transition; the order matters: the stage is left and its characters removed
// before the player is placed, and participants are created only after PlacePlayer, so they cannot
// occupy its cell.
void CObjectLayer::EnterBattle() {
  m_inBattle = true;
  Group().ForgetPending();
  WorldServices().stopAllSounds();
  const int cx = m_battleCx, cy = m_battleCy;
  if (m_bg) {
    m_bg->SetLightOn(true);
    // The lit square spans kBattleSquare cells on each side of the centre, the end bounds
    // exclusive, hence the +1.
    m_bg->SetLitRectangle(cx - kBattleSquare, cy - kBattleSquare, cx + kBattleSquare + 1, cy + kBattleSquare + 1);
    m_bg->DimLitBorder();
  }
  // Clears the ground grid so nothing of the stage remains in battle.
  std::memset(m_ground.get(), 0, kGridCells * sizeof(uint16_t));
  proto::cs::LeaveStage leave;
  leave.myId = m_myId;
  SendCommand(leave);
  RemoveAllCharacters();
  for (int i = 0; i < kMaxMarkers; ++i) m_markers[size_t(i)].Remove();
  m_hoverMarker = -1;
  CCharRecord& rec = m_player.rec;
  // HP above its maximum is cut back before the battle begins.
  rec.Set32(recoff::kHp, std::min(rec.HP(), MaxHP(rec)));
  rec.Set32(recoff::kTurnGauge, 0);

  // PlacePlayer sees Occupant empty for participants not yet created, so ParticipantListedAt keeps
  // their cells free.
  int x = cx, y = cy;
  PlacePlayer(&x, &y);
  CCharacterObj* me = CreateOwnCharacter(x, y);
  for (int i = 0; i < m_participantCount; ++i) {
    const proto::CParticipantEntry& e = m_participants[i];
    if (e.id != m_myId && e.x != proto::CParticipantEntry::kNotPlaced) CreateParticipant(e);
  }
  // These resets happen even when the player could not be created.
  m_battleResult = kBattleRunning;
  m_pendingBattle = true;
  m_battleCommand = 0;
  m_lightSpotCount = 0;
  // Without a character no entry relay or stats go out.
  if (!me) {
    KV_WARN("world: no place for the player in battle %d", int(m_battleId));
    return;
  }
  me->side = MySide();
  me->probeCentre = {x, y};
  const CCharRecord& r = me->Record();
  proto::cs::Relay entry;
  // Kind 1 announces the player's cell and figure; other clients store it and create the
  // character.
  entry.kind = 1;
  proto::CParticipantEntry& e = entry.participant;
  e.id = m_myId;
  e.x = uint16_t(x);
  e.y = uint16_t(y);
  e.kind = Clamp16(r.Class());
  // Speed and look are single bytes in the entry, so values outside 0..255 saturate.
  e.speed = uint8_t(std::clamp(r.Speed(), 0, 255));
  e.look = uint8_t(std::clamp(r.Look(), 0, 255));
  e.side = me->side;
  e.level = Clamp16(r.Level());
  e.status = me->status;
  e.rating = r.Get16(recoff::kRating);
  SendRelay(entry);
  // The stats follow at once so the others can draw the player's bars.
  SendOwnStats();
  KV_DEBUG("world: battle %d entered at (%d, %d)", int(m_battleId), x, y);
}

// ---- Relays and battle commands ----------------------------------------------------------

void CObjectLayer::OnRelay(const proto::CRelay& m) {
  // Entries are stored even outside a battle, so those arriving during the enter transition are
  // created by EnterBattle.
  if (m.kind == 1) {
    const proto::CParticipantEntry& e = m.participant;
    if (e.id == m_myId) return;
    if (!m_inBattle) {
      StoreParticipant(e);
      return;
    }
    // Entries of another battle are ignored once in battle.
    if (m.battleId != m_battleId) return;
    StoreParticipant(e);
    // Unplaced or off-grid entries are only stored, never shown.
    if (e.x == proto::CParticipantEntry::kNotPlaced || !InGrid(e.x, e.y)) return;
    CCharacterObj* c = FindCharacter(e.id);
    if (c) {
      c->side = e.side;
      c->status = e.status;
      c->Record().Set32(recoff::kLevel, e.level);
      c->Record().Set16(recoff::kRating, e.rating);
    } else {
      c = CreateParticipant(e);
    }
    if (c) QueueStringMessage(39);
    return;
  }
  // Every other kind needs a running battle with the same id.
  if (!m_inBattle || m.battleId != m_battleId) return;
  CCharacterObj* me = Player();
  switch (m.kind) {
    // Another character's blow start: its strength, dexterity and brave are copied so local damage
    // uses the attacker's values; the player's own, self-aimed or fallen attackers' blows are
    // skipped.
    case 4: {
      CCharacterObj* a = FindCharacter(m.attacker);
      CCharacterObj* t = FindCharacter(m.target);
      if (!a || !t || a == me || a == t || a->Fallen()) return;
      a->Record().Set32(recoff::kStrength, m.strength);
      a->Record().Set32(recoff::kDexterity, m.dexterity);
      a->Record().Set32(recoff::kBrave, m.brave);
      a->Approach(t->Id(), true);
      return;
    }
    // Damage 0 marks a miss and only shows a zero; otherwise the attacker's HP is taken over and
    // the strike played.
    case 5: {
      CCharacterObj* a = FindCharacter(m.attacker);
      CCharacterObj* t = FindCharacter(m.target);
      if (!a || !t || a == me || a->Fallen()) return;
      if (m.damage == 0) {
        WorldServices().showDamage(t->Id(), 0);
        return;
      }
      a->Record().Set32(recoff::kHp, m.attackerHp);
      a->Strike(t->Id(), m.x, m.y, m.damage);
      return;
    }
    // The player's own death is handled locally by PlayerDied.
    case 6: {
      if (m.dead == m_myId) return;
      CCharacterObj* dead = FindCharacter(m.dead);
      if (!dead) return;
      // The killer's client may have let it fall already.
      if (!dead->Fallen()) dead->Die(m.killer);
      CCharacterObj* killer = m.killer == m_myId ? me : FindCharacter(m.killer);
      // The kill counts as ours when the player or a member of its side made it; only player
      // figures get the rewards.
      bool ours = m.killer == m_myId || (killer && killer->side == MySide());
      if (ours && me && PlayerFigure(me->Record())) Rewards(m, killer);
      CheckBattleEnd();
      return;
    }
    case 7: {
      CCharacterObj* s = FindCharacter(m.sender);
      if (!s || s == me) return;
      s->Record().Set32(recoff::kHp, m.hp);
      s->Record().Set32(recoff::kMp, m.mp);
      s->Record().Set32(recoff::kSinew, m.sinew);
      s->Record().Set32(recoff::kWisdom, m.wisdom);
      return;
    }
    default:
      // The abilities' relays are read; their effects belong to the abilities.
      return;
  }
}

// A known character walks; a listed one without a character, for example an unplaced one, is
// created at the new cell.
void CObjectLayer::OnBattleWalk(const proto::sc::BattleWalk& m) {
  if (!m_inBattle || m.id == m_myId || !InGrid(m.x, m.y)) return;
  if (CCharacterObj* c = FindCharacter(m.id)) {
    c->WalkTo(m.x, m.y, true);
    return;
  }
  if (const proto::CParticipantEntry* e = FindParticipant(m.id)) {
    proto::CParticipantEntry at = *e;
    at.x = m.x;
    at.y = m.y;
    CreateParticipant(at);
  }
}

// Clears the hover if it pointed at the leaver, then drops its entry by moving the last entry into
// its place, so the table's order is not kept.
void CObjectLayer::OnBattleLogout(const proto::sc::BattleLogout& m) {
  if (!m_inBattle || m.id == m_myId) return;
  CCharacterObj* c = FindCharacter(m.id);
  bool listed = FindParticipant(m.id) != nullptr;
  if (!c && !listed) return;
  if (c) {
    if (m_hoverChar == c->Slot()) m_hoverChar = -1;
    c->Remove();
  }
  for (int i = 0; i < m_participantCount; ++i) {
    if (m_participants[i].id != m.id) continue;
    m_participants[i] = m_participants[m_participantCount - 1];
    --m_participantCount;
    break;
  }
  QueueStringMessage(16);
  CheckBattleEnd();
}

// ---- Blows, deaths and rewards -------------------------------------------------------------

void CObjectLayer::AttackStarted(CCharacterObj* attacker, CCharacterObj* target) {
  // The player's own attack: outside battle it is reported to the server and counted for the
  // curse; in battle it goes out as a kind 4 relay with the player's stats, never for a fallen
  // target or while already striking.
  CCharacterObj* me = Player();
  if (!attacker || !target) return;
  if (attacker == me) {
    if (target->Fallen() || attacker->Action() == kActStrike) return;
    if (!m_inBattle) {
      proto::cs::AttackStart a;
      a.target = target->Id();
      SendCommand(a);
      CountCurse(target);
      return;
    }
    const CCharRecord& r = me->Record();
    proto::cs::Relay blow;
    blow.kind = 4;
    blow.attacker = m_myId;
    blow.target = target->Id();
    blow.strength = Clamp16(r.Strength());
    blow.dexterity = Clamp16(r.Dexterity());
    blow.brave = Clamp16(r.Brave());
    SendRelay(blow);
    return;
  }
  // A monster starting at the player in battle is reported to the server with its action value.
  if (target == me && m_inBattle && attacker->Id() >= kFirstMonsterId) {
    proto::cs::MonsterAction a;
    a.myId = m_myId;
    a.monster = attacker->Id();
    a.value = uint16_t(attacker->Action());
    SendCommand(a);
  }
}

// Outside battle each blow does 1 damage. In battle the damage is rolled first; the hit check only
// applies to blows on the player and to the player's blows on monsters, and each kind of miss is
// reported differently.
void CObjectLayer::MeleeBlow(CCharacterObj* attacker, CCharacterObj* target) {
  if (!attacker || !target || target->Fallen()) return;
  if (!m_inBattle) {
    DamageCharacter(target, 1, attacker->Id());
    return;
  }
  CCharacterObj* me = Player();
  int damage = Damage(kDamageMelee, attacker->Record(), target->Record(), target->status, m_catalog, Rnd());
  if (target == me && attacker != me) {
    // A miss on the player is relayed as kind 5 with damage 0 and the player's cell.
    if (!HitCheck(attacker->Record().Dexterity(), me->Record().Dexterity(), Rnd())) {
      proto::cs::Relay miss;
      miss.kind = 5;
      miss.attacker = attacker->Id();
      miss.target = m_myId;
      miss.x = uint16_t(me->X());
      miss.y = uint16_t(me->Y());
      miss.damage = 0;
      miss.attackerHp = Clamp16(attacker->Record().HP());
      SendRelay(miss);
      WorldServices().showDamage(m_myId, 0);
      return;
    }
  } else if (attacker == me && target->Id() >= kFirstMonsterId) {
    // A miss on a monster is reported to the server as value 0.
    if (!HitCheck(me->Record().Dexterity(), target->Record().Dexterity(), Rnd())) {
      proto::cs::MonsterAction a;
      a.myId = m_myId;
      a.monster = target->Id();
      a.value = 0;
      SendCommand(a);
      WorldServices().showDamage(target->Id(), 0);
      return;
    }
  }
  DamageCharacter(target, damage, attacker->Id());
}

// Shows the hit, stores the new HP, and in battle lets the target fall and checks for the end.
void CObjectLayer::DamageCharacter(CCharacterObj* target, int damage, uint16_t killer) {
  if (!target || target->Fallen()) return;
  int64_t hp = int64_t(target->Record().HP()) - damage;
  // Outside a battle nobody can fall: the server, which runs that world, never learns of it.
  if (!m_inBattle) hp = std::max<int64_t>(hp, std::min(1, target->Record().HP()));
  target->TakeHit(damage);
  WorldServices().showDamage(target->Id(), damage);
  if (hp > 0) {
    target->Record().Set32(recoff::kHp, int32_t(std::min<int64_t>(hp, INT32_MAX)));
    return;
  }
  target->Record().Set32(recoff::kHp, 0);
  // Outside battle a character at 0 HP does not fall.
  if (!m_inBattle) return;
  if (target == Player())
    PlayerDied(killer);
  else
    target->Die(killer);
  CheckBattleEnd();
}

// Item loss (outside a Death Match, without the protecting item) takes every transferable equipped
// item and counts transferable inventory items, then removes the inventory ones; a monster kill
// may cost experience, a Death Match kill costs rating; the lost items travel in the death relay.
void CObjectLayer::PlayerDied(uint16_t killer) {
  CCharacterObj* me = Player();
  if (!me) return;
  CCharRecord& r = me->Record();
  // 8 equipment slots and 100 inventory slots at most.
  uint16_t lost[kEquipmentSlots + kInventorySlots];
  // Each slot adds at most one entry, so lostCount never exceeds the array size.
  int lostCount = 0;
  auto loses = [&](uint16_t item) {
    const SItemRecord* it = m_catalog.Item(item);
    return item && it && it->transfer == 1;
  };
  if (!DeathMatch() && r.Equipment(5) != kNoItemLossItem) {
    bool equipment = false;
    for (int s = 0; s < kEquipmentSlots; ++s) {
      if (!loses(r.Equipment(s))) continue;
      lost[lostCount++] = r.Equipment(s);
      r.SetEquipment(s, 0);
      equipment = true;
    }
    for (int s = kInventorySlots - 1; s >= 0; --s)
      if (loses(r.Inventory(s))) lost[lostCount++] = r.Inventory(s);
    // The server keeps the equipment too: without this report it would return at login.
    if (equipment) SendRecordField(32);
    // Each lost item is removed at its first slot by moving the highest occupied slot into it,
    // keeping the inventory packed; if they are the same slot it simply becomes empty.
    for (int i = 0; i < lostCount; ++i) {
      int slot = -1, last = -1;
      for (int s = 0; s < kInventorySlots; ++s) {
        if (!r.Inventory(s)) continue;
        if (slot < 0 && r.Inventory(s) == lost[i]) slot = s;
        last = s;
      }
      if (slot < 0) continue;
      r.SetInventory(slot, r.Inventory(last));
      r.SetInventory(last, 0);
      SendRecordField(52, slot, last);
    }
  }
  // A roll of 0 to 2 of 0 to 4 keeps (roll + 1) quarters of the experience: roll 1 turns 1000 into
  // 500; rolls 3 and 4 cost nothing.
  if (killer >= kFirstMonsterId && r.Level() > 10 && r.Equipment(5) != kNoExperienceLossItem) {
    int chance = Rnd() % 5;
    if (chance <= 2) {
      r.Set32(recoff::kExperience, int32_t((chance + 1) * int64_t(r.Get32(recoff::kExperience)) / 4));
      QueueStringMessage(69);
      SendRecordField(19);
    }
  }
  CCharacterObj* k = FindCharacter(killer);
  // Rating is lost only in a Death Match to a non-monster of another side.
  if (DeathMatch() && killer < kFirstMonsterId && k && k != me && k->side != MySide()) {
    r.Set16(recoff::kRating, uint16_t(RatingLoss(r.Get16(recoff::kRating), k->Record().Get16(recoff::kRating))));
    r.Set16(recoff::kLosses, uint16_t(r.Get16(recoff::kLosses) + 1));
    SendRecordField(29);
    SendRecordField(33);
  }
  r.Set32(recoff::kHp, kPlayerHpAfterDeath);
  SendRecordField(9);
  if (lostCount) SendRecordField(31);
  proto::cs::Relay death;
  death.kind = 6;
  death.dead = m_myId;
  death.killer = killer;
  // The killer's client takes these items in Rewards.
  death.items.assign(lost, lost + lostCount);
  SendRelay(death);
  // Setting the result first makes CheckBattleEnd leave it as lost.
  m_battleResult = kBattleLost;
  QueueStringMessage(14);
  QueueStringMessage(17);
  WorldServices().stopMusic();
  me->Die(killer);
  KV_DEBUG("world: the player fell in battle %d, %d items lost", int(m_battleId), lostCount);
}

// Adds saturated experience, then turns it into remain points while enough is banked; the need is
// recomputed each pass, and a need of 0 or less stops the loop.
void CObjectLayer::AddExperience(int64_t e) {
  CCharRecord& r = PlayerRecord();
  r.Set32(recoff::kExperience, Clamp32(int64_t(r.Get32(recoff::kExperience)) + e));
  QueueStringMessage(27, int(std::min<int64_t>(e, INT32_MAX)));
  for (;;) {
    int need = ExperienceForRemain(r);
    if (need <= 0 || r.Get32(recoff::kExperience) < need) break;
    r.Set32(recoff::kExperience, r.Get32(recoff::kExperience) - need);
    r.Set32(recoff::kRemain, r.Remain() + 1);
    QueueStringMessage(42);
    SendRecordField(11);
  }
  SendRecordField(19);
}

// Only the killer's client takes the dropped items, each into the first free slot if the carry
// check allows it. Experience and money are shared by ShareReward among the side's members
// present, negatives counting as 0.
void CObjectLayer::Rewards(const proto::CRelay& m, CCharacterObj* killer) {
  CCharacterObj* me = Player();
  if (!me) return;
  CCharRecord& r = me->Record();
  const bool mine = m.killer == m_myId;
  if (mine && !m.items.empty()) {
    int taken = 0, left = 0;
    int carried = CarriedSourceSlot();
    for (uint16_t item : m.items) {
      if (!m_catalog.Item(item)) continue;
      int slot = r.FirstFreeSlot(carried);
      if (slot >= 0 &&
          CheckCarry(r, item, m_catalog, carried, carried >= 0 ? MouseCursor().GetItem() : 0) == ECarry::Ok) {
        r.SetInventory(slot, item);
        ++taken;
      } else {
        ++left;
      }
    }
    if (taken + left > 0) QueueStringMessage(19, taken);
    if (left > 0) QueueStringMessage(21, left);
    if (taken > 0) SendRecordField(31);
  }
  CCharacterObj* dead = FindCharacter(m.dead);
  // Rating and wins rise only in a Death Match for a non-monster of another side.
  if (DeathMatch() && dead && m.dead < kFirstMonsterId && dead->side != MySide()) {
    r.Set16(recoff::kRating, uint16_t(RatingGain(r.Get16(recoff::kRating), dead->Record().Get16(recoff::kRating))));
    r.Set16(recoff::kWins, uint16_t(r.Get16(recoff::kWins) + 1));
    SendRecordField(29);
    SendRecordField(30);
  }
  // The side shares by its members present in the battle, the player among them.
  int n = 0;
  int64_t levels = 0;
  const uint16_t side = MySide();
  for (int i = 0; i < kMaxCharacters; ++i) {
    CCharacterObj& c = m_chars[size_t(i)];
    // Slot 0, the player, always counts; other slots count when alive and of the player's side.
    if (!c.Alive() || (i != 0 && c.side != side)) continue;
    ++n;
    levels += std::max(0, c.Record().Level());
  }
  const int64_t experience = std::max<int>(0, m.experience), money = std::max<int>(0, m.money);
  if (experience) AddExperience(ShareReward(experience, n, levels, r.Level()));
  if (money) {
    int64_t share = ShareReward(money, n, levels, r.Level());
    r.Set32(recoff::kMoney, Clamp32(int64_t(r.Money()) + share));
    QueueStringMessage(20, int(share));
    SendRecordField(28);
  }
  // Scripts are named by the decimal number.
  if (mine && m.script > 100) {
    char name[8];
    std::snprintf(name, sizeof name, "%u", unsigned(m.script));
    WorldServices().runScript(name);
  }
  (void)killer;
  WorldServices().refreshInterface();
}

// Won when no living, standing character in slots 1 and up belongs to another side; slot 0 is the
// player.
void CObjectLayer::CheckBattleEnd() {
  // Once decided, the result stands: a fallen player must not win afterwards.
  if (!m_inBattle || m_battleResult != kBattleRunning) return;
  const uint16_t side = MySide();
  for (int i = 1; i < kMaxCharacters; ++i) {
    const CCharacterObj& c = m_chars[size_t(i)];
    if (c.Alive() && !c.Fallen() && c.side != side) return;
  }
  m_battleResult = kBattleWon;
  QueueStringMessage(15);
  QueueStringMessage(17);
  KV_DEBUG("world: battle %d won", int(m_battleId));
}

// ---- Leaving -------------------------------------------------------------------------------

void CObjectLayer::LeaveBattle() {
  m_inBattle = false;
  // LeaveBattle goes to the server only once per battle.
  if (m_pendingBattle) {
    proto::cs::LeaveBattle l;
    l.myId = m_myId;
    SendCommand(l);
    m_pendingBattle = false;
  }
  if (m_bg) m_bg->SetLightOn(false);
  WorldServices().clearEffects();
  WorldServices().stopAllSounds();
  ResetKeys();
  // The stage entry is taken at the player's cell before the characters are removed.
  if (CCharacterObj* me = Player()) SetStageEntry(m_stage, me->X(), me->Y());
  RemoveAllCharacters();
  m_battleId = 0;
  m_participantCount = 0;
  m_battleCommand = 0;
  m_lightSpotCount = 0;
  KV_DEBUG("world: battle left%s", m_battleResult == kBattleLost ? " for the hospital" : "");
}

void CObjectLayer::QuitBattle() {
  // Taken before anything changes, so the escape test sees the battle as it was.
  const bool deathMatchRunning = m_inBattle && DeathMatch() && m_battleResult == kBattleRunning;
  if (m_pendingBattle) {
    // With battle id 0 nothing is sent, only the pending flag is cleared.
    if (m_battleId) {
      proto::cs::LeaveBattle l;
      l.myId = m_myId;
      SendCommand(l);
    }
    m_pendingBattle = false;
  }
  // An escape counts only while the Death Match is still being fought.
  if (deathMatchRunning) {
    CCharRecord& r = PlayerRecord();
    r.Set16(recoff::kEscapes, uint16_t(r.Get16(recoff::kEscapes) + 1));
    SendRecordField(34);
  }
}

// ---- The curse -------------------------------------------------------------------------------

void CObjectLayer::CountCurse(CCharacterObj* target) {
  // Two counters of consecutive attacks, each resetting the other: kCurseAttacks monster attacks
  // in a row give the player that monster's class; as many player attacks in a row return a
  // non-player class to its template. Either change reloads the stage.
  CCharacterObj* me = Player();
  if (!me || !target) return;
  CCharRecord& r = me->Record();
  if (target->Id() >= kFirstMonsterId) {
    m_playerAttacks = 0;
    if (++m_monsterAttacks < kCurseAttacks) return;
    m_monsterAttacks = 0;
    r.Set32(recoff::kClass, target->Record().Class());
    SendRecordField(3);
    StartTransition(kTransStageMove, m_stage, me->X(), me->Y());
    QueueStringMessage(44);
    return;
  }
  m_monsterAttacks = 0;
  if (++m_playerAttacks < kCurseAttacks) return;
  m_playerAttacks = 0;
  if (r.Class() <= 6) return;
  r.Set32(recoff::kClass, r.TemplateNo());
  SendRecordField(3);
  StartTransition(kTransStageMove, m_stage, me->X(), me->Y());
}

// ---- Frames ----------------------------------------------------------------------------------

void CObjectLayer::BattleFrame() {
  // The gauge fills while the turn is inactive; past full it activates the turn, clears the stance
  // bits and resets the probe centre; while active it drains, and below 0 the turn ends. A fallen
  // or frozen player's gauge holds still.
  if (!m_inBattle) return;
  CCharacterObj* me = Player();
  if (!me || me->Fallen() || me->frozen) return;
  CCharRecord& r = me->Record();
  int g = r.Get32(recoff::kTurnGauge);
  if (!me->turnActive) {
    g += GaugeFill(r);
    if (g > kGaugeFull) {
      g = kGaugeFull;
      me->turnActive = true;
      me->status &= ~kStanceFlags;
      me->probeCentre = {me->X(), me->Y()};
    }
  } else {
    g -= GaugeDrain(r.FigureType());
    if (g < 0) {
      g = 0;
      me->turnActive = false;
      me->probeCentre = {me->X(), me->Y()};
    }
  }
  r.Set32(recoff::kTurnGauge, g);
}

// The lit area is rebuilt from the player's spot of size 6 and the queued spots; the queue is
// emptied, so a spot lasts one relight.
void CObjectLayer::Relight() {
  if (!m_inBattle || !m_bg) return;
  m_bg->ClearLit();
  if (CCharacterObj* me = Player()) m_bg->AddLightSpot(me->X(), me->Y(), 6);
  for (int i = 0; i < m_lightSpotCount; ++i) m_bg->AddLightSpot(m_lightSpots[i].x, m_lightSpots[i].y, m_lightSpots[i].k);
  m_lightSpotCount = 0;
  m_bg->DimLitBorder();
}

// Needs a running battle and an active turn. With a command chosen the target, a hovered character
// or the clicked cell, must be within the action radius; otherwise a click approaches a character
// or walks to an allowed cell.
void CObjectLayer::BattleLeftPress(CCharacterObj* me, int sx, int sy) {
  if (m_battleResult != kBattleRunning || me->Fallen()) return;
  if (!me->turnActive) {
    QueueStringMessage(23);
    return;
  }
  CCharacterObj* c = Hovered();
  if (c == me) c = nullptr;
  SCell cell = m_bg ? m_bg->ScreenToCell(sx, sy) : SCell{sx, sy};
  if (m_battleCommand) {
    int tx = c ? c->X() : cell.x, ty = c ? c->Y() : cell.y;
    if (!WithinActionRadius(tx - me->X(), ty - me->Y(), ActionRadius(me->Record()))) {
      QueueStringMessage(24);
      return;
    }
    KV_DEBUG("world: battle command %d on (%d, %d)", m_battleCommand, tx, ty);
    return;
  }
  if (c) {
    me->Approach(c->Id(), true);
    return;
  }
  if (InsideMap(cell.x, cell.y) && StepAllowed(cell.x, cell.y)) me->WalkTo(cell.x, cell.y, true);
}

// The first right click cancels a command; once the battle is decided it starts leaving, the flag
// telling whether it was lost.
void CObjectLayer::RightPress() {
  if (!m_inBattle || m_trans.running) return;
  if (m_battleCommand) {
    m_battleCommand = 0;
    return;
  }
  if (m_battleResult != kBattleRunning) StartTransition(kTransLeaveBattle, m_battleResult == kBattleLost, 0, 0);
}

void CObjectLayer::DrawGauge(uint8_t* dest) {
  if (!m_inBattle || !dest) return;
  if (m_walkMarker && m_walkMarker->GetFrameCount() > 0) {
    const CTileFrame* f = m_walkMarker->GetTile(0);
    if (f && f->HasPicture()) BlitRle(kGaugeX, kGaugeY, f->picture.data(), dest);
  }
  CCharacterObj* me = Player();
  int g = me ? std::clamp(me->Record().Get32(recoff::kTurnGauge), 0, kGaugeFull) : 0;
  // The bar width is proportional: a half-full gauge fills 58 of 116 pixels.
  int w = g * kGaugeBarWidth / kGaugeFull;
  for (int y = kGaugeBarY; y < kGaugeBarY + 3; ++y)
    std::memset(dest + size_t(y) * kScreenPitch + kGaugeBarX, kGaugeBarColour, size_t(w));
}

// Drawn only on the player's active turn.
void CObjectLayer::DrawReach(uint8_t* dest) {
  CCharacterObj* me = Player();
  if (!m_inBattle || !me || !me->turnActive || me->Fallen()) return;
  const int radius = ActionRadius(me->Record());
  const SPixel o = ViewOrigin();
  auto in = [&](int dx, int dy) { return WithinActionRadius(dx, dy, radius); };
  // The outline of the cells in reach: each diamond edge whose neighbour is out of it.
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      if (!in(dx, dy)) continue;
      SPixel b = CellToWorld(me->X() + dx, me->Y() + dy);
      int bx = b.x - o.x, by = b.y - o.y;
      // Corners of a 64 x 32 diamond cell relative to its picture origin.
      int top[2] = {bx + 32, by}, right[2] = {bx + 64, by + 16}, bottom[2] = {bx + 32, by + 32}, left[2] = {bx, by + 16};
      if (!in(dx, dy - 1)) DrawLine(dest, top[0], top[1], right[0], right[1], kReachColour);
      if (!in(dx + 1, dy)) DrawLine(dest, right[0], right[1], bottom[0], bottom[1], kReachColour);
      if (!in(dx, dy + 1)) DrawLine(dest, bottom[0], bottom[1], left[0], left[1], kReachColour);
      if (!in(dx - 1, dy)) DrawLine(dest, left[0], left[1], top[0], top[1], kReachColour);
    }
  }
}

// Own side's characters get HP and MP bars; others show only in a Death Match, with an HP bar
// shaded by the light level of their cell.
void CObjectLayer::DrawBars(uint8_t* dest) {
  if (!m_inBattle) return;
  const SPixel o = ViewOrigin();
  const uint16_t side = MySide();
  auto bar = [&](int x, int y, int value, int maximum, uint8_t colour) {
    if (maximum <= 0) maximum = std::max(1, value);
    // The filled part is 1 to 32 pixels of a 33-wide black bar: 50 of 200 gives 8; a non-positive
    // maximum uses the value itself.
    int part = std::clamp(value * 32 / maximum, 1, 32);
    FillRect(dest, x, y, 33, 3, 0);
    FillRect(dest, x, y, part, 3, colour);
  };
  for (int i = 0; i < kMaxCharacters; ++i) {
    CCharacterObj& c = m_chars[size_t(i)];
    if (!c.Alive() || c.Dead()) continue;
    const bool own = i == 0 || c.side == side;
    if (!own && !DeathMatch()) continue;
    const CCharRecord& r = c.Record();
    int x = c.Pos().x - o.x - 16, y = c.Pos().y - o.y - 6;
    // INT32_MIN means no drawn top, keeping the position-based height.
    if (const int top = c.DrawnTop(); top != INT32_MIN) y = top - 6;
    if (own) {
      bar(x, y, r.HP(), MaxHP(r), kHpColour);
      bar(x, y + 3, r.MP(), MaxMP(r), kMpColour);
    } else {
      int level = m_bg ? std::clamp(m_bg->LightLevel(c.X(), c.Y()), 0, 8) : 8;
      bar(x, y, r.HP(), MaxHP(r), kShadedHp[level]);
    }
  }
}

}  // namespace kv
