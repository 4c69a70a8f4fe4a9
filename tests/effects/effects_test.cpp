/*
 * Tests CEffectManager and its effects: damage numbers that count up, slide in and hold; two-line
 * text splitting for speech balloons; pools of a fixed size; balloons bound to world characters;
 * lightning bolts; afterimages; and animations played from generated effect-set files. Free tests
 * build a manager with no world. EffectsWorld attaches one to a WorldTest world and calls Install,
 * after which calls through WorldServices reach the manager. Tests that change Game().text or
 * Game().skipDrawing set them back before finishing.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "client/effects/EffectManager.h"
#include "client/gfx/ByteSource.h"
#include "client/gfx/Palette.h"
#include "client/gfx/SpriteWriter.h"
#include "client/gfx/SpritesEx.h"
#include "client/gfx/TextSystem.h"
#include "client/shell/Game.h"
#include "client/world/WorldServices.h"
#include "tests/world/WorldFixture.h"

namespace kv::test {
namespace {

struct DamageCase {
  int value;
  std::vector<std::string> shown;  // each value as it comes to rest
  int frames;                      // steps until the number is gone
};

class DamageTable : public ::testing::TestWithParam<DamageCase> {};

// The number is stepped until inactive, with a cap of 1000 steps, and each new Previous() value is
// recorded. For "+1" (two characters) the slide bound is 400 - 6 × 0 + 8 = 408, one 8-pixel slide
// past the rest x that a 6-pixel glyph pitch gives.
TEST_P(DamageTable, CountsUpSlidesInAndHolds) {
  const DamageCase& c = GetParam();
  CEffectManager mgr(nullptr);
  CDamageNumber* n = mgr.ShowDamage(400, 300, c.value);
  ASSERT_NE(n, nullptr);
  std::vector<std::string> shown;
  int frames = 0, restX = INT_MIN;
  while (n->Active() && frames < 1000) {
    mgr.StepAll(nullptr);
    ++frames;
    // Previous() being empty means no value has come to rest yet, and a repeat is not a new value.
    if (n->Previous()[0] && (shown.empty() || shown.back() != n->Previous())) {
      shown.push_back(n->Previous());
      // Every value of one length rests at the same place.
      if (restX != INT_MIN && std::strlen(n->Previous()) == shown.front().size())
        EXPECT_EQ(n->RestX(), restX);
      if (restX == INT_MIN) restX = n->RestX();
    }
    // The sliding text stops within one slide of its resting place.
    if (n->Running()) EXPECT_LT(n->SlideX(), 400 - 6 * (int(std::strlen(n->Current())) - 2) + 8);
  }
  // A value of 0 shows only "miss".
  if (c.value == 0) {
    EXPECT_EQ(shown, std::vector<std::string>{"miss"});
  } else {
    EXPECT_EQ(shown, c.shown);
  }
  EXPECT_EQ(frames, c.frames);
}

// For example, Seq("+", 10, 10, 10) gives "+10", "+20", …, "+100".
std::vector<std::string> Seq(const char* sign, long long from, long long step, int count) {
  std::vector<std::string> v;
  for (int i = 0; i < count; ++i) v.push_back(sign + std::to_string(from + step * i));
  return v;
}

// INT_MIN is included because its magnitude, 2147483648, is one past INT_MAX, yet it must still be
// counted and shown with the minus sign.
INSTANTIATE_TEST_SUITE_P(Values, DamageTable,
                         ::testing::Values(DamageCase{0, {}, 78}, DamageCase{7, Seq("+", 1, 1, 7), 72},
                                           DamageCase{-7, Seq("-", 1, 1, 7), 72},
                                           DamageCase{100, Seq("+", 10, 10, 10), 89},
                                           DamageCase{101, {"+101"}, 36},
                                           DamageCase{345, {"+145", "+245", "+345"}, 48},
                                           DamageCase{10000000, Seq("+", 1000000, 1000000, 10), 100},
                                           DamageCase{INT_MIN, {"-1147483648", "-2147483648"}, 46}));

// Fonts with every bit set make each glyph cell fully drawn. Shadow on and colour 7 are set to
// show that a damage number ignores both and leaves them unchanged.
TEST(DamageNumber, DrawnInColour60WithoutShadow) {
  CTextSystem text;
  // Glyphs with every bit set: every drawn cell shows.
  std::memset(&text.HangulFont(), 0xFF, sizeof text.HangulFont());
  std::memset(&text.LatinFont(), 0xFF, sizeof text.LatinFont());
  text.SetShadow(true);
  text.SetColour(7, 8);
  CTextSystem* saved = Game().text;
  Game().text = &text;
  CEffectManager mgr(nullptr);
  mgr.ShowDamage(400, 300, 7);
  std::vector<uint8_t> buf(800 * 600, 0);
  for (int i = 0; i < 5; ++i) mgr.StepAll(buf.data());
  // The buffer is cleared before the sixth step, so only what that one step draws is counted.
  std::fill(buf.begin(), buf.end(), 0);
  mgr.StepAll(buf.data());
  Game().text = saved;
  // "+1" comes to rest at x 400, y 210 (and is drawn once more where it slid, 4 pixels
  // on); nothing outside the text's own cells.
  int inside = 0, outside = 0;
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) {
      uint8_t v = buf[size_t(y) * 800 + size_t(x)];
      if (!v) continue;
      // The box 400..418 covers "+1" (glyphs 6 apart, 8 wide, so 14 pixels) plus the copy drawn 4
      // pixels on, giving 18. The rows cover 16 pixels from 210.
      bool in = x >= 400 && x < 418 && y >= 210 && y < 226;  // 8-pixel glyphs 6 apart
      (in ? inside : outside) += 1;
      EXPECT_EQ(v, 60);
    }
  EXPECT_GT(inside, 0);
  EXPECT_EQ(outside, 0);
  EXPECT_TRUE(text.Shadow());
  EXPECT_EQ(text.TextColour(), 7);
}

// The step is 1 up to 10 and becomes 10 at 11. The argument is a long long, so 2147483648 is
// accepted.
TEST(DamageSteps, PowersOfTen) {
  EXPECT_EQ(DamageSteps(0).count, 12);
  EXPECT_EQ(DamageSteps(10).step, 1);
  EXPECT_EQ(DamageSteps(11).step, 10);
  EXPECT_EQ(DamageSteps(10000000).step, 1000000);
  EXPECT_EQ(DamageSteps(10000000).offset, 36 + 8 * 6);
  EXPECT_EQ(DamageSteps(2147483648LL).step, 1000000000);
  EXPECT_EQ(DamageSteps(2147483648LL).first, 147483648);
}

struct SplitCase {
  std::string text;
  std::string line1, line2;
};

class BalloonSplit : public ::testing::TestWithParam<SplitCase> {};

// The first line takes up to 34 bytes. It may run to 35 so as not to split a two-byte character
// (A(33) + kHan). The second line takes up to 26, and anything beyond ends it with "...". A(60)
// fits exactly (34 + 26), while A(61) is cut.
TEST_P(BalloonSplit, TwoLines) {
  SBalloonLines l;
  SplitBalloonText(GetParam().text.c_str(), &l);
  EXPECT_EQ(std::string(l.line1), GetParam().line1);
  EXPECT_EQ(std::string(l.line2), GetParam().line2);
}

std::string A(int n, char c = 'a') {
  return std::string(size_t(n), c);
}
// A two-byte character whose first byte is at least 0x80. The lone "\xB0" cases check that a
// trailing single high byte is kept rather than dropped.
const std::string kHan = "\xC7\xD1";

INSTANTIATE_TEST_SUITE_P(Texts, BalloonSplit,
                         ::testing::Values(SplitCase{A(33), A(33), ""}, SplitCase{A(34), A(34), ""},
                                           SplitCase{A(33) + kHan + A(5), A(33) + kHan, A(5)},
                                           SplitCase{A(59) + kHan + A(5), A(34), A(25) + kHan + "..."},
                                           SplitCase{A(60), A(34), A(26)},
                                           SplitCase{A(61), A(34), A(26) + "..."},
                                           SplitCase{A(70), A(34), A(26) + "..."},
                                           SplitCase{A(300), A(34), A(26) + "..."},
                                           SplitCase{A(20) + "\xB0", A(20) + "\xB0", ""},
                                           SplitCase{A(59) + "\xB0", A(34), A(25) + "\xB0"}));

// ---- Pools and balloons on a world ----------------------------------------------------

class EffectsWorld : public WorldTest {
 protected:
  std::unique_ptr<CEffectManager> mgr;
  void SetUp() override {
    WorldTest::SetUp();
    mgr = std::make_unique<CEffectManager>(world.get());
    mgr->Install();
  }
  // The manager is destroyed before the world it points at.
  void TearDown() override {
    mgr.reset();
    WorldTest::TearDown();
  }
};

// Each pool holds 12 effects, so the 13th start returns nullptr. ClearAll frees the slots for
// reuse.
TEST_F(EffectsWorld, ThirteenthStartRefused) {
  for (int i = 0; i < 12; ++i) {
    EXPECT_NE(mgr->ShowDamage(0, 0, 5), nullptr);
    EXPECT_NE(mgr->StartLightning(0, 0, 100, 0, 0, 0), nullptr);
    EXPECT_NE(mgr->StartAfterimage(0, 0, 50, 0, nullptr), nullptr);
  }
  EXPECT_EQ(mgr->ShowDamage(0, 0, 5), nullptr);
  EXPECT_EQ(mgr->StartLightning(0, 0, 100, 0, 0, 0), nullptr);
  EXPECT_EQ(mgr->StartAfterimage(0, 0, 50, 0, nullptr), nullptr);
  mgr->ClearAll();
  EXPECT_EQ(mgr->Numbers().ActiveCount(), 0);
  EXPECT_NE(mgr->ShowDamage(0, 0, 5), nullptr);
}

// No effect sets are loaded here, so item glows and bursts refuse to start.
TEST_F(EffectsWorld, SetKindsWithoutTheirSetsDoNotStart) {
  EXPECT_EQ(mgr->StartItemGlow(0, 0, 4), nullptr);
  EXPECT_EQ(mgr->StartItemBurst(0, 0, 0), nullptr);
  EXPECT_EQ(mgr->StartItemGlow(0, 0, 5), nullptr);
}

// The service looks the character up by id; the unknown id 999 adds nothing.
TEST_F(EffectsWorld, DamageServiceFindsTheCharacter) {
  CCharacterObj* me = Enter(100, 100);
  WorldServices().showDamage(me->Id(), -3);
  WorldServices().showDamage(999, -3);
  EXPECT_EQ(mgr->Numbers().ActiveCount(), 1);
}

// A speaker has one balloon, and a new text replaces it in the same slot. Removing the speaker
// frees its balloon on the next frame. clearEffects frees every balloon and resets the character's
// balloon pointer.
TEST_F(EffectsWorld, BalloonReplacedAndGoneWithSpeaker) {
  CCharacterObj* me = Enter(100, 100);
  CCharacterObj* other = world->CreateCharacter(50, 101, 100, 0, 12, 0);
  ASSERT_NE(other, nullptr);
  CSpeechBalloon* b1 = mgr->ShowBalloon(me, "hello", 15);
  CSpeechBalloon* b2 = mgr->ShowBalloon(me, "again", 15);
  EXPECT_EQ(b1, b2);
  EXPECT_STREQ(b2->Lines().line1, "again");
  WorldServices().showBalloon(50, "other", 15);
  EXPECT_EQ(mgr->Balloons().ActiveCount(), 2);
  SPixel s = ScreenOf(100, 100);
  Frame();
  EXPECT_EQ(b1->TextX(), s.x - 15);
  other->Remove();
  Frame();
  EXPECT_EQ(mgr->Balloons().ActiveCount(), 1);
  WorldServices().clearEffects();
  EXPECT_EQ(me->balloon, nullptr);
  EXPECT_EQ(mgr->Balloons().ActiveCount(), 0);
}

TEST_F(EffectsWorld, LeavingABattleEndsEveryEffect) {
  CCharacterObj* me = Enter(100, 100);
  mgr->ShowBalloon(me, "hello", 15);
  WorldServices().showDamage(me->Id(), 0);
  mgr->StartLightning(0, 0, 100, 100, 0, 0);
  mgr->StartAfterimage(0, 0, 10, 0, nullptr);
  world->LeaveBattle();
  EXPECT_EQ(mgr->Balloons().ActiveCount(), 0);
  EXPECT_EQ(mgr->Numbers().ActiveCount(), 0);
  EXPECT_EQ(mgr->Bolts().ActiveCount(), 0);
  EXPECT_EQ(mgr->Afterimages().ActiveCount(), 0);
}

TEST_F(EffectsWorld, NumbersFollowTheView) {
  CCharacterObj* me = Enter(100, 100);
  CDamageNumber* n = mgr->ShowDamage(me->Pos().x, me->Pos().y, -5);
  SPixel s = ScreenOf(100, 100);
  for (int i = 0; i < 6; ++i) mgr->StepAll(frame.data());
  EXPECT_STREQ(n->Previous(), "-1");
  EXPECT_EQ(n->RestX(), s.x);
}

// After a slot is freed and reused by b, the stale pointer held for a is recognised by speaker id,
// so a gets a new balloon instead of taking over b's.
TEST_F(EffectsWorld, BalloonReferenceCheckedById) {
  Enter(100, 100);
  CCharacterObj* a = world->CreateCharacter(50, 101, 100, 0, 12, 0);
  CCharacterObj* b = world->CreateCharacter(51, 102, 100, 0, 12, 0);
  CSpeechBalloon* first = mgr->ShowBalloon(a, "a", 15);
  first->Deactivate();
  // b takes the freed slot; a's old reference now points at b's balloon.
  EXPECT_EQ(mgr->ShowBalloon(b, "b", 15), first);
  CSpeechBalloon* again = mgr->ShowBalloon(a, "a2", 15);
  EXPECT_NE(again, first);
  EXPECT_STREQ(first->Lines().line1, "b");
  EXPECT_EQ(first->Speaker(), 51);
}

// The lower character (greater y) keeps the greater sort key after a frame.
TEST_F(EffectsWorld, BalloonsDrawnLowestFirst) {
  Enter(100, 100);
  CCharacterObj* high = world->CreateCharacter(50, 99, 99, 0, 12, 0);
  CCharacterObj* low = world->CreateCharacter(51, 101, 101, 0, 12, 0);
  CSpeechBalloon* bh = mgr->ShowBalloon(high, "h", 15);
  CSpeechBalloon* bl = mgr->ShowBalloon(low, "l", 15);
  ASSERT_GT(bl->SortKey(), bh->SortKey());
  Frame();
  EXPECT_GT(bl->SortKey(), bh->SortKey());
}

// The loop ends on the step that finds the balloon inactive, so 401 counts 400 steps shown plus
// that one.
TEST_F(EffectsWorld, BalloonLastsFourHundredSteps) {
  CCharacterObj* me = Enter(100, 100);
  CSpeechBalloon* b = mgr->ShowBalloon(me, A(40).c_str(), 15);
  int n = 0;
  while (b->Active() && n < 1000) {
    mgr->StepAll(frame.data());
    ++n;
  }
  EXPECT_EQ(n, 401);
  SPixel s = ScreenOf(100, 100);
  EXPECT_EQ(b->TextX(), s.x - 102);
}

// CreateCharacter can fail (positions repeat on a 20 × 20 grid), so only successful balloons are
// counted, and no more than 1024 may be active.
TEST_F(EffectsWorld, AtMost1024Balloons) {
  Enter(100, 100);
  int made = 0;
  for (int i = 0; i < 1200; ++i) {
    CCharacterObj* c = world->CreateCharacter(uint16_t(2000 + i), 90 + i % 20, 90 + i / 20 % 20, 0, 12, 0);
    if (!c) continue;
    made += mgr->ShowBalloon(c, "hi", 15) != nullptr;
  }
  EXPECT_LE(made, 1024);
  EXPECT_EQ(mgr->Balloons().ActiveCount(), made);
}

// ---- Lightning and afterimages ---------------------------------------------------------

TEST(Lightning, SegmentLimit) {
  CEffectManager mgr(nullptr);
  EXPECT_EQ(CLightning::SegmentsFor(0, 0, 448, 0), 15);
  EXPECT_EQ(CLightning::SegmentsFor(0, 0, 480, 0), 16);
  EXPECT_EQ(mgr.StartLightning(0, 0, 480, 0, 0, 0), nullptr);
  CLightning* b = mgr.StartLightning(0, 0, 448, 0, 0, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Segments(), 15);
}

// A short bolt shows for 20 steps and a 15-segment bolt for 27. One more step is counted, the one
// that finds it inactive. Rows from 448 down are never drawn on.
TEST(Lightning, LastsUntilTheLastSegmentAges) {
  for (auto [x2, visible] : {std::pair{10, 20}, std::pair{448, 27}}) {
    CEffectManager mgr(nullptr);
    CLightning* b = mgr.StartLightning(0, 100, x2, 100, 1, 1);
    std::vector<uint8_t> buf(800 * 600, 0);
    int steps = 0, seen = 0;
    while (b->Active() && steps < 100) {
      mgr.StepAll(buf.data());
      ++steps;
      seen += b->VisibleLastStep();
    }
    EXPECT_EQ(seen, visible) << x2;
    EXPECT_EQ(steps, visible + 1) << x2;
    // Nothing below the map area.
    for (size_t i = 448 * 800; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0) << i;
  }
}

// With skipDrawing the step writes nothing. The next normal step draws more than 200 pixels of
// colour 15.
TEST(Lightning, SkipDrawingDrawsNothing) {
  CEffectManager mgr(nullptr);
  mgr.StartLightning(10, 100, 300, 100, 0, 0);
  std::vector<uint8_t> buf(800 * 600, 0);
  Game().skipDrawing = true;
  mgr.StepAll(buf.data());
  Game().skipDrawing = false;
  for (uint8_t v : buf) ASSERT_EQ(v, 0);
  mgr.StepAll(buf.data());
  int lit = 0;
  for (uint8_t v : buf) lit += v == 15;
  EXPECT_GT(lit, 200);
}

// Point i of 8 lies F[i]/36 of the way along, so a dx of 360 gives 10 × F[i] and a dy of 36 gives
// F[i]. A start equal to the end puts every point on it.
TEST(Afterimage, PointsAndLength) {
  CEffectManager mgr(nullptr);
  CAfterimage* a = mgr.StartAfterimage(0, 0, 360, 36, nullptr);
  const int F[8] = {0, 8, 15, 21, 26, 30, 33, 35};
  for (int i = 0; i < 8; ++i) {
    int x, y;
    a->ImagePoint(i, &x, &y);
    EXPECT_EQ(x, 10 * F[i]);
    EXPECT_EQ(y, F[i]);
  }
  int steps = 0;
  while (a->Active() && steps < 200) {
    mgr.StepAll(nullptr);
    ++steps;
  }
  EXPECT_EQ(steps, 45 + 1);
  CAfterimage* z = mgr.StartAfterimage(5, 7, 5, 7, nullptr);
  int x, y;
  z->ImagePoint(7, &x, &y);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 7);
}

// ---- Effect-set animations --------------------------------------------------------------

// A set of `pairs` 4 x 4 frames: sprite frames in colour 100, translucent ones in 101.
std::vector<uint8_t> SetFile(int pairs) {
  SEffectSetDesc d;
  d.name = "test";
  std::vector<uint8_t> px(16, 100), lv(16, 4), ix(16, 101);
  for (int i = 0; i < pairs; ++i) {
    d.frames.push_back(MakeFrame(px.data(), 4, 4));
    SFrameDesc t;
    t.width = 4;
    t.height = 4;
    t.picture = EncodeRle2(lv.data(), ix.data(), 4, 4, 4);
    d.transFrames.push_back(t);
  }
  return WriteTlr(d);
}

class SetAnimations : public ::testing::Test {
 protected:
  CEffectManager mgr{nullptr};
  std::vector<uint8_t> buf = std::vector<uint8_t>(800 * 600, 0);
  // A set file that fails to load stops the test at once, since LoadSet must return 0.
  void Load(int set, int pairs) {
    std::vector<uint8_t> file = SetFile(pairs);
    CMemorySource src(file);
    ASSERT_EQ(mgr.LoadSet(set, src), 0);
  }
  // Steps are capped at 1000 so an effect that never ends fails instead of hanging.
  int Steps(CEffect* e) {
    int n = 0;
    while (e->Active() && n < 1000) {
      mgr.StepAll(buf.data());
      ++n;
    }
    return n;
  }
};

// The first step draws frame 0 at the kind's offset from (300, 300), and the row above stays
// empty. Three pairs at three updates each make 9 updates including the first.
TEST_F(SetAnimations, PairEveryThreeFramesAtTheKindsOffset) {
  struct Case {
    int set;
    int dx, dy;
  };
  for (Case c : {Case{CEffectManager::kSetGlow0, 0, -5}, Case{CEffectManager::kSetBurst2, -7, -107},
                 Case{CEffectManager::kSetFireStorm, 0, -160}}) {
    Load(c.set, 3);
    std::fill(buf.begin(), buf.end(), 0);
    CEffect* e = c.set == CEffectManager::kSetGlow0 ? static_cast<CEffect*>(mgr.StartItemGlow(300, 300, 0))
                 : c.set == CEffectManager::kSetBurst2
                     ? static_cast<CEffect*>(mgr.StartItemBurst(300, 300, 2))
                     : static_cast<CEffect*>(mgr.StartFireStormBurst(300, 300));
    ASSERT_NE(e, nullptr);
    mgr.StepAll(buf.data());
    EXPECT_EQ(buf[size_t(300 + c.dy) * 800 + size_t(300 + c.dx)], 100) << c.set;
    EXPECT_EQ(buf[size_t(300 + c.dy - 1) * 800 + size_t(300 + c.dx)], 0) << c.set;
    EXPECT_EQ(1 + Steps(e), 9) << c.set;
  }
}

// Two pairs still take 6 steps with drawing skipped, and nothing reaches the buffer.
TEST_F(SetAnimations, SkipDrawingStillAdvances) {
  Load(CEffectManager::kSetBurst0, 2);
  CUsedItem* e = mgr.StartItemBurst(300, 300, 0);
  Game().skipDrawing = true;
  int n = Steps(e);
  Game().skipDrawing = false;
  EXPECT_EQ(n, 6);
  for (uint8_t v : buf) ASSERT_EQ(v, 0);
}

// Only style 4 starts glow waves. A 1-pair glow ends early enough to start just 2 waves, while 6
// pairs start 4.
TEST_F(SetAnimations, StyleFourGlowStartsWaves) {
  // Waves after updates 1, 5 and 15 as far as the glow lasts, and on its last one.
  for (auto [pairs, waves] : {std::pair{1, 2}, std::pair{3, 3}, std::pair{6, 4}}) {
    mgr.ClearAll();
    Load(CEffectManager::kSetGlow4, pairs);
    Load(CEffectManager::kSetGlowWave, 20);
    CUseItem* g = mgr.StartItemGlow(300, 300, 4);
    Steps(g);
    EXPECT_EQ(mgr.GlowWaves().ActiveCount(), waves) << pairs;
  }
  // Other styles start none.
  mgr.ClearAll();
  Load(CEffectManager::kSetGlow1, 6);
  Steps(mgr.StartItemGlow(300, 300, 1));
  EXPECT_EQ(mgr.GlowWaves().ActiveCount(), 0);
}

// Every lit cell stays within 64 pixels across and 32 down or up of its base point. No cell may be
// newly lit (counter 1) after step 131.
TEST_F(SetAnimations, EarthquakeFireLightsCellsUntilFrame130) {
  Load(CEffectManager::kSetQuake, 4);
  CEarthquakeFire* f = mgr.StartEarthquakeFire();
  ASSERT_NE(f, nullptr);
  int steps = 0, litAfter130 = 0;
  while (f->Active() && steps < 1000) {
    mgr.StepAll(buf.data());
    ++steps;
    for (int i = 0; i < CEarthquakeFire::kCells; ++i) {
      const auto& c = f->Cell(i);
      if (!c.lit) continue;
      int bx, by;
      CEarthquakeFire::Base(i, &bx, &by);
      ASSERT_GE(c.x, bx - 64);
      ASSERT_LT(c.x, bx + 64);
      ASSERT_GE(c.y, by - 32);
      ASSERT_LT(c.y, by + 32);
      if (steps > 131 && c.counter == 1) ++litAfter130;
    }
  }
  // Cells last 2 x 4 frames, the last ones light at frame 125 (unless a round lit none).
  EXPECT_LE(steps, 125 + 8 + 1);
  EXPECT_GT(steps, 8);
  EXPECT_EQ(litAfter130, 0);
  // Base gives fixed points: cell 0 has x 100, and cell 15 has (750, 200).
  CEarthquakeFire::Base(0, &steps, &litAfter130);
  EXPECT_EQ(steps, 100);
  CEarthquakeFire::Base(15, &steps, &litAfter130);
  EXPECT_EQ(steps, 750);
  EXPECT_EQ(litAfter130, 200);
}

}  // namespace
}  // namespace kv::test
