// Short-lived pictures drawn over the world after the characters: damage numbers,
// speech balloons, afterimages, lightning and the effect-set animations. Every kind
// lives in a fixed pool of the effects manager; an instance is reused, never freed.
#pragma once

#include <cstdint>

namespace kv {

class CEffectManager;
class CEffectSet;
class CSpriteFrame;
class CCharacterObj;

class CEffect {
 public:
  explicit CEffect(const char* name = "");
  virtual ~CEffect() = default;
  virtual int IsBusy() const { return 0; }
  // One frame: advance and draw into the 800-pixel-wide buffer; clears the active
  // flag when over.
  virtual void Step(uint8_t* dest) = 0;
  virtual void GetPosition(int* x, int* y) const {
    *x = m_x;
    *y = m_y;
  }
  virtual void SetPoint(int x, int y) {
    m_x2 = x;
    m_y2 = y;
  }

  bool Active() const { return m_active; }
  void Deactivate() { m_active = false; }
  const char* Name() const { return m_name; }
  int FrameCount() const { return m_frame; }
  void Attach(CEffectManager* m) { m_mgr = m; }

 protected:
  void Begin(int x, int y) {
    m_active = true;
    m_x = x;
    m_y = y;
    m_x2 = x;
    m_y2 = y;
    m_frame = 0;
    m_sub = 0;
  }

  bool m_active = false;
  CEffectManager* m_mgr = nullptr;
  int m_x = 0, m_y = 0;
  int m_x2 = 0, m_y2 = 0;
  int m_frame = 0;
  int m_sub = 0;
  char m_name[32] = {};
};

// The count-up rule of a damage number for |v| = m.
struct SDamageSteps {
  int64_t step;   // s
  int64_t count;  // k
  int offset;     // o
  int64_t first;  // the shown value before the first advance
};
SDamageSteps DamageSteps(int64_t m);

class CDamageNumber : public CEffect {
 public:
  CDamageNumber() : CEffect("Damage Effect") {}
  void Start(int x, int y, int value);
  void Step(uint8_t* dest) override;

  const char* Current() const { return m_cur; }
  const char* Previous() const { return m_prev; }
  bool Running() const { return m_running; }
  // Screen x of the sliding text and of the resting one, as drawn this frame.
  int SlideX() const { return m_slideX; }
  int RestX() const { return m_restX; }

 private:
  int m_value = 0;
  int64_t m_abs = 0, m_shown = 0, m_s = 1, m_k = 0, m_done = 0;
  int m_o = 36, m_slide = 0, m_hold = 0;
  bool m_advance = true, m_running = true;
  int m_slideX = 0, m_restX = 0;
  char m_cur[24] = {}, m_prev[24] = {};
};

// A chat text split over a balloon's two lines (code page 949 pairs kept whole).
constexpr int kBalloonTextMax = 255;
struct SBalloonLines {
  char line1[40];
  char line2[40];
  int length;  // bytes of the text kept
};
void SplitBalloonText(const char* text, SBalloonLines* out);

class CSpeechBalloon : public CEffect {
 public:
  void Start(CCharacterObj* speaker, const char* text, int colour, uint32_t frame);
  void Step(uint8_t* dest) override;

  uint16_t Speaker() const { return m_speaker; }
  int SortKey() const { return m_key; }
  const SBalloonLines& Lines() const { return m_lines; }
  int TextX() const { return m_textX; }

 private:
  uint16_t m_speaker = 0;
  int m_colour = 0;
  uint32_t m_created = 0;
  int m_key = 0;
  int m_textX = 0;
  SBalloonLines m_lines{};
};

// Eight images easing along a line from the start to the end.
class CAfterimage : public CEffect {
 public:
  static constexpr int kImages = 8;
  void Start(int x1, int y1, int x2, int y2, const CSpriteFrame* frame);
  void Start2(int x1, int y1, int x2, int y2, int distance, const CSpriteFrame* nearFrame,
              const CSpriteFrame* farFrame);
  void Step(uint8_t* dest) override;
  // World point of image i at time a (0..7).
  void ImagePoint(int a, int* x, int* y) const;
  // Images placed in the last step.
  int Placed() const { return m_placed; }

 private:
  int m_dist = 0;
  bool m_twoPhase = false;
  int m_near = 0;
  const CSpriteFrame* m_nearFrame = nullptr;
  const CSpriteFrame* m_farFrame = nullptr;
  int m_placed = 0;
  int m_startX = 0, m_startY = 0;
};

class CLightning : public CEffect {
 public:
  static constexpr int kMaxSegments = 15;
  static constexpr int kSubPoints = 8;
  static constexpr int kAges = 20;
  // Segments a bolt between the points needs (more than kMaxSegments: refused).
  static int SegmentsFor(int x1, int y1, int x2, int y2);
  void Start(int x1, int y1, int x2, int y2, int glow, int scheme);
  void Step(uint8_t* dest) override;
  int Segments() const { return m_n; }
  bool VisibleLastStep() const { return m_visible; }

 private:
  struct SPoint {
    int x, y;
  };
  struct SSegment {
    SPoint sub[kSubPoints];
    SPoint end;
    int delay;
  };
  void DrawSegment(uint8_t* dest, const SSegment& s, int age, int pass, int ox, int oy) const;
  void Plot(uint8_t* dest, int x, int y, int age, int pass) const;

  int m_n = 0, m_glow = 0, m_scheme = 0;
  bool m_visible = false;
  SSegment m_seg[kMaxSegments]{};
};

// Pair c / 3 of an effect set each frame: the sprite frame, then the translucent one.
class CSetAnimation : public CEffect {
 public:
  CSetAnimation(const char* name, int dx, int dy) : CEffect(name), m_dx(dx), m_dy(dy) {}
  void Start(int x, int y, const CEffectSet* set);
  void Step(uint8_t* dest) override;

 protected:
  // After each drawn frame; `last` on the frame that ends the animation.
  virtual void Updated(bool last) {}
  const CEffectSet* m_set = nullptr;
  int m_dx, m_dy;
};

// Item glow: styles 0 to 3 only play; style 4 also starts rising waves.
class CUseItem : public CSetAnimation {
 public:
  CUseItem() : CSetAnimation("Used Item Effect", 0, -5) {}
  void SetStyle(int style) {
    m_style = style;
    m_updates = 0;
  }

 protected:
  void Updated(bool last) override;

 private:
  int m_style = 0;
  int m_updates = 0;
};

class CUseItemWave : public CSetAnimation {
 public:
  CUseItemWave() : CSetAnimation("Used Item Wave Effect", -7, -107) {}
};

class CUsedItem : public CSetAnimation {
 public:
  CUsedItem() : CSetAnimation("Used Item Effect", -7, -107) {}
};

class CFireStom : public CSetAnimation {
 public:
  CFireStom() : CSetAnimation("FireStom", 0, -160) {}
};

// Translucent frame c of the wave set at its point.
class CPoseidonWave : public CEffect {
 public:
  CPoseidonWave() : CEffect("PoseidonWave") {}
  void Start(int x, int y, const CEffectSet* set);
  void Step(uint8_t* dest) override;

 private:
  const CEffectSet* m_set = nullptr;
};

// Fire bursts scattered over the whole screen, independent of the view.
class CEarthquakeFire : public CEffect {
 public:
  static constexpr int kCells = 40;
  struct SCellFire {
    bool lit;
    int x, y;  // screen pixels
    int counter;
  };
  CEarthquakeFire() : CEffect("Earthquake Fire") {}
  void Start(const CEffectSet* set);
  void Step(uint8_t* dest) override;
  // Base screen point of cell i (8 a row, 5 rows).
  static void Base(int i, int* x, int* y);
  const SCellFire& Cell(int i) const { return m_cells[i]; }

 private:
  const CEffectSet* m_set = nullptr;
  SCellFire m_cells[kCells]{};
};

}  // namespace kv
