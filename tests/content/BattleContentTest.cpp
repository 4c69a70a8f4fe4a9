// The pack's battle content read back: the turn gauge plate and the walk marker in
// data\charge.tle, and monsters a new character can beat, by the battle rules themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "client/gfx/Palette.h"
#include "client/gfx/RleBlit.h"
#include "client/gfx/SpritesEx.h"
#include "client/world/ObjectCatalog.h"
#include "common/CalcData.h"
#include "common/Records.h"
#include "common/ResFile.h"

namespace kv {
namespace {

constexpr uint8_t kBarColour = 3;

class BattleContent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PackSetPath(KV_PACK_PATH);
    ASSERT_EQ(PackOpen(), 0) << "no generated pack at " << KV_PACK_PATH;
  }
};

TEST_F(BattleContent, GaugePlateLeavesTheBarVisible) {
  CTileSet set;
  ASSERT_EQ(set.LoadByName("data\\charge.tle"), 0);
  ASSERT_GE(set.GetFrameCount(), 2) << "frame 0 is the plate, the walk marker follows";
  const CSpriteFrame* plate = set.GetFrame(0);
  EXPECT_GE(plate->width, 124);
  EXPECT_GE(plate->height, 36);
  EXPECT_LE(plate->width, 160);
  EXPECT_LE(plate->height, 60);
  // Drawn over the bar's own colour: wherever the plate is transparent or uses that
  // colour, the test sees it.
  std::vector<uint8_t> px(800 * 600, kBarColour);
  const SClipRect clip = GetSpriteClip();
  SetSpriteClip(0, 0, 800, 600);
  plate->Draw(3, 385, px.data());
  SetSpriteClip(clip.left, clip.top, clip.right, clip.bottom);
  auto at = [&](int x, int y) { return px[size_t(y) * 800 + size_t(x)]; };

  CPaletteManager pm(nullptr);
  ASSERT_EQ(pm.LoadPalette("data\\Korvan.PAL"), 0);
  const uint8_t* pal = pm.BasePalette();
  auto light = [&](int i) { return pal[i * 3] + pal[i * 3 + 1] + pal[i * 3 + 2]; };
  // The full bar: 116 pixels from (10, 417), 3 rows.
  for (int y = 417; y < 420; ++y)
    for (int x = 10; x < 10 + 116; ++x) {
      ASSERT_NE(at(x, y), kBarColour) << "trough at (" << x << ", " << y << ")";
      EXPECT_LT(light(at(x, y)), light(kBarColour)) << "the trough is darker than the bar at " << x;
    }
  int opaque = 0;
  for (int y = 385; y < 385 + plate->height; ++y)
    for (int x = 3; x < 3 + plate->width; ++x) opaque += at(x, y) != kBarColour;
  EXPECT_EQ(opaque, plate->width * plate->height) << "the plate is solid and free of the bar's colour";

  // The walk marker keeps its eight small frames behind the plate.
  EXPECT_EQ(set.GetFrameCount(), 9);
  for (int i = 1; i < set.GetFrameCount(); ++i) {
    EXPECT_EQ(set.GetFrame(i)->width, 32) << i;
    EXPECT_EQ(set.GetFrame(i)->height, 32) << i;
  }
}

class MonsterStrength : public BattleContent {
 protected:
  static inline CObjectCatalog* s_catalog = nullptr;
  CObjectCatalog& catalog = *s_catalog;

  static void SetUpTestSuite() {
    BattleContent::SetUpTestSuite();
    s_catalog = new CObjectCatalog();
    for (const char* name : kCommonObjectFileNames)
      ASSERT_EQ(s_catalog->LoadFile((std::string("data\\") + name + ".obr").c_str(), false), 0) << name;
  }
  static void TearDownTestSuite() {
    delete s_catalog;
    s_catalog = nullptr;
  }

  // The mean of DAMAGE over every rand() value mod 10000 (every range is smaller).
  static double MeanDamage(const CCharRecord& a, const CCharRecord& t, const IItemSource& items) {
    double sum = 0;
    for (int rnd = 0; rnd < 10000; ++rnd) sum += Damage(kDamageMelee, a, t, 0, items, rnd);
    return sum / 10000;
  }

  std::vector<const STemplate*> Monsters(int maxLevel) {
    std::vector<const STemplate*> v;
    for (int i = 0; i < catalog.TemplateCount(); ++i) {
      const CCharRecord& r = catalog.TemplateAt(i).Record();
      if (r.Class() >= 101 && r.Class() <= 1610 && r.FigureType() == kFigureMonster && r.Level() <= maxLevel)
        v.push_back(&catalog.TemplateAt(i));
    }
    return v;
  }
};

// A new warrior (classes 0 and 1, nothing equipped) kills the weakest monsters (level 2
// and below) in two or three blows on average, and they need many times that to kill it.
TEST_F(MonsterStrength, WeakestMonstersFallInTwoOrThreeBlows) {
  const std::vector<const STemplate*> weak = Monsters(2);
  ASSERT_GE(weak.size(), 2u);
  for (int hero : {0, 1}) {
    const STemplate* t = catalog.FindTemplate(hero);
    ASSERT_NE(t, nullptr);
    const CCharRecord& me = t->Record();
    ASSERT_EQ(me.HP(), MaxHP(me));
    for (const STemplate* m : weak) {
      const CCharRecord& mon = m->Record();
      const double mine = MeanDamage(me, mon, catalog);
      const int blows = int(std::ceil(mon.HP() / mine));
      EXPECT_GE(blows, 2) << "template " << hero << " against class " << mon.Class() << ": HP " << mon.HP()
                          << ", mean blow " << mine;
      EXPECT_LE(blows, 3) << "template " << hero << " against class " << mon.Class() << ": HP " << mon.HP()
                          << ", mean blow " << mine;
      const double theirs = MeanDamage(mon, me, catalog);
      EXPECT_GE(me.HP() / theirs, 5.0 * blows) << "class " << mon.Class() << " against template " << hero;
    }
  }
}

// Stronger kinds stay stronger: each step of a kind has more HP than the one before.
TEST_F(MonsterStrength, HpGrowsWithEveryStepOfAKind) {
  for (const STemplate* m : Monsters(1000)) {
    const CCharRecord& r = m->Record();
    if (r.Class() % 100 == 1) continue;
    const STemplate* before = catalog.FindTemplate(m->number - 1);
    ASSERT_NE(before, nullptr) << m->number;
    EXPECT_GT(r.HP(), before->Record().HP()) << "class " << r.Class();
  }
}

}  // namespace
}  // namespace kv
