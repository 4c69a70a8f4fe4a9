// Character object files: templates and sprite sets with the 84 animations in eight
// directions, drawn from a body plan and palette ramps.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "client/gfx/SpriteWriter.h"
#include "common/Records.h"
#include "common/TextCode.h"
#include "tools/content/Canvas.h"

namespace kv::content {
namespace {

// Draws every figure of figures.txt as depth-sorted parts on a fixed frame, records where its blow
// lands, and turns 12 poses per direction into a sprite set with named animations. Template
// records come from templates.txt and from monsters.txt, whose lines expand into up to ten scaled
// classes, and are grouped by their set file. BuildFigures then writes one .obr per figure holding
// that figure's records and sprite set. DrawIntroFigure reuses the same drawing for a single
// standing frame.
constexpr double kPi = 3.14159265358979323846;
constexpr int kFW = 96, kFH = 112, kAX = 48, kAY = 100;  // frame size and feet anchor

// Filled from figures.txt columns file, body, size, main, trim, extra, weapon, swing; size scales
// every figure unit.
struct SFigure {
  std::string file, body, main, trim, extra, weapon, swing;
  double size = 1;
};

// Attack phase 2 is the only one whose blow box is recorded.
enum EPose { kStand, kWalk, kAttack, kHurt, kMagic };

// Screen direction of facing d (0 up-left, clockwise), y squashed like the cells.
SPt Facing(int d) {
  // Diagonals have x shrunk to 0.7 before normalising, e.g. d 0 gives (-0.7, -0.5)/0.86, about
  // (-0.81, -0.58); d 1 is (0, -1) and d 5 is (0, 1).
  static const double kX[8] = {-1, 0, 1, 1, 1, 0, -1, -1}, kY[8] = {-0.5, -1, -0.5, 0, 0.5, 1, 0.5, 0};
  const double x = kX[d] * (d % 2 ? 1.0 : 0.7), y = kY[d];
  const double n = std::sqrt(x * x + y * y);
  return {x / n, y / n};
}

struct SPart {
  // Parts are drawn in rising depth, so a larger depth ends up in front.
  double depth;
  std::function<void(CCanvas&)> draw;
};

CCanvas DrawFigure(const CContent& c, const SFigure& f, int dir, EPose pose, int phase, SRect* blow) {
  CCanvas cv(kFW, kFH);
  const double s = f.size;
  const SPt fa = Facing(dir);
  const SPt side = {-fa.y, fa.x};  // to the figure's right... on screen
  const SRamp& main = c.Ramp(f.main);
  const SRamp& trim = c.Ramp(f.trim);
  const SRamp& extra = c.Ramp(f.extra);
  const SRamp& skin = c.Ramp("skin");
  const SRamp& dark = c.Ramp("dark");
  // Walk phases 0 to 3 give 0, 1, 0, -1, the stride for legs and arms.
  const double walk = pose == kWalk ? std::sin(phase * kPi / 2) : 0;
  // Attack phases wind back, come through, strike fully at 1.0 in phase 2, then recover.
  const double swingA = pose == kAttack ? (phase == 0 ? -0.8 : phase == 1 ? 0.1 : phase == 2 ? 1.0 : 0.4) : 0;
  // Lifts the body 1.5 units on the two mid-stride phases.
  const double bob = pose == kWalk ? std::fabs(walk) * 1.5 : 0;
  const double lean = pose == kHurt ? -4 : 0;
  std::vector<SPart> parts;
  // Maps figure units to canvas pixels around the feet anchor, scaled by size, with negative y up;
  // e.g. P(0, -68) at size 1 is (48, 32).
  auto P = [&](double x, double y) { return SPt{kAX + x * s, kAY + y * s}; };
  // Shadow on the ground.
  cv.FillEllipse(kAX, kAY - 1, 16 * s, 6 * s, uint8_t(dark.At(0.35)));
  if (f.body == "human") {
    // Subtracting bob raises every part together while walking.
    const double hip = -34 - bob, shoulder = -56 - bob, head = -68 - bob;
    for (int leg = -1; leg <= 1; leg += 2) {
      // Each leg swings opposite the other along the facing.
      const double sw = walk * leg * 7;
      const SPt hipP = P(side.x * leg * 4 + lean * fa.x, hip);
      // A forward-swung foot is lifted by a fifth of its swing.
      const SPt foot = P(side.x * leg * 5 + fa.x * sw, -2 + fa.y * sw * 0.5 - (sw > 0 ? sw * 0.2 : 0));
      // Depth follows side.y, so the leg on the screen-lower side is drawn over the other; seen
      // from the side one leg goes behind the body at 0.5 and one in front.
      parts.push_back(
          {side.y * leg + 0.1, [=, &trim](CCanvas& cv) { cv.ShadeBar(hipP, foot, 3.4 * s, trim); }});
    }
    const SPt body = P(lean * fa.x, (hip + shoulder) / 2);
    parts.push_back({0.5, [=, &c, &main](CCanvas& cv) {
                       cv.ShadeEllipse(body.x, body.y, 10 * s, 15 * s, main, 0.25);
                       // A dirt-coloured band near the bottom of the body.
                       cv.FillRect(int(body.x - 9 * s), int(body.y + 9 * s), int(18 * s), int(3 * s),
                                   uint8_t(c.Ramp("dirt").At(0.3)));
                     }});
    // The head leans 1.3 times as far as the body and sits 1.5 units towards the facing.
    const SPt headP = P(lean * fa.x * 1.3 + fa.x * 1.5, head);
    parts.push_back({0.6, [=, &skin, &extra, &dark](CCanvas& cv) {
                       cv.ShadeEllipse(headP.x, headP.y, 7 * s, 8 * s, skin, 0.35);
                       // Hair covers the back of the head.
                       const SPt hb = {headP.x - fa.x * 3 * s, headP.y - 3 * s - fa.y * 2 * s};
                       cv.ShadeEllipse(hb.x, hb.y, 7.5 * s, 6 * s, extra, 0.3);
                       // Eyes hide only when facing mostly away: Facing(0) has y about -0.58 and
                       // still shows them, Facing(1) with y -1 does not.
                       if (fa.y > -0.6) {
                         for (int e = -1; e <= 1; e += 2) {
                           // In profile (|x| above 0.9, directions 3 and 7) the eye spread shrinks
                           // to 0.3 so both eyes sit near the front.
                           const double ex = headP.x + fa.x * 4 * s +
                                             side.x * e * 2.5 * s * (std::fabs(fa.x) > 0.9 ? 0.3 : 1);
                           cv.Put(int(ex), int(headP.y + 1 * s), uint8_t(dark.At(0.1)));
                         }
                       }
                     }});
    for (int arm = -1; arm <= 1; arm += 2) {
      const SPt sh = P(side.x * arm * 10 + lean * fa.x, shoulder + 3);
      double ax = side.x * arm * 12 - fa.x * walk * arm * 5, ay = shoulder + 22 - fa.y * walk * arm * 3;
      // Magic raises both hands above the shoulders, higher in phase 1.
      if (pose == kMagic) ay = shoulder - 14 - phase * 3;
      // Arm 1 holds the weapon and makes the blow.
      const bool weaponArm = arm == 1;
      if (pose == kAttack && weaponArm) {
        // Example: phase 0 (swingA -0.8) puts the hand 0 units forward and 25.2 above shoulder +
        // 4; phase 2 (1.0) puts it 18 forward at shoulder + 4.
        ax = side.x * 10 + fa.x * (8 + 10 * swingA);
        ay = shoulder + 4 - 14 * (1 - swingA);
      }
      const SPt hand = P(ax, ay);
      // The weapon arm sits 0.2 in front of the plain arm depth.
      const double depth = side.y * arm + (weaponArm ? 0.2 : 0);
      parts.push_back({depth, [=, &main, &skin](CCanvas& cv) {
                         cv.ShadeBar(sh, hand, 2.8 * s, main);
                         cv.FillEllipse(hand.x, hand.y, 2.5 * s, 2.5 * s, uint8_t(skin.At(0.6)));
                       }});
      // The fist box is 12 pixels square around the hand, its left never below 1; a weapon below
      // replaces it.
      if (weaponArm && pose == kAttack && phase == 2 && blow) {  // a bare fist still lands
        blow->left = std::max(1, int(hand.x) - 6);
        blow->top = int(hand.y) - 6;
        blow->right = int(hand.x) + 6;
        blow->bottom = int(hand.y) + 6;
      }
      if (weaponArm && f.weapon != "none") {
        // Weapon angle is -0.4 at rest and in attack runs from -2.58 at phase 0 to 0.3 at phase 2.
        const double ang = pose == kAttack ? -1.3 + swingA * 1.6 : -0.4;
        const SPt dirv = {fa.x * std::cos(ang) * 0.9 + side.x * 0.2, std::sin(ang) + fa.y * 0.3};
        // Lengths in units before size: staff 30, whip 34, any other 24.
        const double len = f.weapon == "staff" ? 30 : f.weapon == "whip" ? 34 : 24;
        const SPt tip = {hand.x + dirv.x * len * s, hand.y + dirv.y * len * s};
        // Drawn just over its arm; a weapon name outside sword, axe, staff and whip draws nothing
        // here but still sets the blow box.
        parts.push_back({depth + 0.05, [=, &c](CCanvas& cv) {
                           if (f.weapon == "sword" || f.weapon == "axe") {
                             cv.Line(hand, tip, 2.4 * s, uint8_t(c.Ramp("steel").At(0.85)));
                             cv.Line(hand,
                                     {hand.x + (tip.x - hand.x) * 0.15, hand.y + (tip.y - hand.y) * 0.15},
                                     3 * s, uint8_t(c.Ramp("gold").At(0.5)));
                             if (f.weapon == "axe")
                               cv.FillEllipse(tip.x, tip.y, 5 * s, 4 * s, uint8_t(c.Ramp("steel").At(0.7)));
                           } else if (f.weapon == "staff") {
                             cv.Line(hand, tip, 2 * s, uint8_t(c.Ramp("dirt").At(0.6)));
                             cv.ShadeEllipse(tip.x, tip.y, 3.5 * s, 3.5 * s, c.Ramp("teal"), 0.5);
                           } else if (f.weapon == "whip") {
                             // The whip is 12 dots along the line, bent by one full sine wave of 4
                             // units.
                             for (int i = 0; i < 12; ++i) {
                               const double t = i / 11.0;
                               const SPt p = {hand.x + (tip.x - hand.x) * t,
                                              hand.y + (tip.y - hand.y) * t + std::sin(t * kPi * 2) * 4 * s};
                               cv.FillEllipse(p.x, p.y, 1.2, 1.2, uint8_t(c.Ramp("dirt").At(0.35)));
                             }
                           }
                         }});
        if (pose == kAttack && phase == 2 && blow) {
          // The weapon box spans hand to tip with a 4-pixel margin.
          blow->left = std::max(1, int(std::min(hand.x, tip.x)) - 4);
          blow->top = int(std::min(hand.y, tip.y)) - 4;
          blow->right = int(std::max(hand.x, tip.x)) + 4;
          blow->bottom = int(std::max(hand.y, tip.y)) + 4;
        }
      }
    }
  } else if (f.body == "mark") {
    // A pole 80 units high with a flag whose far edge waves 4 units with the phase.
    const SPt pole0 = P(0, 0), pole1 = P(0, -80);
    parts.push_back({0, [=, &extra](CCanvas& cv) { cv.ShadeBar(pole0, pole1, 2.5, extra); }});
    const double wave = std::sin(phase * kPi / 2) * 4;
    parts.push_back({1, [=, &main, &trim](CCanvas& cv) {
                       cv.FillPolygon({P(2, -78), P(34, -72 + wave), P(34, -50 + wave), P(2, -54)},
                                      uint8_t(main.At(0.6)));
                       cv.FillPolygon({P(10, -70), P(24, -66 + wave), P(24, -58 + wave), P(10, -60)},
                                      uint8_t(trim.At(0.8)));
                     }});
  } else {
    // Animals: a body, a head towards the facing, legs or fins.
    const bool beast = f.body == "beast", bird = f.body == "bird", fish = f.body == "fish";
    const bool serpent = f.body == "serpent", blob = f.body == "blob";
    // Birds hover 24 units up and bob 6 more with the phase, fish float 18 up, other bodies stand
    // on the ground.
    const double lift = bird ? -24 - 6 * std::sin(phase * kPi / 2) : fish ? -18 : 0;
    // The body lunges forward up to 8 units in attack and pulls back 5 when hurt.
    const double lunge = pose == kAttack ? swingA * 8 : pose == kHurt ? -5 : 0;
    // Bird, fish and any body name not listed here take the defaults: height 22 and size 14 by 11.
    const SPt body = P(fa.x * lunge, (beast ? -26 : serpent ? -12 : blob ? -18 : -22) + lift - bob);
    const double bw = beast     ? 20
                      : serpent ? 10
                      : blob    ? 18
                                : 14,
                 bh = beast     ? 12
                      : serpent ? 8
                      : blob    ? 16
                                : 11;
    if (beast)
      for (int i = 0; i < 4; ++i) {
        // Legs 0 and 1 are in front, 2 and 3 behind, odd legs on one side; legs 0 and 3 swing
        // together against 1 and 2.
        const double along = (i < 2 ? 1 : -1) * 11, across = (i % 2 ? 1 : -1) * 5;
        const double sw = walk * ((i == 0 || i == 3) ? 1 : -1) * 5;
        const SPt top = {body.x + (fa.x * along + side.x * across) * s,
                         body.y + (fa.y * along * 0.5) * s + 4 * s};
        // Feet stay near the ground line whatever the body's lift.
        const SPt foot = {top.x + fa.x * sw * s, kAY - 2 + (fa.y * along * 0.5 + side.y * across * 0.5) * s};
        parts.push_back({fa.y * along * 0.05 + side.y * across * 0.05,
                         [=, &trim](CCanvas& cv) { cv.ShadeBar(top, foot, 3 * s, trim); }});
      }
    if (serpent)
      for (int i = 1; i <= 4; ++i) {
        // Four trailing segments shrink from 10 by 7 to 7 by 4 units and wiggle sideways with i +
        // phase.
        const SPt seg = {body.x - fa.x * i * 9 * s + side.x * std::sin(i + phase) * 5 * s,
                         body.y - fa.y * i * 5 * s + 4};
        // Facing down, later segments get lower depth and go behind.
        parts.push_back({-fa.y * i * 0.1, [=, &main](CCanvas& cv) {
                           cv.ShadeEllipse(seg.x, seg.y, (11 - i) * s, (8 - i) * s, main, 0.25);
                         }});
      }
    parts.push_back(
        {0, [=, &main](CCanvas& cv) { cv.ShadeEllipse(body.x, body.y, bw * s, bh * s, main, 0.25); }});
    if (bird)
      for (int w = -1; w <= 1; w += 2) {
        // Wings flap 10 units with the phase.
        const double flap = std::sin(phase * kPi / 2) * 10;
        const SPt root = {body.x + side.x * w * 6 * s, body.y - 2 * s};
        const SPt tip = {body.x + side.x * w * 30 * s, body.y - (14 + flap) * s};
        parts.push_back({side.y * w * 0.5, [=, &trim](CCanvas& cv) {
                           cv.FillPolygon({root, tip, {tip.x - side.x * w * 10 * s, tip.y + 14 * s}},
                                          uint8_t(trim.At(0.6)));
                         }});
      }
    if (fish)
      parts.push_back({-0.2, [=, &trim](CCanvas& cv) {
                         const SPt t = {body.x - fa.x * 18 * s, body.y - fa.y * 8 * s};
                         cv.FillPolygon({t,
                                         {t.x - fa.x * 10 * s + side.x * 8 * s, t.y - 8 * s},
                                         {t.x - fa.x * 10 * s - side.x * 8 * s, t.y + 6 * s}},
                                        uint8_t(trim.At(0.5)));
                       }});
    // Blobs keep the head close to the body and draw no head circle (hr 0), only the eyes.
    const SPt headP = {body.x + fa.x * (bw + 2) * s * (blob ? 0.3 : 0.9),
                       body.y - (blob ? 4 : 8) * s + fa.y * 4 * s};
    // The head goes in front of the body when facing down and behind it when facing up.
    parts.push_back({fa.y * 0.6 + 0.01, [=, &c, &extra, &dark, &main](CCanvas& cv) {
                       const double hr = (blob ? 0 : beast ? 9 : 7) * s;
                       if (hr > 0) cv.ShadeEllipse(headP.x, headP.y, hr, hr * 0.85, main, 0.3);
                       if (fa.y > -0.6) {
                         for (int e = -1; e <= 1; e += 2) {
                           const double ex = headP.x + fa.x * hr * 0.5 + side.x * e * 3 * s;
                           cv.FillEllipse(ex, headP.y - 1 * s, 1.6 * s, 1.6 * s, uint8_t(extra.At(0.9)));
                           cv.Put(int(ex), int(headP.y - 1 * s), uint8_t(dark.At(0.05)));
                         }
                       }
                       // A red mouth in attack frames.
                       if (pose == kAttack)
                         cv.FillEllipse(headP.x + fa.x * hr, headP.y + 3 * s, 3 * s, 2 * s,
                                        uint8_t(c.Ramp("red").At(0.4)));
                     }});
    // Animals strike with the head: a box 20 units wide around it.
    if (pose == kAttack && phase == 2 && blow) {
      blow->left = std::max(1, int(headP.x - 10 * s));
      blow->top = int(headP.y - 10 * s);
      blow->right = int(headP.x + 10 * s);
      blow->bottom = int(headP.y + 10 * s);
    }
  }
  // stable_sort keeps the push order between equal depths.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const SPart& a, const SPart& b) { return a.depth < b.depth; });
  for (const SPart& p : parts) p.draw(cv);
  // Drawn after the parts, so the hurt dots and magic sparkles stay on top.
  if (pose == kHurt)
    for (int i = 0; i < 5; ++i)
      cv.FillEllipse(kAX + 10 - i * 4, kAY - 60 + (i % 2) * 6, 1.5, 1.5, uint8_t(c.Ramp("red").At(0.7)));
  if (pose == kMagic)
    for (int i = 0; i < 8; ++i) {
      // Eight gold points circle the body, turned by phase radians.
      const double a = i * kPi / 4 + phase;
      cv.FillEllipse(kAX + std::cos(a) * 22, kAY - 50 + std::sin(a) * 10, 2, 2,
                     uint8_t(c.Ramp("gold").At(0.9)));
    }
  // Outline runs last so it wraps every part.
  cv.Outline(uint8_t(dark.At(0.05)));
  return cv;
}

SFrameDesc FigureFrame(const CCanvas& cv, const SRect& blow) {
  SFrameDesc f = MakeFrame(cv.px.data(), cv.width, cv.height);
  // Rect 0 is the blow and rect 1 the drawn bounds grown by a pixel; rect 1 is left untouched on
  // an empty canvas.
  f.rects[0] = blow;
  int x0, y0, x1, y1;
  if (cv.Bounds(&x0, &y0, &x1, &y1)) f.rects[1] = {x0 - 1, y0 - 1, x1 + 1, y1 + 1};
  // Point 0 is the feet anchor, the same in every frame.
  f.points[0] = {kAX, kAY};
  f.points[1] = {kAX, kAY - 60};  // where effects on the figure centre
  return f;
}

SAnimation Anim(const std::string& name, uint8_t flag, std::vector<int> frames) {
  SAnimation a;
  // snprintf cuts a long name to the field and ends it with a zero.
  std::snprintf(a.name, sizeof a.name, "%s", name.c_str());
  a.flag = flag;
  for (int fr : frames) {
    SAnimStep st;
    st.frame = fr;
    a.steps.push_back(st);
  }
  return a;
}

// 12 frames per direction: stand, walk 1..4, attack 1..4, hurt, magic 1..2.
SAnimSetDesc BuildSet(const CContent& c, const SFigure& f) {
  SAnimSetDesc d;
  d.name = f.file;
  for (int dir = 0; dir < 8; ++dir) {
    // Each call appends one frame, so the call order fixes each pose's slot within a direction.
    auto add = [&](EPose pose, int phase) {
      SRect blow;
      CCanvas cv = DrawFigure(c, f, dir, pose, phase, &blow);
      d.frames.push_back(FigureFrame(cv, blow));
    };
    add(kStand, 0);
    for (int p = 0; p < 4; ++p) add(kWalk, p);
    for (int p = 0; p < 4; ++p) add(kAttack, p);
    add(kHurt, 0);
    add(kMagic, 0);
    add(kMagic, 1);
  }
  // Frame index is direction times 12 plus pose slot, e.g. fr(5, 10) is 70, the first magic frame
  // of direction 5.
  auto fr = [](int dir, int i) { return dir * 12 + i; };
  auto each = [&](const char* prefix, uint8_t flag, std::function<std::vector<int>(int)> steps) {
    for (int dir = 0; dir < 8; ++dir)
      d.anims.push_back(Anim(std::string(prefix) + std::to_string(dir), flag, steps(dir)));
  };
  each("WALK_", 3, [&](int r) { return std::vector<int>{fr(r, 1), fr(r, 2), fr(r, 3), fr(r, 4)}; });
  each("STOP_", 6, [&](int r) { return std::vector<int>{fr(r, 0)}; });
  each("P.B_", 3, [&](int r) { return std::vector<int>{fr(r, 5), fr(r, 6), fr(r, 7), fr(r, 8)}; });
  // Some animations exist only once, drawn from direction 5 or 1.
  d.anims.push_back(Anim("P.B_8_0", 3, {fr(5, 10), fr(5, 11)}));
  // Casting plays both magic frames and ends on the attack strike frame.
  each("C.B_", 3, [&](int r) { return std::vector<int>{fr(r, 10), fr(r, 11), fr(r, 7)}; });
  each("S.S_", 3, [&](int r) { return std::vector<int>{fr(r, 5), fr(r, 7), fr(r, 10)}; });
  d.anims.push_back(Anim("M.F_0", 4, {fr(5, 10), fr(5, 11)}));
  d.anims.push_back(Anim("M.F_1", 4, {fr(1, 10), fr(1, 11)}));
  d.anims.push_back(Anim("DAMAGED_0", 4, {fr(5, 9), fr(5, 0)}));
  each("ATTACK_", 3, [&](int r) { return std::vector<int>{fr(r, 5), fr(r, 6), fr(r, 7), fr(r, 8)}; });
  // The swing is heard as the arm comes through, just before the blow lands.
  if (f.swing != "-")
    for (SAnimation& a : d.anims)
      if (std::strncmp(a.name, "ATTACK_", 7) == 0)
        std::snprintf(a.steps[1].text, sizeof a.steps[1].text, "%s", f.swing.c_str());
  // Magic up, effect and down chain stand to magic 1, magic 1 to 2, and magic 2 back to stand.
  each("MAGICUP_", 4, [&](int r) { return std::vector<int>{fr(r, 0), fr(r, 10)}; });
  each("MAGICEFFECT_", 4, [&](int r) { return std::vector<int>{fr(r, 10), fr(r, 11)}; });
  each("MAGICDOWN_", 4, [&](int r) { return std::vector<int>{fr(r, 11), fr(r, 0)}; });
  each("USEITEM_", 4, [&](int r) { return std::vector<int>{fr(r, 10), fr(r, 0)}; });
  return d;
}

std::vector<uint8_t> TemplateRecord(const std::string& set, int number, int cls, int type,
                                    const std::string& name, const std::string& figure, const int attr[5],
                                    int level, int speed, int money) {
  // Zero-filled, so unset fields read as zero and the set name, at most 31 bytes, stays
  // zero-ended.
  std::vector<uint8_t> rec(kTemplateRecordSize, 0);
  std::memcpy(rec.data(), set.data(), std::min<size_t>(set.size(), 31));
  // The template fields start 36 bytes in, after the set name.
  uint8_t* r = rec.data() + 36;
  // Text is stored as CP949, cut with TextCutLength at 11 for the name and 15 for the figure name.
  const std::string n949 = Utf8ToCp949(name), f949 = Utf8ToCp949(figure);
  SetRecordText(r, recoff::kName, recoff::kNameSize, n949.substr(0, TextCutLength(n949.c_str(), 11)));
  SetTemplateNumber(r, number);
  SetRecordI32(r, recoff::kClass, cls);
  r[recoff::kFigureType] = uint8_t(type);
  SetRecordText(r, recoff::kFigureName, recoff::kFigureNameSize,
                f949.substr(0, TextCutLength(f949.c_str(), 15)));
  SetRecordI32(r, recoff::kStrength, attr[0]);
  SetRecordI32(r, recoff::kSinew, attr[1]);
  SetRecordI32(r, recoff::kDexterity, attr[2]);
  SetRecordI32(r, recoff::kWisdom, attr[3]);
  SetRecordI32(r, recoff::kBrave, attr[4]);
  SetRecordI32(r, recoff::kLevel, level);
  SetRecordI32(r, recoff::kSpeed, speed);
  SetRecordI32(r, recoff::kMoney, money);
  // Type 3 gets look 0 and HP, other types look 99 and HP 0; e.g. Sinew 5, Brave 3, level 1 gives
  // 8 + 26 / 10 = 10 in integer division.
  SetRecordI32(r, recoff::kLook, type == 3 ? 0 : 99);
  // A monster's HP grows with its Sinew, Brave and level; the weakest kinds fall to a new
  // warrior's third blow at most.
  SetRecordI32(r, recoff::kHp, type == 3 ? 8 + (attr[1] * 4 + attr[4] * 2) * std::max(1, level) / 10 : 0);
  SetRecordI32(r, recoff::kHonour, 100);
  SetRecordU16(r, recoff::kRating, 1000);
  return rec;
}

std::vector<SFigure> ReadFigures(const fs::path& dir) {
  std::vector<SFigure> figures;
  for (const SLine& l : ReadTable(dir / "figures.txt"))
    figures.push_back({l[0], l[1], l[3], l[4], l[5], l[6], l[7], l.Num(2)});
  return figures;
}

}  // namespace

CCanvas DrawIntroFigure(const CContent& c, const fs::path& dir, const std::string& file, int facing,
                        int phase) {
  // figures.txt is read again on each call; the first matching file wins and no blow box is taken.
  for (const SFigure& f : ReadFigures(dir))
    if (f.file == file) return DrawFigure(c, f, facing, kStand, phase, nullptr);
  throw CContentError("figures.txt has no figure " + file);
}

void BuildFigures(CContent& c, const fs::path& dir) {
  const std::vector<SFigure> figures = ReadFigures(dir);
  for (const SFigure& f : figures) {
    // Each figure's ramps are looked up before any record or picture is made, so any fault Ramp
    // raises for them comes first.
    c.Ramp(f.main);
    c.Ramp(f.trim);
    c.Ramp(f.extra);
  }
  std::map<std::string, std::vector<std::vector<uint8_t>>> records;
  for (const SLine& l : ReadTable(dir / "templates.txt")) {
    // Columns: set, number, class, type, name, figure, five attributes, level, speed, money.
    const int attr[5] = {l.Int(6), l.Int(7), l.Int(8), l.Int(9), l.Int(10)};
    records[l[0]].push_back(TemplateRecord(l[0], l.Int(1), l.Int(2), l.Int(3), l[4], l[5], attr, l.Int(11),
                                           l.Int(12), l.Int(13)));
  }
  static const char* kRoman[] = {"", " II", " III", " IV", " V", " VI", " VII", " VIII", " IX", " X"};
  for (const SLine& l : ReadTable(dir / "monsters.txt")) {
    const int first = l.Int(1), count = l.Int(2);
    // Example: first 301 with count 3 makes classes 301, 302 and 303.
    if (count < 1 || count > 10 || first % 100 != 1)
      l.Fail("a kind holds 1 to 10 classes from a hundred + 1");
    for (int i = 0; i < count; ++i) {
      int attr[5];
      // Class i scales by (2 + i) / 2 in integers, so attribute 6 gives 6, 9, 12; level and money
      // scale the same way, speed does not.
      for (int k = 0; k < 5; ++k) attr[k] = l.Int(4 + size_t(k)) * (2 + i) / 2;
      // Names get a Roman suffix from II on; the first class has none.
      const std::string name = l[3] + kRoman[i];
      // The class number serves as both template number and class, and the name also as the figure
      // name.
      records[l[0]].push_back(TemplateRecord(l[0], first + i, first + i, kFigureMonster, name, name, attr,
                                             l.Int(9) * (2 + i) / 2, l.Int(10), l.Int(11) * (2 + i) / 2));
    }
  }
  for (const SFigure& f : figures) {
    SObrDesc d;
    d.kind = CObrFile::kCharacter;
    d.version = 256;
    // operator[] gives an empty list for a figure with no records; records whose set names no
    // figure are never written.
    d.records = records[f.file];
    d.animSets.push_back(BuildSet(c, f));
    // One file per figure in the pack's data folder.
    c.Add("data\\" + f.file + ".obr", WriteObr(d));
  }
}

}  // namespace kv::content
