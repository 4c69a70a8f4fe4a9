/*
 * Runs the per-tick behaviour and drawing of the three kinds of world objects. A character's
 * requested action waits in a pending slot until no step between cells is in progress; RunAction
 * then drives walking along straight cell lines with detours from the path finder, attacks, hit
 * reactions and death. Occupied cells are marked on the object layer with slot + 1, and the
 * player's own steps are reported to the server. Markers loop one standing animation, and map
 * objects draw as column strips so each strip sorts with its own cell column; all three keep the
 * last drawn rectangle for hit testing.
 */
#include "client/world/Obj.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "client/gfx/RleBlit.h"
#include "client/world/BgLayer.h"
#include "client/world/ObjLayer.h"
#include "common/Log.h"
#include "common/ProtocolToServer.h"

namespace kv {

namespace {

// Counts diagonal moves as one, so (3, 4) to (5, 5) gives max(2, 1) = 2, and every one of the
// eight neighbours is at distance 1.
int Chebyshev(int ax, int ay, int bx, int by) {
  return std::max(std::abs(ax - bx), std::abs(ay - by));
}

// The frame of step `step` of animation `anim`, or null.
const CHitFrame* AnimFrame(const CAnimSet* set, int anim, int step) {
  if (!set || anim < 0) return nullptr;
  const SAnimStep* s = set->GetStep(anim, step);
  if (!s) return nullptr;
  const CSpriteFrame* f = set->GetFrame(s->frame);
  // A frame without a picture counts as none, so callers fall back to another frame or skip
  // drawing.
  return f && f->HasPicture() ? static_cast<const CHitFrame*>(f) : nullptr;
}

// Where a frame's picture goes so that its anchor lands on the screen point.
void PlaceFrame(const CSpriteFrame* f, int sx, int sy, int* x, int* y) {
  *x = sx - f->anchor.x;
  *y = sy - f->anchor.y;
}

}  // namespace

// ---- Characters ----------------------------------------------------------------------

void CCharacterObj::Init(CObjectLayer* layer, int slot, uint16_t id, int x, int y, const CCharRecord& rec,
                         CAnimSet* set) {
  *this = CCharacterObj();
  m_layer = layer;
  m_slot = slot;
  m_id = id;
  m_rec = rec;
  m_set = set;
  // All three cell pairs start equal, so Remove and StepFinished see no separate step origin to
  // clear.
  m_x = m_fromX = m_destX = x;
  m_y = m_fromY = m_destY = y;
  m_pos = CellCentre(x, y);
  m_alive = true;
  // The mark is slot + 1 because 0 means an empty cell; slot 0 therefore writes 1.
  m_layer->SetOccupant(x, y, uint16_t(slot + 1));
  GoIdle();
}

void CCharacterObj::Remove() {
  if (!m_alive) return;
  uint16_t me = uint16_t(m_slot + 1);
  // Only cells that still carry this character's mark are cleared, so a cell another occupant has
  // taken keeps its mark; both cells are checked because mid-step the character holds its origin
  // and its target.
  if (m_layer->Occupant(m_x, m_y) == me) m_layer->SetOccupant(m_x, m_y, 0);
  if (m_layer->Occupant(m_fromX, m_fromY) == me) m_layer->SetOccupant(m_fromX, m_fromY, 0);
  m_alive = false;
  m_drawn = false;
}

void CCharacterObj::GoIdle() {
  // Logs only when a movement action ends; idle, strike and die end here routinely.
  if (m_action != kActIdle && m_action != kActStrike && m_action != kActDie)
    KV_DEBUG("world: %d stops at (%d, %d)", int(m_id), m_x, m_y);
  m_action = kActIdle;
  m_follow = 0;
  m_pathLen = m_pathPos = 0;
  m_attacking = false;
  SetAnim(kAnimStop + m_dir);
}

void CCharacterObj::SetAnim(int bound) {
  // Binding the same animation again keeps the running step, so per-tick calls don't restart
  // loops; a bind that resolved to no animation is retried.
  if (bound == m_boundAnim && m_anim >= 0) return;
  m_boundAnim = bound;
  m_anim = m_set ? m_set->GetResolved(bound) : -1;
  if (m_set && m_anim >= m_set->GetAnimCount()) m_anim = -1;
  m_animStep = 0;
  m_animTick = 0;
}

void CCharacterObj::AnimateLoop(int every) {
  if (m_anim < 0 || !m_set) return;
  if (every < 1) every = 1;
  // With every = 6 the step advances on each sixth call, and with 4 steps it wraps from 3 back to
  // 0.
  if (++m_animTick >= every) {
    m_animTick = 0;
    int n = m_set->GetStepCount(m_anim);
    m_animStep = n > 0 ? (m_animStep + 1) % n : 0;
  }
}

void CCharacterObj::Request(int action, int x, int y, uint16_t target, int value, bool force) {
  if (!m_alive || m_dead) return;
  // Unforced requests land only while idle; a forced one overwrites whatever was pending, and none
  // take effect before RunAction applies them.
  if (!force && m_action != kActIdle) return;
  m_hasPending = true;
  m_pendingAction = action;
  m_pendingX = x;
  m_pendingY = y;
  m_pendingTarget = target;
  m_pendingValue = value;
}

void CCharacterObj::WalkTo(int x, int y, bool force) {
  Request(kActWalk, x, y, 0, 0, force);
}
void CCharacterObj::Approach(uint16_t target, bool force) {
  Request(kActApproach, 0, 0, target, 0, force);
}
void CCharacterObj::Challenge(uint16_t target, bool force) {
  Request(kActChallenge, 0, 0, target, 0, force);
}
void CCharacterObj::GoPickUp(int x, int y, bool force) {
  Request(kActPickUp, x, y, 0, 0, force);
}
void CCharacterObj::Strike(uint16_t target, int x, int y, int damage) {
  // Strikes are always forced so that a strike never waits for the character to go idle.
  Request(kActStrike, x, y, target, damage, true);
}

void CCharacterObj::Die(uint16_t killer) {
  // Death bypasses the idle check and replaces any pending request except its position and value,
  // which the die case never reads.
  if (!m_alive || m_dead) return;
  m_hasPending = true;
  m_pendingAction = kActDie;
  m_pendingTarget = killer;
}

void CCharacterObj::ApplyPending() {
  m_hasPending = false;
  m_action = m_pendingAction;
  m_target = m_pendingTarget;
  m_value = m_pendingValue;
  m_destX = m_pendingX;
  m_destY = m_pendingY;
  m_follow = 0;
  m_pathLen = m_pathPos = 0;
  // A line target of -1 makes NextStep start a fresh cell line from the current cell.
  m_lineToX = m_lineToY = -1;
  m_attacking = false;
  switch (m_action) {
    case kActStrike:
      // A strike whose target isn't on the layer ends at once in idle.
      if (CCharacterObj* t = m_layer->FindCharacter(m_target))
        StartAttack(t);
      else
        GoIdle();
      break;
    case kActDie: {
      SFigureSounds s = FigureSounds(m_rec);
      // The player always gets the fixed death sound; others get their figure's, if it has one.
      if (m_layer->Player() == this)
        m_layer->PlaySound("dead.wav");
      else if (!s.death.empty())
        m_layer->PlaySound(s.death);
      m_deathTicks = 0;
      SetAnim(kAnimDamaged);
      break;
    }
    case kActAbility:
    case kActEndAbility:
      // Abilities run their own animations; the world only waits for them.
      GoIdle();
      break;
    default:
      break;
  }
}

void CCharacterObj::Update() {
  // A frozen character keeps every timer and pending request untouched.
  if (!m_alive || m_dead || frozen) return;
  RunAction();
}

void CCharacterObj::RunAction() {
  // Pending actions replace the current one only between steps, so a character never stops halfway
  // between two cells with both marked.
  if (m_hasPending && !m_stepping) ApplyPending();
  if (m_stepping) {
    // A step is its n frames; the next one starts with the next frame.
    AdvanceStep();
    return;
  }
  // The damaged countdown runs only on ticks when no step is moving.
  if (m_damagedTicks > 0) --m_damagedTicks;
  switch (m_action) {
    case kActIdle:
      // Because SetAnim keeps a bound animation, the damaged animation set by TakeHit plays on
      // until its countdown reaches 0.
      SetAnim(m_damagedTicks > 0 ? kAnimDamaged : kAnimStop + m_dir);
      AnimateLoop(kIdleStepFrames);
      break;
    case kActWalk:
    case kActApproach:
    case kActChallenge:
    case kActPickUp:
      // Approach switches to the attack phase on arrival while keeping its action, and m_attacking
      // picks which phase runs.
      if (m_attacking)
        RunAttack();
      else
        RunWalk();
      break;
    case kActStrike:
      RunAttack();
      break;
    case kActDie:
      RunDeath();
      break;
    default:
      GoIdle();
      break;
  }
}

void CCharacterObj::RunWalk() {
  int tx = m_destX, ty = m_destY;
  CCharacterObj* target = nullptr;
  // Approach and challenge chase the target's current cell and stop one cell short: from (3, 3)
  // toward (4, 5) the distance is 2 and the walk continues; at (4, 4) it is 1 and the character
  // has arrived.
  if (m_action == kActApproach || m_action == kActChallenge) {
    target = m_layer->FindCharacter(m_target);
    if (!target || target == this || target->Dead()) {
      GoIdle();
      return;
    }
    tx = target->X();
    ty = target->Y();
    if (Chebyshev(m_x, m_y, tx, ty) <= 1) {
      Arrived();
      return;
    }
  } else if (m_x == tx && m_y == ty) {
    Arrived();
    return;
  }
  if (!NextStep(tx, ty)) {
    // Blocked for good: the walk ends where it is.
    GoIdle();
    return;
  }
  // The first frame of motion is taken on the same tick the step begins.
  AdvanceStep();
}

bool CCharacterObj::NextStep(int tx, int ty) {
  SWalkGrid g = m_layer->WalkGrid(m_slot);
  // A detour in progress is followed first; if its next cell is blocked, a new detour is sought
  // from here in that direction.
  if (m_pathPos < m_pathLen) {
    int d = m_path[m_pathPos];
    int nx = m_x + kDirDX[d], ny = m_y + kDirDY[d];
    if (g.Free(nx, ny) && m_layer->StepAllowed(nx, ny)) {
      ++m_pathPos;
      BeginStep(d);
      return true;
    }
    return TryDetour(d, tx, ty);
  }
  if (m_follow) {
    // Past the obstacle: straight again from here.
    m_follow = 0;
    m_lineToX = -1;
  }
  // The line restarts only when the target cell changes, e.g. each time a chased character enters
  // a new cell.
  if (m_lineToX != tx || m_lineToY != ty) {
    m_line.Start(m_x, m_y, tx, ty);
    m_lineToX = tx;
    m_lineToY = ty;
  }
  int nx, ny;
  // The line is advanced on a copy and kept only when the step is taken, so a blocked step is
  // tried again on the next tick.
  CCellLine probe = m_line;
  if (!probe.Next(&nx, &ny)) return false;
  int d = DirectionOfStep(nx - m_x, ny - m_y);
  if (d < 0) {
    // The line no longer starts here (the character was moved): start it again.
    m_line.Start(m_x, m_y, tx, ty);
    probe = m_line;
    if (!probe.Next(&nx, &ny)) return false;
    d = DirectionOfStep(nx - m_x, ny - m_y);
    if (d < 0) return false;
  }
  // A cell the layer disallows ends the walk without a detour; only cells taken on the walk grid
  // are gone round.
  if (!m_layer->StepAllowed(nx, ny)) return false;
  if (g.Free(nx, ny)) {
    m_line = probe;
    BeginStep(d);
    return true;
  }
  // The destination itself is taken: nothing to go round.
  if (nx == tx && ny == ty) return false;
  return TryDetour(d, tx, ty);
}

bool CCharacterObj::TryDetour(int dir, int tx, int ty) {
  SWalkGrid g = m_layer->WalkGrid(m_slot);
  SDetour detour;
  // A mode of 0 or no steps means the path finder found no way round.
  m_layer->PathFinder().FindDetour(g, m_x, m_y, dir, tx, ty, &detour);
  m_pathLen = m_pathPos = 0;
  m_follow = detour.mode;
  if (!detour.mode || detour.steps <= 0) {
    m_follow = 0;
    return false;
  }
  // The detour's step count must not exceed kMaxProbeSteps, the size of m_path.
  std::memcpy(m_path, detour.dirs, size_t(detour.steps));
  m_pathLen = detour.steps;
  int d = m_path[0];
  int nx = m_x + kDirDX[d], ny = m_y + kDirDY[d];
  if (!g.Free(nx, ny) || !m_layer->StepAllowed(nx, ny)) {
    m_follow = 0;
    m_pathLen = 0;
    return false;
  }
  // The first detour step was just checked and taken, so NextStep continues with m_path[1].
  m_pathPos = 1;
  BeginStep(d);
  return true;
}

void CCharacterObj::BeginStep(int dir) {
  m_fromX = m_x;
  m_fromY = m_y;
  m_x += kDirDX[dir];
  m_y += kDirDY[dir];
  // The new cell is marked at the start of the step while the origin keeps its mark until
  // StepFinished.
  m_layer->SetOccupant(m_x, m_y, uint16_t(m_slot + 1));
  m_stepDir = dir;
  m_dir = dir;
  m_stepFrame = 0;
  m_stepFrames = StepFramesFor(Speed(), dir);
  m_stepping = true;
  SetAnim(kAnimWalk + dir);
  // Only the player's own steps are sent, with the target cell at the step's start: Walk outside a
  // battle, BattleWalk with the player's id in one.
  if (m_layer->Player() == this && !m_layer->InBattle()) {
    proto::cs::Walk w;
    w.x = uint16_t(m_x);
    w.y = uint16_t(m_y);
    m_layer->SendCommand(w);
  } else if (m_layer->Player() == this) {
    proto::cs::BattleWalk w;
    w.myId = m_layer->MyId();
    w.x = uint16_t(m_x);
    w.y = uint16_t(m_y);
    m_layer->SendCommand(w);
  }
}

void CCharacterObj::AdvanceStep() {
  if (!m_stepping) return;
  // Per-frame moves add up to the step; StepFinished snaps to the cell centre so the pixel
  // position can't drift.
  SPixel mv = StepMove(Speed(), m_stepDir, m_stepFrame);
  m_pos.x += mv.x;
  m_pos.y += mv.y;
  ++m_stepFrame;
  // During a step the walk animation advances once per animation-flag frames, or every frame
  // without an animation.
  AnimateLoop(m_set && m_anim >= 0 ? m_set->GetAnimFlag(m_anim) : 1);
  if (m_stepFrame >= m_stepFrames) StepFinished();
}

void CCharacterObj::StepFinished() {
  m_stepping = false;
  m_pos = CellCentre(m_x, m_y);
  uint16_t me = uint16_t(m_slot + 1);
  if ((m_fromX != m_x || m_fromY != m_y) && m_layer->Occupant(m_fromX, m_fromY) == me)
    m_layer->SetOccupant(m_fromX, m_fromY, 0);
  m_fromX = m_x;
  m_fromY = m_y;
  // The layer hears of the player's position only after a completed step outside battle.
  if (m_layer->Player() == this && !m_layer->InBattle()) m_layer->PlayerStepped(m_x, m_y);
}

void CCharacterObj::Arrived() {
  switch (m_action) {
    case kActApproach: {
      CCharacterObj* t = m_layer->FindCharacter(m_target);
      if (t) {
        StartAttack(t);
        return;
      }
      break;
    }
    case kActChallenge: {
      CCharacterObj* t = m_layer->FindCharacter(m_target);
      if (t) {
        // Only turns the challenger toward the target; unlike approach, no attack follows.
        m_dir = DirectionTo(m_pos.x, m_pos.y, t->Pos().x, t->Pos().y) / 2;
        if (m_layer->Player() == this) {
          proto::cs::Confront c;
          c.myId = m_layer->MyId();
          c.target = m_target;
          m_layer->SendCommand(c);
        } else if (m_layer->Player() == t) {
          proto::cs::TakeUpFight f;
          f.myId = m_layer->MyId();
          f.opponent = m_id;
          f.kind = 0;
          f.value = m_layer->MyId();
          m_layer->SendCommand(f);
        }
      }
      break;
    }
    case kActPickUp:
      m_layer->PickUpArrived(this, m_x, m_y);
      break;
    default:
      break;
  }
  // Every arrival except an approach that found its target ends idle.
  GoIdle();
}

void CCharacterObj::StartAttack(CCharacterObj* target) {
  m_attacking = true;
  m_attackStep = 0;
  m_attackTick = 0;
  m_target = target->Id();
  m_dir = DirectionTo(m_pos.x, m_pos.y, target->Pos().x, target->Pos().y) / 2;
  // Only monsters play an attack sound as the attack begins.
  if (m_rec.FigureType() == kFigureMonster) {
    SFigureSounds s = FigureSounds(m_rec);
    if (!s.attack.empty()) m_layer->PlaySound(s.attack);
  }
  SetAnim(kAnimAttack + m_dir);
  if (m_anim < 0) {
    // No attack animation: the phase ends at once.
    m_attacking = false;
    GoIdle();
    return;
  }
  // The layer hears of the attack only when an attack animation really plays.
  m_layer->AttackStarted(this, target);
}

void CCharacterObj::RunAttack() {
  if (!m_attacking || m_anim < 0 || !m_set) {
    GoIdle();
    return;
  }
  int steps = m_set->GetStepCount(m_anim);
  int every = std::max(1, m_set->GetAnimFlag(m_anim));
  // Steps are driven here rather than by AnimateLoop: with 5 steps held 3 ticks each, the attack
  // lasts 15 ticks.
  if (m_attackStep >= steps) {
    GoIdle();
    return;
  }
  m_animStep = m_attackStep;
  const SAnimStep* st = m_set->GetStep(m_anim, m_attackStep);
  // A step holds for several frames; its sound starts once, as the step begins.
  if (m_attackTick == 0 && st && st->text[0]) m_layer->PlaySound(std::string(st->text) + ".WAV");
  if (m_attackTick == 0) {
    const CHitFrame* f = AnimFrame(m_set, m_anim, m_attackStep);
    CCharacterObj* t = m_layer->FindCharacter(m_target);
    // A blow lands on the first tick of a step whose frame has a nonzero left edge in its first
    // rectangle, and only while the target hasn't fallen.
    if (f && f->rects[0].left != 0 && t && !t->Fallen()) Blow(t);
  }
  if (++m_attackTick >= every) {
    m_attackTick = 0;
    ++m_attackStep;
    if (m_attackStep >= steps) {
      m_attacking = false;
      GoIdle();
    }
  }
}

void CCharacterObj::Blow(CCharacterObj* t) {
  // An attack after approaching is resolved by the layer through MeleeBlow.
  if (m_action != kActStrike) {
    m_layer->MeleeBlow(this, t);
    return;
  }
  // A strike carries its damage once; later blows of the same animation only show.
  if (m_layer->InBattle() && m_value > 0) {
    m_layer->DamageCharacter(t, m_value, m_id);
    m_value = 0;
    return;
  }
  // Outside a battle, or once the damage was dealt, a blow only plays the target's reaction.
  t->TakeHit(0);
}

void CCharacterObj::TakeHit(int damage) {
  SFigureSounds s = FigureSounds(m_rec);
  if (!s.hit.empty()) m_layer->PlaySound(s.hit);
  // Only an idle character shows the damaged animation; a walking or attacking one just plays the
  // sound.
  if (m_action == kActIdle) {
    // Clearing the bound animation restarts the damaged animation even when it is already playing.
    m_boundAnim = -1;
    SetAnim(kAnimDamaged);
    int n = m_set && m_anim >= 0 ? m_set->GetStepCount(m_anim) : 0;
    int every = m_set && m_anim >= 0 ? std::max(1, int(m_set->GetAnimFlag(m_anim))) : 1;
    // The countdown is steps times hold frames: 4 steps held 2 frames each give 8 ticks.
    m_damagedTicks = n * every;
    if (m_damagedTicks == 0) SetAnim(kAnimStop + m_dir);
  }
}

void CCharacterObj::RunDeath() {
  // One death step per 5 ticks, held on the last: over the 40 ticks of kDeathFrames, ticks 0 to 39
  // give steps 0 to 7, then m_dead stops all updates.
  if (m_deathTicks % 5 == 0 && m_anim >= 0 && m_set) {
    int n = m_set->GetStepCount(m_anim);
    if (n > 0) m_animStep = std::min(m_deathTicks / 5, n - 1);
  }
  if (++m_deathTicks >= kDeathFrames) m_dead = true;
}

const CHitFrame* CCharacterObj::CurrentFrame() const {
  const CHitFrame* f = AnimFrame(m_set, m_anim, m_animStep);
  // With no usable animation frame, the set's first frame is shown if it has a picture.
  if (!f && m_set && m_set->GetFrameCount() > 0) {
    const CSpriteFrame* first = m_set->GetFrame(0);
    if (first && first->HasPicture()) f = static_cast<const CHitFrame*>(first);
  }
  return f;
}

void CCharacterObj::Draw(uint8_t* dest, int) {
  m_drawn = false;
  if (!m_alive) return;
  const CHitFrame* f = CurrentFrame();
  if (!f) return;
  // Screen position is the world pixel minus the background's origin, or the world pixel when
  // there is no background.
  SPixel o = m_layer->Background() ? m_layer->Background()->Origin() : SPixel{0, 0};
  int x, y;
  PlaceFrame(f, m_pos.x - o.x, m_pos.y - o.y, &x, &y);
  if (const uint8_t* table = m_layer->LookTable(m_rec.Look(), m_rec.FigureType()))
    BlitRleRemap(x, y, f->picture.data(), dest, table);
  else
    BlitRle(x, y, f->picture.data(), dest);
  // A dead character is still drawn but no longer answers hit tests.
  m_drawn = !m_dead;
  m_drawRect = {x, y, x + f->width, y + f->height};
}

// ---- Markers -------------------------------------------------------------------------

void CMarkerObj::Init(CObjectLayer* layer, int slot, const char* name, int x, int y, int flags, int kind,
                      uint16_t id, CAnimSet* set, int cls) {
  *this = CMarkerObj();
  m_layer = layer;
  m_slot = slot;
  // The name is cut to kNameSize characters, and a null name becomes empty.
  std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
  m_x = x;
  m_y = y;
  m_flags = flags;
  m_kind = kind;
  m_id = id;
  m_set = set;
  m_class = cls;
  m_alive = true;
  // Service figures face the viewer.
  if (m_set) {
    m_anim = m_set->GetResolved(kAnimStop + 5);
    // An unresolved standing animation falls back to the set's first animation.
    if (m_anim < 0 || m_anim >= m_set->GetAnimCount()) m_anim = m_set->GetAnimCount() > 0 ? 0 : -1;
  }
}

void CMarkerObj::Remove() {
  m_alive = false;
  m_drawn = false;
}

void CMarkerObj::Update() {
  if (!m_alive || m_anim < 0 || !m_set) return;
  // Markers loop at the same rate as idle characters.
  if (++m_animTick >= CCharacterObj::kIdleStepFrames) {
    m_animTick = 0;
    int n = m_set->GetStepCount(m_anim);
    m_animStep = n > 0 ? (m_animStep + 1) % n : 0;
  }
}

void CMarkerObj::Draw(uint8_t* dest, int) {
  m_drawn = false;
  if (!m_alive) return;
  const CHitFrame* f = AnimFrame(m_set, m_anim, m_animStep);
  if (!f && m_set && m_set->GetFrameCount() > 0) f = static_cast<const CHitFrame*>(m_set->GetFrame(0));
  if (!f || !f->HasPicture()) return;
  SPixel c = CellCentre(m_x, m_y);
  SPixel o = m_layer->Background() ? m_layer->Background()->Origin() : SPixel{0, 0};
  int x, y;
  PlaceFrame(f, c.x - o.x, c.y - o.y, &x, &y);
  BlitRle(x, y, f->picture.data(), dest);
  m_drawn = true;
  m_drawRect = {x, y, x + f->width, y + f->height};
}

// ---- Map objects ---------------------------------------------------------------------

void CMapObj::Init(CObjectLayer* layer, int slot, CSpriteSet* set, int x, int y, const std::string& instance,
                   const uint8_t* data, int dataLen, const std::string& text) {
  *this = CMapObj();
  m_layer = layer;
  m_slot = slot;
  m_set = set;
  m_x = x;
  m_y = y;
  m_instance = instance;
  m_text = text;
  // The length is clamped to 0 to 255, within the 256 bytes of m_data.
  m_dataLen = std::clamp(dataLen, 0, 255);
  if (data && m_dataLen) std::memcpy(m_data, data, size_t(m_dataLen));
  m_alive = true;
  // Only an animation set with animations gets m_anim = 0; a plain sprite set keeps -1 and never
  // animates.
  if (auto* a = dynamic_cast<CAnimSet*>(m_set); a && a->GetAnimCount() > 0) m_anim = 0;
  // Strips are keyed by column x - y, starting with the anchor's column, whose front sum is x + y.
  m_colMin = x - y;
  m_strips = 1;
  m_front[0] = x + y;
}

void CMapObj::AddCell(int x, int y) {
  int col = x - y;
  // A column left of the first one shifts the strips right: with m_colMin 2 and one strip, a cell
  // in column 0 gives shift 2, three strips, the two new ones empty.
  if (col < m_colMin) {
    int shift = m_colMin - col;
    // A cell that would need more than kMaxStrips strips is dropped.
    if (m_strips + shift > kMaxStrips) return;
    std::memmove(m_front + shift, m_front, sizeof(int) * size_t(m_strips));
    for (int i = 0; i < shift; ++i) m_front[i] = -1000000;
    m_strips += shift;
    m_colMin = col;
  }
  int k = col - m_colMin;
  if (k >= kMaxStrips) return;
  while (m_strips <= k) m_front[m_strips++] = -1000000;
  // Each strip keeps the largest x + y, the front-most of its column's cells.
  m_front[k] = std::max(m_front[k], x + y);
}

int CMapObj::StripDepth(int part) const {
  if (part < 0 || part >= m_strips) return 0;
  int k = part;
  // A column without a covered cell of its own sorts with its neighbour.
  while (k > 0 && m_front[k] == -1000000) --k;
  // When no strip at or left of this one has a cell, the anchor's sum is used.
  int s = m_front[k] == -1000000 ? m_x + m_y : m_front[k];
  return 16 * s + 16;  // the centre y of that cell
}

void CMapObj::Remove() {
  m_alive = false;
  m_drawn = false;
}

void CMapObj::Update() {
  auto* a = dynamic_cast<CAnimSet*>(m_set);
  if (!m_alive || m_anim < 0 || !a) return;
  // The hold per step is at least one frame.
  if (++m_animTick >= std::max(1, int(a->GetAnimFlag(m_anim)))) {
    m_animTick = 0;
    int n = a->GetStepCount(m_anim);
    m_animStep = n > 0 ? (m_animStep + 1) % n : 0;
  }
}

const CSpriteFrame* CMapObj::Frame() const {
  if (!m_set) return nullptr;
  if (auto* a = dynamic_cast<const CAnimSet*>(m_set); a && m_anim >= 0) {
    const SAnimStep* s = a->GetStep(m_anim, m_animStep);
    if (s) {
      const CSpriteFrame* f = a->GetFrame(s->frame);
      if (f && f->HasPicture()) return f;
    }
  }
  const CSpriteFrame* f = m_set->GetFrame(0);
  return f && f->HasPicture() ? f : nullptr;
}

void CMapObj::Draw(uint8_t* dest, int part) {
  // Strips are drawn as separate parts, so the drawn flag is reset only by part 0 and any strip
  // drawn sets it again.
  if (part == 0) m_drawn = false;
  if (!m_alive) return;
  const CSpriteFrame* f = Frame();
  if (!f) return;
  // The frame's point is where the anchor cell's bounding-box corner lies in it.
  SPixel c = CellToWorld(m_x, m_y);
  SPixel o = m_layer->Background() ? m_layer->Background()->Origin() : SPixel{0, 0};
  int x, y;
  PlaceFrame(f, c.x - o.x, c.y - o.y, &x, &y);
  // Strip k covers the screen columns of cell column m_colMin + k, cut halfway to its
  // neighbours; the outer strips reach to the picture's edges.
  SClipRect clip = GetSpriteClip();
  SClipRect strip = clip;
  if (m_strips > 1) {
    // Each cell column is 32 pixels wide: with m_colMin -2, part 1 is centred at -32 - o.x and
    // spans 16 pixels to each side.
    int centre = 32 * (m_colMin + part) - o.x;
    if (part > 0) strip.left = std::max(clip.left, centre - 16);
    if (part < m_strips - 1) strip.right = std::min(clip.right, centre + 16);
    // A strip clipped to nothing draws nothing and leaves the drawn flag as it was.
    if (strip.left >= strip.right) return;
  }
  SRleTarget t{dest, kScreenPitch, strip};
  // A highlighted object is remapped through the layer's table only when the layer has one.
  if (highlighted && m_layer->HighlightTable())
    BlitRleRemap(t, x, y, f->picture.data(), m_layer->HighlightTable());
  else
    BlitRle(t, x, y, f->picture.data());
  m_drawn = true;
  m_drawRect = {x, y, x + f->width, y + f->height};
}

}  // namespace kv
