/*
 * Implements the pooled effect kinds: counting damage numbers, speech balloons that follow their
 * speaker, eased afterimage trails, jagged lightning bolts, and animations played from effect
 * sets. Start sets up an instance. Step then runs once per frame with the 800-pixel-wide frame
 * buffer, advancing state, drawing unless the manager says to skip drawing, and clearing m_active
 * when the effect ends so its pool can reuse the slot. Effects reach the view origin, random
 * numbers, the translucency table and the object layer through m_mgr, and most of them fall back
 * to world coordinates when it is null.
 */
#include "client/effects/Effects.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/effects/EffectManager.h"
#include "client/gfx/Palette.h"
#include "client/gfx/SpritesEx.h"
#include "client/gfx/TextSystem.h"
#include "client/shell/Game.h"
#include "client/world/ObjLayer.h"

namespace kv {

namespace {

// Draws into an 800x600 target through the shared text system. Without a text system, a buffer or
// a non-empty text it draws nothing.
void DrawEffectText(uint8_t* dest, int x, int y, const char* text, int colour, int convert) {
  CTextSystem* t = Game().text;
  if (!t || !dest || !text || !*text) return;
  // Shadow and colours are shared with the rest of the frame's text; leave them as found.
  const bool shadow = t->Shadow();
  const uint8_t fg = t->TextColour(), bg = t->BackgroundColour();
  t->SetTarget(dest, 800, 600);
  t->SetShadow(false);
  // Each call sets its own colour and turns shadow off, and the saved state is put back
  // afterwards.
  t->SetColour(colour, 255);
  t->DrawText(x, y, text, convert);
  t->SetShadow(shadow);
  t->SetColour(fg, bg);
}

// The point num / den of the way from (x1, y1) to (x2, y2).
void Along(int x1, int y1, int x2, int y2, int num, int den, int* x, int* y) {
  *x = x1 + int(int64_t(x2 - x1) * num / den);
  *y = y1 + int(int64_t(y2 - y1) * num / den);
}

}  // namespace

CEffect::CEffect(const char* name) {
  std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
}

// ---- Damage number -----------------------------------------------------------------

SDamageSteps DamageSteps(int64_t m) {
  // Chooses how a number counts up. step is the power of ten it grows by, count is the number of
  // slides, offset is how far left of the point each slide begins, and first is the value shown
  // before the first step. Example m = 5000: s goes 10, 100, 1000 and stops, since 5000 > 10000
  // fails, giving step 1000, count 5, offset 36 + 8 x 3 = 60 and first 0. Zero gets 12 slides,
  // because 0 / s would end it at once.
  SDamageSteps r{};
  int64_t s = 1;
  int digits = 1;
  // Beyond 10,000,000 the powers of ten simply go on.
  while (m > 10 * s) {
    s *= 10;
    ++digits;
  }
  r.step = s;
  r.count = m == 0 ? 12 : m / s;
  r.offset = 36 + 8 * (digits - 1);
  r.first = m % s;
  return r;
}

void CDamageNumber::Start(int x, int y, int value) {
  // The number is placed 90 pixels above the given point.
  Begin(x, y - 90);
  m_value = value;
  // The value is widened before negating, so the most negative int still gives its magnitude.
  m_abs = value < 0 ? -int64_t(value) : int64_t(value);
  SDamageSteps d = DamageSteps(m_abs);
  m_s = d.step;
  m_k = d.count;
  m_o = d.offset;
  m_shown = d.first;
  m_done = 0;
  m_slide = 0;
  m_hold = 0;
  m_advance = true;
  m_running = true;
  // Both texts start empty, so no resting text is drawn until the first slide arrives.
  m_cur[0] = m_prev[0] = 0;
  m_slideX = m_restX = 0;
}

void CDamageNumber::Step(uint8_t* dest) {
  SPixel p = m_mgr ? m_mgr->ToScreen(m_x, m_y) : SPixel{m_x, m_y};
  m_cur[0] = 0;
  // m_advance is set by Start, so the first step already adds one step: for 5000, shown goes from
  // 0 to 1000. The result is capped at the true magnitude.
  if (m_advance) {
    m_shown = std::min(m_shown + m_s, m_abs);
    m_advance = false;
  }
  // The sign chooses the prefix; zero shows "miss" whatever m_shown holds.
  if (m_value < 0)
    std::snprintf(m_cur, sizeof m_cur, "-%" PRId64, m_shown);
  else if (m_value > 0)
    std::snprintf(m_cur, sizeof m_cur, "+%" PRId64, m_shown);
  else
    std::snprintf(m_cur, sizeof m_cur, "miss");
  // Where a text comes to rest: 6 pixels further left for each character beyond two, so "+1000"
  // rests at p.x - 18.
  auto restOf = [&](const char* t) { return p.x - 6 * (int(std::strlen(t)) - 2); };
  // The sliding copy starts offset pixels left of the point and moves 8 pixels per step until it
  // reaches the rest position.
  m_slideX = p.x - m_o + m_slide;
  if (m_running) {
    // On arrival the current text becomes the resting one, one slide is counted (capped at m_k),
    // and the next step grows the value.
    if (m_slideX >= restOf(m_cur)) {
      std::memcpy(m_prev, m_cur, sizeof m_prev);
      if (m_done < m_k) ++m_done;
      m_advance = true;
      m_slide = 0;
    } else {
      m_slide += 8;
    }
  }
  // After the last slide the number stops moving and counts hold steps. It ends on the step where
  // m_hold reaches 31.
  if (m_done >= m_k) {
    m_running = false;
    ++m_hold;
  }
  m_restX = restOf(m_prev);
  // State advances even when drawing is skipped, so timing does not depend on drawing.
  if (!(m_mgr && m_mgr->SkipDrawing())) {
    if (m_prev[0]) DrawEffectText(dest, m_restX, p.y, m_prev, 60, 0);
    if (m_running) DrawEffectText(dest, m_slideX, p.y, m_cur, 60, 0);
  }
  if (!m_running && m_hold > 30) m_active = false;
}

// ---- Speech balloon ----------------------------------------------------------------

void SplitBalloonText(const char* text, SBalloonLines* out) {
  // Zeroing terminates both lines and leaves line2 empty for short texts.
  std::memset(out, 0, sizeof *out);
  if (!text) return;
  int len = int(strnlen(text, kBalloonTextMax));
  // A cut that would leave a lead byte without its second byte drops the lead byte.
  if (len == kBalloonTextMax && (uint8_t(text[len - 1]) & 0x80)) {
    int lead = 0;
    // The walk steps two bytes over a lead byte and remembers where each character starts. If the
    // last start is the final byte, that byte is a lone lead.
    for (int i = 0; i < len; i += (uint8_t(text[i]) & 0x80) && i + 1 < len ? 2 : 1) lead = i;
    if (lead == len - 1) --len;
  }
  out->length = len;
  // Texts under 34 bytes fit on one line and are copied whole.
  if (len < 34) {
    std::memcpy(out->line1, text, size_t(len));
    return;
  }
  // A byte with its top bit set takes the next one along, but never past the text.
  auto take = [&](int pos, int limit, char* line) {
    int n = 0;
    while (pos < len && pos < limit) {
      line[n++] = text[pos];
      if ((uint8_t(text[pos]) & 0x80) && pos + 1 < len) {
        line[n++] = text[pos + 1];
        ++pos;
      }
      ++pos;
    }
    line[n] = 0;
    return pos;
  };
  // line1 takes bytes up to position 34 and line2 up to 60. A two-byte pair that starts just
  // before a limit is taken whole, so a line can run one byte over its limit.
  int pos = take(0, 34, out->line1);
  pos = take(pos, 60, out->line2);
  if (pos < len) std::strcat(out->line2, "...");
}

void CSpeechBalloon::Start(CCharacterObj* speaker, const char* text, int colour, uint32_t frame) {
  Begin(speaker->Pos().x, speaker->Pos().y);
  m_speaker = speaker->Id();
  m_colour = colour;
  m_created = frame;
  SplitBalloonText(text, &m_lines);
  // m_key is set at start so the first sort, before any Step, already orders this balloon.
  SPixel p = m_mgr ? m_mgr->ToScreen(m_x, m_y) : SPixel{m_x, m_y};
  m_key = p.y - 100;
}

void CSpeechBalloon::Step(uint8_t* dest) {
  CObjectLayer* layer = m_mgr ? m_mgr->Layer() : nullptr;
  CCharacterObj* c = layer ? layer->FindCharacter(m_speaker) : nullptr;
  // The balloon ends when its speaker is gone, not alive or dead. Past this check m_mgr is
  // non-null, since without it there is no layer and no speaker.
  if (!c || !c->Alive() || c->Dead()) {
    m_active = false;
    return;
  }
  m_x = c->Pos().x;
  m_y = c->Pos().y;
  SPixel p = m_mgr->ToScreen(m_x, m_y);
  int y = p.y - 100;
  // Two-line texts (over 33 bytes) start a fixed 102 pixels left. Shorter ones centre at 3 pixels
  // per byte, so 20 bytes start at p.x - 60.
  m_textX = m_lines.length > 33 ? p.x - 102 : p.x - 3 * m_lines.length;
  m_key = y;
  DrawEffectText(dest, m_textX, y, m_lines.line1, m_colour, 1);
  DrawEffectText(dest, m_textX, y + 14, m_lines.line2, m_colour, 1);
  // Lifetime is measured in manager steps since Start; the unsigned difference counts forward.
  if (m_mgr->Frame() - m_created > 400) m_active = false;
}

// ---- Afterimage --------------------------------------------------------------------

namespace {
// Offsets in 36ths of the distance for times 0 to 7. The gaps shrink from 8 to 2, so the motion
// slows and stops at 35/36 of the way.
constexpr int kEase[8] = {0, 8, 15, 21, 26, 30, 33, 35};
}

void CAfterimage::Start(int x1, int y1, int x2, int y2, const CSpriteFrame* frame) {
  Start2(x1, y1, x2, y2, 0, frame, frame);
  // With one frame for both parts and two phases off, every image takes the near, translucent
  // path.
  m_twoPhase = false;
}

void CAfterimage::Start2(int x1, int y1, int x2, int y2, int distance, const CSpriteFrame* nearFrame,
                         const CSpriteFrame* farFrame) {
  Begin(x1, y1);
  m_x2 = x2;
  m_y2 = y2;
  m_sub = 0;  // the time t
  // The longer axis sets the distance that the eased offsets scale.
  m_dist = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
  m_twoPhase = true;
  m_near = distance;
  m_nearFrame = nearFrame;
  m_farFrame = farFrame;
  m_placed = 0;
  m_startX = x1;
  m_startY = y1;
}

void CAfterimage::ImagePoint(int a, int* x, int* y) const {
  // Distance D x F(a) / 36 along the longer axis; a line of length 0 stays at its start.
  if (m_dist == 0) {
    *x = m_startX;
    *y = m_startY;
    return;
  }
  // Example: D = 72 and a = 3 give 72 x 21 / 36 = 42, and Along moves both axes by 42/72 of the
  // way.
  int along = m_dist * kEase[a] / 36;
  Along(m_startX, m_startY, m_x2, m_y2, along, m_dist, x, y);
}

void CAfterimage::Step(uint8_t* dest) {
  const bool draw = !(m_mgr && m_mgr->SkipDrawing()) && dest;
  const uint8_t* trans = m_mgr ? m_mgr->TransTable() : nullptr;
  m_placed = 0;
  for (int i = 0; i < kImages; ++i) {
    // Image i trails the lead by i time steps. Times outside 0 to 7 are not placed, so the trail
    // grows to kImages images and then shrinks once the lead passes 7.
    int a = m_sub - i;
    if (a < 0 || a > 7) continue;
    int x, y;
    ImagePoint(a, &x, &y);
    ++m_placed;
    // The lead image's point becomes the effect's own position.
    if (i == 0) {
      m_x = x;
      m_y = y;
    }
    if (!draw) continue;
    SPixel p = m_mgr ? m_mgr->ToScreen(x, y) : SPixel{x, y};
    int from = m_dist ? m_dist * kEase[a] / 36 : 0;
    // In two-phase mode, images nearer the start than m_near use the near frame drawn translucent
    // at level 3; images farther away use the far frame drawn solid.
    bool nearPart = !m_twoPhase || from < m_near;
    const CSpriteFrame* f = nearPart ? m_nearFrame : m_farFrame;
    if (!f) continue;
    if (nearPart && trans)
      f->DrawTranslucent(p.x, p.y, dest, trans + 3 * kTransLevelSize);
    else
      f->Draw(p.x, p.y, dest);
  }
  // The effect ends once no image has a time in range, that is, when m_sub - (kImages - 1) passes
  // 7.
  if (m_placed == 0) {
    m_active = false;
    return;
  }
  // Time advances on every third step.
  if (++m_frame % 3 == 0) ++m_sub;
}

// ---- Lightning ---------------------------------------------------------------------

namespace {

// Palette indices by scheme, age and pass (core, glow).
constexpr uint8_t kBoltColours[3][20][2] = {
    {{15, 15},   {15, 222},  {222, 225}, {225, 233}, {233, 234}, {234, 235}, {235, 236},
     {236, 237}, {237, 238}, {238, 239}, {239, 239}, {239, 248}, {248, 248}, {248, 248},
     {248, 248}, {248, 248}, {248, 248}, {248, 248}, {248, 248}, {248, 248}},
    {{15, 15},   {15, 15},   {15, 193},  {225, 233}, {233, 234}, {234, 197}, {197, 198},
     {198, 200}, {200, 203}, {203, 201}, {201, 205}, {205, 202}, {202, 206}, {206, 206},
     {206, 206}, {206, 206}, {206, 206}, {206, 206}, {206, 206}, {206, 206}},
    {{15, 15},   {15, 15},   {15, 15}, {185, 185}, {185, 185}, {184, 184}, {184, 184},
     {181, 181}, {181, 181}, {32, 32}, {32, 32},   {33, 33},   {33, 33},   {177, 177},
     {177, 177}, {34, 34},   {34, 34}, {34, 34},   {34, 34},   {34, 34}},
};

}  // namespace

int CLightning::SegmentsFor(int x1, int y1, int x2, int y2) {
  // 64-bit differences avoid overflow for extreme coordinates, and the cap keeps the count within
  // an int.
  int64_t d = std::max(std::llabs(int64_t(x2) - x1), std::llabs(int64_t(y2) - y1));
  return int(std::min<int64_t>(d / 32 + 1, 1 << 20));
}

void CLightning::Start(int x1, int y1, int x2, int y2, int glow, int scheme) {
  Begin(x1, y1);
  m_x2 = x2;
  m_y2 = y2;
  m_glow = glow;
  m_scheme = scheme;
  // m_n is at least 1, so main holds at least a start and an end.
  m_n = std::min(SegmentsFor(x1, y1, x2, y2), kMaxSegments);
  m_visible = false;
  SPoint main[kMaxSegments + 1];
  for (int i = 0; i < m_n; ++i) {
    // The main points are evenly spaced. Interior points are shifted by -15 to 15 on each axis;
    // the start stays exact, and the end is set exactly below.
    Along(x1, y1, x2, y2, i, m_n, &main[i].x, &main[i].y);
    if (i > 0 && m_mgr) {
      main[i].x += m_mgr->Rand() % 31 - 15;
      main[i].y += m_mgr->Rand() % 31 - 15;
    }
  }
  main[m_n] = {x2, y2};
  for (int h = 0; h < m_n; ++h) {
    SSegment& s = m_seg[h];
    s.end = main[h + 1];
    // Segments appear two per step from the start end, so segment 5 begins at step 2.
    s.delay = h / 2;
    for (int j = 0; j < kSubPoints; ++j) {
      // Each segment is split into kSubPoints points with a small jitter, from -2 to 1 on each
      // axis, on all but the first.
      Along(main[h].x, main[h].y, s.end.x, s.end.y, j, kSubPoints, &s.sub[j].x, &s.sub[j].y);
      if (j > 0 && m_mgr) {
        s.sub[j].x += m_mgr->Rand() % 4 - 2;
        s.sub[j].y += m_mgr->Rand() % 4 - 2;
      }
    }
  }
}

void CLightning::Plot(uint8_t* dest, int x, int y, int age, int pass) const {
  // Points outside the map view are skipped. The buffer's rows are 800 bytes apart.
  if (x < 0 || x >= kMapViewWidth || y < 0 || y >= kMapViewHeight) return;
  uint8_t colour = kBoltColours[m_scheme][age][pass];
  uint8_t& d = dest[size_t(y) * 800 + size_t(x)];
  const uint8_t* trans = m_mgr ? m_mgr->TransTable() : nullptr;
  int level = -1;
  // Ages above 12 fade, with level 20 - age, so age 13 uses 7 and age 19 uses 1. Younger glow
  // pixels use level 1 + 2 x glow, and younger core pixels are written solid.
  if (age > 12)
    level = 20 - age;
  else if (pass == 1)
    level = 1 + 2 * m_glow;
  if (level < 0 || !trans)
    d = colour;
  else
    d = trans[size_t(level) * kTransLevelSize + size_t(colour) * 256 + d];
}

void CLightning::DrawSegment(uint8_t* dest, const SSegment& s, int age, int pass, int ox, int oy) const {
  for (int j = 0; j < kSubPoints; ++j) {
    // The last sub-point joins the segment's end. Each run starts at k = 1, so a run's first pixel
    // is left to the previous run, and a zero-length run draws nothing.
    SPoint a = s.sub[j], b = j + 1 < kSubPoints ? s.sub[j + 1] : s.end;
    int ax = a.x + ox, ay = a.y + oy, bx = b.x + ox, by = b.y + oy;
    int dx = bx - ax, dy = by - ay;
    int steps = std::max(std::abs(dx), std::abs(dy));
    for (int k = 1; k <= steps; ++k) {
      int px = ax + dx * k / steps, py = ay + dy * k / steps;
      if (pass == 0) {
        Plot(dest, px, py, age, 0);
      } else {
        // The glow pass plots the 8 neighbours and not the centre, which the core pass fills.
        for (int ny = -1; ny <= 1; ++ny)
          for (int nx = -1; nx <= 1; ++nx)
            if (nx || ny) Plot(dest, px + nx, py + ny, age, 1);
      }
    }
  }
}

void CLightning::Step(uint8_t* dest) {
  SPixel o = m_mgr ? m_mgr->Origin() : SPixel{0, 0};
  const int ox = -o.x, oy = -o.y;
  const bool draw = dest && !(m_mgr && m_mgr->SkipDrawing());
  auto inside = [](int x, int y) { return x >= 0 && x < kMapViewWidth && y >= 0 && y < kMapViewHeight; };
  m_visible = false;
  // The glow pass runs first, so the core lies on top of it.
  for (int pass = 1; pass >= 0; --pass) {
    for (int h = 0; h < m_n; ++h) {
      const SSegment& s = m_seg[h];
      int age = m_frame - s.delay;
      if (age < 0 || age >= kAges) continue;
      // Visibility is set before clipping, so an off-screen bolt still lives through all its ages.
      m_visible = true;
      SPoint start = s.sub[0];
      // A segment with either end outside the view is skipped whole rather than clipped.
      if (!inside(start.x + ox, start.y + oy) || !inside(s.end.x + ox, s.end.y + oy)) continue;
      // Light is queued once per segment, in the core pass of its first age.
      if (pass == 0 && age == 0 && m_mgr) m_mgr->QueueLight(s.end.x, s.end.y, 8);
      if (draw) DrawSegment(dest, s, age, pass, ox, oy);
    }
  }
  if (!m_visible) {
    m_active = false;
    return;
  }
  ++m_frame;
}

// ---- Effect-set animations -----------------------------------------------------------

void CSetAnimation::Start(int x, int y, const CEffectSet* set) {
  Begin(x, y);
  m_set = set;
}

void CSetAnimation::Step(uint8_t* dest) {
  // Each set frame is shown for 3 steps, so a 10-frame set lasts 30 steps. With no set or no
  // frames the animation ends after its first step.
  const int pairs = m_set ? m_set->GetFrameCount() : 0;
  if (dest && m_set && !(m_mgr && m_mgr->SkipDrawing())) {
    SPixel p = m_mgr ? m_mgr->ToScreen(m_x + m_dx, m_y + m_dy) : SPixel{m_x + m_dx, m_y + m_dy};
    int pair = m_frame / 3;
    if (const CSpriteFrame* f = m_set->GetFrame(pair)) f->Draw(p.x, p.y, dest);
    const uint8_t* trans = m_mgr ? m_mgr->TransTable() : nullptr;
    if (const CSpriteFrame* t = m_set->GetTransFrame(pair); t && trans) t->DrawAlpha(p.x, p.y, dest, trans);
  }
  ++m_frame;
  const bool last = m_frame >= 3 * pairs;
  // Updated runs on every step, with last true on the final one, before the slot is freed.
  Updated(last);
  if (last) m_active = false;
}

void CUseItem::Updated(bool last) {
  // Only style 4 spawns waves: on its 1st, 5th and 15th updates and again on its last.
  if (m_style != 4) return;
  ++m_updates;
  if (m_updates == 1 || m_updates == 5 || m_updates == 15) m_mgr->StartItemGlowWave(m_x, m_y);
  if (last) {
    // Counted again from 0, so the last update starts a wave as well.
    m_updates = 1;
    m_mgr->StartItemGlowWave(m_x, m_y);
  }
}

// ---- Poseidon wave -------------------------------------------------------------------

void CPoseidonWave::Start(int x, int y, const CEffectSet* set) {
  Begin(x, y);
  m_set = set;
}

void CPoseidonWave::Step(uint8_t* dest) {
  // Only translucent frames are played, one per step, and they are drawn only when a translucency
  // table exists. The wave ends after count steps.
  const int count = m_set ? m_set->GetTransFrameCount() : 0;
  const uint8_t* trans = m_mgr ? m_mgr->TransTable() : nullptr;
  if (dest && m_set && trans) {
    SPixel p = m_mgr->ToScreen(m_x, m_y);
    if (const CSpriteFrame* t = m_set->GetTransFrame(m_frame)) t->DrawAlpha(p.x, p.y, dest, trans);
  }
  if (++m_frame >= count) m_active = false;
}

// ---- Earthquake fire -----------------------------------------------------------------

void CEarthquakeFire::Base(int i, int* x, int* y) {
  // Cells come in rows of 8, and the rows alternate between the two x tables. For example, i = 9
  // is row 1, column 1, at (150, 200). The points are drawn without ToScreen, so they are screen
  // positions.
  static constexpr int kEven[8] = {100, 200, 300, 400, 600, 700, 750, 800};
  static constexpr int kOdd[8] = {50, 150, 250, 350, 450, 550, 650, 750};
  const int row = i / 8, col = i % 8;
  *x = row % 2 ? kOdd[col] : kEven[col];
  *y = 100 * (row + 1);
}

void CEarthquakeFire::Start(const CEffectSet* set) {
  Begin(0, 0);
  m_set = set;
  for (auto& c : m_cells) c = {};
}

void CEarthquakeFire::Step(uint8_t* dest) {
  // On frames 0, 5, …, 125 each unlit cell lights with a chance of 4 in 16.
  if (m_frame % 5 == 0 && m_frame < 130 && m_mgr) {
    for (int i = 0; i < kCells; ++i) {
      SCellFire& c = m_cells[i];
      if (c.lit || (m_mgr->Rand() & 15) >= 4) continue;
      Base(i, &c.x, &c.y);
      // The flame lands up to 64 pixels either side horizontally and 32 vertically of its cell's
      // base.
      c.x += (m_mgr->Rand() & 127) - 64;
      c.y += (m_mgr->Rand() & 63) - 32;
      c.lit = true;
      c.counter = 0;
    }
  }
  bool any = false;
  for (const auto& c : m_cells) any = any || c.lit;
  // The effect ends when no cell is lit, so a first pass that lights nothing ends it at once.
  if (!any) {
    m_active = false;
    return;
  }
  const int count = m_set ? m_set->GetTransFrameCount() : 0;
  const uint8_t* trans = m_mgr ? m_mgr->TransTable() : nullptr;
  for (auto& c : m_cells) {
    if (!c.lit) continue;
    if (dest && m_set && trans)
      if (const CSpriteFrame* t = m_set->GetTransFrame(c.counter / 2)) t->DrawAlpha(c.x, c.y, dest, trans);
    // A cell shows each frame for 2 steps and goes out after 2 x count steps. It can be lit again
    // by a later pass before frame 130.
    if (++c.counter >= 2 * count) c.lit = false;
  }
  ++m_frame;
}

}  // namespace kv
