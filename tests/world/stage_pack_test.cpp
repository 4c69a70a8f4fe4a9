// The world loaded from the generated pack through the stage manager.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// True when the file at KV_PACK_PATH opens; SetUp skips the whole fixture otherwise.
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

  // The order matters: the pack path comes before any load, and the palette with its tables comes
  // before the background takes the translucency table. The object layer is built on the
  // background, and the stage manager on both. Sends are dropped and music names are recorded for
  // the stage checks.
  void SetUp() override {
    if (!HavePack()) GTEST_SKIP() << "no generated pack at " << KV_PACK_PATH;
    PackSetPath(KV_PACK_PATH);
    ResetWorldServices();
    WorldServices().send = [](const uint8_t*, size_t) {};
    WorldServices().playMusic = [this](const char* m) { music.push_back(m); };
    // Cleared first, so the check after LoadCommonObjects sees only what that load set.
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

  // Released in reverse order of construction, since the stage manager holds both layers. The
  // global palette pointer is cleared before the palette member is destroyed after TearDown.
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
    // Each stage loads exactly as many tile sets as StageTileSets names for it.
    EXPECT_EQ(bg->LoadedTileSets(), int(StageTileSets(s).size()));
    EXPECT_GT(world->MapObjectCount(), 0) << "stage " << s;
    // Only stage 0 has markers, five of them.
    EXPECT_EQ(world->MarkerCount(), s == 0 ? 5 : 0);
    ASSERT_FALSE(music.empty());
    // The last music name played is the stage's own: stage 4 plays Summer1.mid, the others
    // Ext.mid.
    EXPECT_EQ(music.back(), s == 4 ? "Summer1.mid" : "Ext.mid");
    // Every map object found its sprite set, and every named tile set is loaded.
    for (int i = 0; i < kMaxMapObjects; ++i) {
      CMapObj* o = world->MapObjectAt(i);
      if (o->Alive()) EXPECT_GT(o->StripCount(), 0);
    }
    // Counts cells that have a tile whose tile set index points to no loaded set.
    int missing = 0;
    for (int y = 0; y < bg->MapHeight(); ++y)
      for (int x = 0; x < bg->MapWidth(); ++x)
        if (bg->HasTile(x, y) && !bg->TileSetAt(bg->TileSetIndex(x, y))) ++missing;
    EXPECT_EQ(missing, 0) << "stage " << s;
    // The edges of the occupancy grid are clear, blocked cells inside are blocked.
    EXPECT_NE(world->Occupant(0, 0), kCellBlockedMark);
    int blocked = 0;
    // Only the inner cells are scanned, since the edge was checked apart. The count must be above
    // zero so that the per-cell check really ran.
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
  // Each fixed place on stage 0 must be unoccupied and on a drawn tile.
  for (SPlace p : {kStartPlace, kHospitalPlace, kKingdomReturnPlace}) {
    EXPECT_EQ(world->Occupant(p.x, p.y), 0) << p.x << "," << p.y;
    EXPECT_TRUE(bg->HasTile(p.x, p.y));
  }
  // Being a set, names holds each instance name once, so a count of 1 means the board is present.
  std::set<std::string> names;
  for (int i = 0; i < kMaxMapObjects; ++i) {
    CMapObj* o = world->MapObjectAt(i);
    if (o->Alive() && !o->Instance().empty()) names.insert(o->Instance());
  }
  for (const char* n : {"NoticeBoard", "BugBoard", "FreeBoard", "RankingBoard", "Event002"})
    EXPECT_EQ(names.count(n), 1u) << n;
}

bool UpdateExpected() {
  // Update mode is on only for the exact value "1" or the --update-expected argument.
  if (const char* e = std::getenv("KV_UPDATE_EXPECTED"); e && std::string(e) == "1") return true;
  for (const std::string& a : ::testing::internal::GetArgvs())
    if (a == "--update-expected") return true;
  return false;
}

// Stage 0 drawn around a place with the player standing on it; compared with
// tests/world/golden/NAME.png (KV_UPDATE_EXPECTED=1 or --update-expected rewrites it).
class StageGolden : public StagePack {
 protected:
  void Check(SPlace place, const std::string& name) {
    namespace fs = std::filesystem;
    // OnStageEntered creates the player at the place given by SetStageEntry and the message; the
    // test's own id is set to 1 first.
    ASSERT_EQ(stages->LoadStage(0), 0);
    world->SetMyId(1);
    world->SetStageEntry(0, place.x, place.y);
    proto::sc::StageEntered m;
    m.x = uint16_t(place.x);
    m.y = uint16_t(place.y);
    world->OnStageEntered(m);
    ASSERT_NE(world->Player(), nullptr);
    // An 8-bit indexed 800x600 frame, later written out with the base palette's 256 RGB entries.
    std::vector<uint8_t> frame(800 * 600, 0);
    // Two frames: the first centres the view, the second draws around the player.
    for (int i = 0; i < 2; ++i) {
      // Whatever the screen held before (here the login screen's colour) is drawn over.
      std::fill(frame.begin(), frame.end(), 63);
      bg->DrawBackground(frame.data());
      world->UpdateAndDraw(frame.data());
    }
    uint8_t rgb[256 * 3];
    std::memcpy(rgb, palette->BasePalette(), sizeof rgb);
    fs::path out = fs::path(::testing::TempDir()) / (name + ".png");
    ASSERT_TRUE(PngWriteIndexed(out.string(), frame.data(), 800, 600, 800, rgb));
    fs::path golden = fs::path(KV_SOURCE_DIR) / "tests/world/golden" / (name + ".png");
    // In update mode the output replaces the golden file and no comparison is made.
    if (UpdateExpected()) {
      fs::create_directories(golden.parent_path());
      fs::copy_file(out, golden, fs::copy_options::overwrite_existing);
      return;
    }
    ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; KV_UPDATE_EXPECTED=1 writes it";
    std::vector<uint8_t> want, got;
    int ww = 0, wh = 0, gw = 0, gh = 0;
    ASSERT_TRUE(PngReadRgba(golden.string(), &want, &ww, &wh));
    ASSERT_TRUE(PngReadRgba(out.string(), &got, &gw, &gh));
    // Equal sizes keep want and got the same length for the per-pixel loop.
    ASSERT_EQ(gw, ww);
    ASSERT_EQ(gh, wh);
    size_t diff = 0;
    // Compares 4 RGBA bytes at a time, so diff counts pixels, not bytes.
    for (size_t i = 0; i < want.size(); i += 4) diff += std::memcmp(&want[i], &got[i], 4) != 0;
    // Only a failing frame is copied to the build's test-logs directory for inspection.
    if (diff) {
      fs::path keep = fs::path(KV_BUILD_DIR) / "test-logs" / "world";
      fs::create_directories(keep);
      fs::copy_file(out, keep / (name + ".actual.png"), fs::copy_options::overwrite_existing);
    }
    EXPECT_EQ(diff, 0u) << name << ": " << diff << " pixels differ; the frame is kept in test-logs/world";
  }
};

TEST_F(StageGolden, AroundTheStartPosition) {
  Check(kStartPlace, "stage0_start");
}

// In front of the first building of several columns: its strips sort with the cells.
TEST_F(StageGolden, InFrontOfABuilding) {
  ASSERT_EQ(stages->LoadStage(0), 0);
  // An x of -1 means no place has been found yet; the loops stop as soon as x is set.
  SPlace place{0, -1, -1};
  // Takes the first live object with at least three strips and tries cells diagonally in front of
  // it, d = 3..7. For an object at (50, 40) that is (53, 43) first, then (54, 44), and so on, up
  // to the first one with no occupant.
  for (int i = 0; i < kMaxMapObjects && place.x < 0; ++i) {
    CMapObj* o = world->MapObjectAt(i);
    if (!o->Alive() || o->StripCount() < 3) continue;
    for (int d = 3; d < 8 && place.x < 0; ++d)
      if (world->Occupant(o->X() + d, o->Y() + d) == 0) place = {0, o->X() + d, o->Y() + d};
  }
  ASSERT_GE(place.x, 0) << "no building with a free cell in front";
  Check(place, "stage0_building");
}

}  // namespace
}  // namespace kv
