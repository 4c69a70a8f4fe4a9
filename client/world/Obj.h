// The objects that stand on the cells: characters that walk, fight and die, markers
// (service figures and battle marks) and the static map objects of the stage map.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

#include "client/gfx/SpritesEx.h"
#include "common/CharRecord.h"
#include "client/world/Geometry.h"
#include "client/world/PathFind.h"

namespace kv {

class CObjectLayer;
class CSpeechBalloon;

class CWorldObj {
 public:
  virtual ~CWorldObj() = default;
  // Releases the slot and clears the object's cells.
  virtual void Remove() = 0;
  virtual void Update() = 0;
  // Draws part `part` of the object (map objects draw one column strip per part).
  virtual void Draw(uint8_t* dest, int part) = 0;
  // Whether the screen point lies inside the frame drawn last.
  bool HitTest(int sx, int sy) const {
    return m_drawn && sx >= m_drawRect.x0 && sx < m_drawRect.x1 && sy >= m_drawRect.y0 && sy < m_drawRect.y1;
  }
  bool Alive() const { return m_alive; }

 protected:
  struct SDrawRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  CObjectLayer* m_layer = nullptr;
  bool m_alive = false;
  bool m_drawn = false;
  SDrawRect m_drawRect;
};

enum EAction : int {
  kActIdle = 0,
  kActWalk = 1,
  kActApproach = 2,
  kActChallenge = 3,
  kActPickUp = 4,
  kActAbility = 5,
  kActStrike = 6,
  kActDie = 7,
  kActEndAbility = 8,
};

class CCharacterObj : public CWorldObj {
 public:
  static constexpr int kIdleStepFrames = 6;
  static constexpr int kDeathFrames = 8 * 5;

  // A fresh character in slot `slot` standing on (x, y).
  void Init(CObjectLayer* layer, int slot, uint16_t id, int x, int y, const CCharRecord& rec, CAnimSet* set);
  void Remove() override;
  void Update() override;
  void Draw(uint8_t* dest, int part) override;

  // Actions. A new one replaces the pending one only when forced or when the character
  // is idle; it starts once the current step between two cells has finished.
  void WalkTo(int x, int y, bool force);
  void Approach(uint16_t target, bool force);
  void Challenge(uint16_t target, bool force);
  void GoPickUp(int x, int y, bool force);
  void Strike(uint16_t target, int x, int y, int damage);
  void Die(uint16_t killer);

  // The hit reaction: the hit sound and the damaged animation.
  void TakeHit(int damage);

  uint16_t Id() const { return m_id; }
  int Slot() const { return m_slot; }
  int X() const { return m_x; }
  int Y() const { return m_y; }
  SPixel Pos() const { return m_pos; }
  int Dir() const { return m_dir; }
  void SetDir(int d) { m_dir = DirWrap(d); }
  int Action() const { return m_action; }
  bool HasPending() const { return m_hasPending; }
  bool Stepping() const { return m_stepping; }
  bool Dead() const { return m_dead; }
  int FollowMode() const { return m_follow; }
  SCell Destination() const { return {m_destX, m_destY}; }
  CCharRecord& Record() { return m_rec; }
  const CCharRecord& Record() const { return m_rec; }
  CAnimSet* Set() const { return m_set; }
  void SetSet(CAnimSet* set) { m_set = set; }
  int Speed() const { return ClampSpeed(m_rec.Speed()); }
  // The current animation (index into the set) and step, -1 when none.
  int Anim() const { return m_anim; }
  int AnimStep() const { return m_animStep; }

  bool frozen = false;
  // Frames left of the timed special state (0: off).
  int specialTimer = 0;
  // The name was asked for once the pointer first rested on the character.
  bool nameAsked = false;
  // In a battle: the side (the group leader's id) and the turn.
  uint16_t side = 0;
  bool turnActive = false;
  // Status flags from the participant entry (the stances of the abilities among them).
  uint32_t status = 0;
  // The balloon shown last; it still belongs to this character only while it names its id.
  CSpeechBalloon* balloon = nullptr;
  // The cell where the turn last began or ended: the centre of the probe window.
  SCell probeCentre{0, 0};
  // Dead, dying or about to die: no longer a fighter.
  // The top of the frame drawn last, INT32_MIN when none was drawn.
  int DrawnTop() const { return m_drawn ? m_drawRect.y0 : INT32_MIN; }
  bool Fallen() const { return m_dead || m_action == kActDie || (m_hasPending && m_pendingAction == kActDie); }

 private:
  void Request(int action, int x, int y, uint16_t target, int value, bool force);
  void ApplyPending();
  void RunAction();
  void RunWalk();
  void RunAttack();
  void RunDeath();
  // Decides and starts the next step toward (tx, ty); false when the walk ends here.
  bool NextStep(int tx, int ty);
  bool TryDetour(int dir, int tx, int ty);
  void BeginStep(int dir);
  void AdvanceStep();
  void StepFinished();
  void Arrived();
  void StartAttack(CCharacterObj* target);
  // The blow of an attack step on the target.
  void Blow(CCharacterObj* target);
  void SetAnim(int bound);
  void AnimateLoop(int everyFrames);
  const CHitFrame* CurrentFrame() const;
  void GoIdle();

  int m_slot = -1;
  uint16_t m_id = 0;
  CCharRecord m_rec;
  CAnimSet* m_set = nullptr;

  int m_x = 0, m_y = 0;          // the cell it stands on (the one it steps into)
  int m_fromX = 0, m_fromY = 0;  // the cell a step started from
  SPixel m_pos;                  // world pixel of the feet
  int m_dir = 5;

  int m_anim = -1, m_animStep = 0, m_animTick = 0;
  int m_boundAnim = -1;

  int m_action = kActIdle;
  bool m_hasPending = false;
  int m_pendingAction = kActIdle;
  int m_pendingX = 0, m_pendingY = 0;
  uint16_t m_pendingTarget = 0;
  int m_pendingValue = 0;

  uint16_t m_target = 0;
  int m_value = 0;
  int m_destX = 0, m_destY = 0;

  bool m_stepping = false;
  int m_stepDir = 0, m_stepFrame = 0, m_stepFrames = 0;

  CCellLine m_line;
  int m_lineToX = -1, m_lineToY = -1;
  int m_follow = 0;  // 0 none, 1 left, 2 right
  int m_pathLen = 0, m_pathPos = 0;
  uint8_t m_path[kMaxProbeSteps] = {};

  bool m_attacking = false;
  int m_attackStep = 0, m_attackTick = 0;
  int m_damagedTicks = 0;
  bool m_dead = false;
  int m_deathTicks = 0;
};

class CMarkerObj : public CWorldObj {
 public:
  static constexpr int kNameSize = 16;

  void Init(CObjectLayer* layer, int slot, const char* name, int x, int y, int flags, int kind, uint16_t id,
            CAnimSet* set, int cls);
  void Remove() override;
  void Update() override;
  void Draw(uint8_t* dest, int part) override;

  const char* Name() const { return m_name; }
  int X() const { return m_x; }
  int Y() const { return m_y; }
  uint16_t Id() const { return m_id; }
  int Kind() const { return m_kind; }
  int Class() const { return m_class; }
  int Slot() const { return m_slot; }

 private:
  int m_slot = -1;
  char m_name[kNameSize + 1] = {};
  int m_x = 0, m_y = 0, m_flags = 0, m_kind = 0, m_class = 0;
  uint16_t m_id = 0;
  CAnimSet* m_set = nullptr;
  int m_anim = -1, m_animStep = 0, m_animTick = 0;
};

class CMapObj : public CWorldObj {
 public:
  static constexpr int kMaxStrips = 16;

  void Init(CObjectLayer* layer, int slot, CSpriteSet* set, int x, int y, const std::string& instance,
            const uint8_t* data, int dataLen, const std::string& text);
  void Remove() override;
  void Update() override;
  void Draw(uint8_t* dest, int part) override;

  // Column strips: the object is cut into vertical strips, one per column of cells it
  // covers, each sorting with the front-most cell of its column.
  int StripCount() const { return m_strips; }
  int StripDepth(int part) const;
  // Adds a covered cell (the anchor's is added by Init).
  void AddCell(int x, int y);

  int X() const { return m_x; }
  int Y() const { return m_y; }
  const std::string& Instance() const { return m_instance; }
  const std::string& Text() const { return m_text; }
  int Slot() const { return m_slot; }
  bool highlighted = false;

 private:
  const CSpriteFrame* Frame() const;

  int m_slot = -1;
  CSpriteSet* m_set = nullptr;
  int m_x = 0, m_y = 0;
  std::string m_instance, m_text;
  uint8_t m_data[256] = {};
  int m_dataLen = 0;
  int m_anim = -1, m_animStep = 0, m_animTick = 0;
  // Strip k: column x - y = m_colMin + k; its front-most cell sum x + y.
  int m_colMin = 0, m_strips = 0;
  int m_front[kMaxStrips] = {};
};

}  // namespace kv
