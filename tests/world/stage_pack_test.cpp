// The world loaded from the generated pack through the stage manager.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "client/gfx/Palette.h"
#include "client/shell/Game.h"
#include "client/world/BgLayer.h"
#include "client/world/ObjLayer.h"
#include "client/world/StageManager.h"
#include "client/world/WorldServices.h"
#include "common/Png.h"
#include "common/ResFile.h"

namespace kv {
namespace {

bool HavePack() {
  std::ifstream f(KV_PACK_PATH, std::ios::binary);
  return bool(f);
}

class StagePack : public ::testing::Test {
 protected:
  std::unique_ptr<CPaletteManager> palette;
  std::unique_ptr<CBackgroundLayer> bg;
  std::unique_ptr<CObjectLayer> world;
  std::unique_ptr<CStageManager> stages;
  std::vector<std::string> music;

  void SetUp() override {
    if (!HavePack()) GTEST_SKIP() << "no generated pack at " << KV_PACK_PATH;
    PackSetPath(KV_PACK_PATH);
    ResetWorldServices();
    WorldServices().send = [](const uint8_t*, size_t) {};
    WorldServices().playMusic = [this](const char* m) { music.push_back(m); };
    Game().closeRequested = false;
    palette = std::make_unique<CPaletteManager>(nullptr);
    ASSERT_EQ(palette->LoadPalette("data\\Korvan.PAL"), 0);
    ASSERT_EQ(palette->LoadTransTable("data\\TransTable.tbl"), 0);
    palette->BuildShadeTables();
    palette->BuildVariantTables();
    Game().palette = palette.get();
    bg = std::make_unique<CBackgroundLayer>();
    bg->SetTransTable(palette->GetTransTable());
    world = std::make_unique<CObjectLayer>(nullptr, bg.get());
    stages = std::make_unique<CStageManager>(bg.get(), world.get());
    ASSERT_EQ(stages->LoadCommonObjects(), 0);
    ASSERT_FALSE(Game().closeRequested);
  }

  void TearDown() override {
    stages.reset();
    world.reset();
    bg.reset();
    Game().palette = nullptr;
    ResetWorldServices();
  }
};

TEST_F(StagePack, CommonObjectsGiveTheTemplatesAndItems) {
  const CObjectCatalog& c = world->Catalog();
  for (int t : {0, 1, 2, 3, 4, 5, 6, 50, 51, 52, 54, 55, 60, 61}) {
    const STemplate* tp = c.FindTemplate(t);
    ASSERT_NE(tp, nullptr) << "template " << t;
    ASSERT_NE(tp->set, nullptr) << "template " << t;
    // Every bound animation is there.
    for (int i = 0; i < kBoundAnimations; ++i)
      EXPECT_GE(tp->set->GetResolved(i), 0) << "template " << t << " anim " << i;
  }
  for (int item : {1, 2, 3, 60, 73, 85, 86, 88, 90, 93, 95, 96, 97}) {
    const SItemEntry* e = c.ItemEntry(item);
    ASSERT_NE(e, nullptr) << "item " << item;
    EXPECT_NE(world->ItemPicture(item, false), nullptr) << "item " << item;
    EXPECT_NE(world->ItemPicture(item, true), nullptr) << "item " << item;
  }
  // The new player is template 0 until the login replaces it.
  EXPECT_EQ(world->PlayerBlock().rec.TemplateNo(), 0);
  EXPECT_NE(stages->ChargeSet(), nullptr);
}

TEST_F(StagePack, EveryStageLoadsItsMapAndObjects) {
  for (int s : {0, 1, 2, 4}) {
    ASSERT_EQ(stages->LoadStage(s), 0) << "stage " << s;
    EXPECT_FALSE(Game().closeRequested);
    EXPECT_GT(bg->MapWidth(), 0);
    EXPECT_GT(bg->MapHeight(), 0);
    EXPECT_EQ(bg->LoadedTileSets(), int(StageTileSets(s).size()));
    EXPECT_GT(world->MapObjectCount(), 0) << "stage " << s;
    EXPECT_EQ(world->MarkerCount(), s == 0 ? 5 : 0);
    ASSERT_FALSE(music.empty());
    EXPECT_EQ(music.back(), s == 4 ? "Summer1.mid" : "Ext.mid");
    // Every map object found its sprite set, and every named tile set is loaded.
    for (int i = 0; i < kMaxMapObjects; ++i) {
      CMapObj* o = world->MapObjectAt(i);
      if (o->Alive()) EXPECT_GT(o->StripCount(), 0);
    }
    int missing = 0;
    for (int y = 0; y < bg->MapHeight(); ++y)
      for (int x = 0; x < bg->MapWidth(); ++x)
        if (bg->HasTile(x, y) && !bg->TileSetAt(bg->TileSetIndex(x, y))) ++missing;
    EXPECT_EQ(missing, 0) << "stage " << s;
    // The edges of the occupancy grid are clear, blocked cells inside are blocked.
    EXPECT_NE(world->Occupant(0, 0), kCellBlockedMark);
    int blocked = 0;
    for (int y = 1; y < bg->MapHeight() - 1; ++y)
      for (int x = 1; x < bg->MapWidth() - 1; ++x)
        if (bg->IsBlocked(x, y)) {
          ++blocked;
          EXPECT_EQ(world->Occupant(x, y), kCellBlockedMark);
        }
    EXPECT_GT(blocked, 0);
  }
}

TEST_F(StagePack, StageZeroHasItsPlacesAndBoards) {
  ASSERT_EQ(stages->LoadStage(0), 0);
  for (SPlace p : {kStartPlace, kHospitalPlace, kKingdomReturnPlace}) {
    EXPECT_EQ(world->Occupant(p.x, p.y), 0) << p.x << "," << p.y;
    EXPECT_TRUE(bg->HasTile(p.x, p.y));
  }
  std::set<std::string> names;
  for (int i = 0; i < kMaxMapObjects; ++i) {
    CMapObj* o = world->MapObjectAt(i);
    if (o->Alive() && !o->Instance().empty()) names.insert(o->Instance());
  }
  for (const char* n : {"NoticeBoard", "BugBoard", "FreeBoard", "RankingBoard", "Event002"})
    EXPECT_EQ(names.count(n), 1u) << n;
}

}  // namespace
}  // namespace kv
