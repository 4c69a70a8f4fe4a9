// A battle as the player sees it, drawn from the generated pack: the lit square around
// the player, the monster with its name, the reach outlined during the turn and the
// gauge plate at the bottom left; compared with tests/world/golden/battle_frame.png
// (KV_UPDATE_EXPECTED=1 or --update-expected rewrites it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "client/gfx/Palette.h"
#include "client/shell/Game.h"
#include "client/world/BgLayer.h"
#include "client/world/Group.h"
#include "client/world/ObjLayer.h"
#include "client/world/StageManager.h"
#include "client/world/WorldServices.h"
#include "common/Png.h"
#include "common/ResFile.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Returns true when KV_UPDATE_EXPECTED is exactly "1" or any command-line argument is exactly
// --update-expected; either one is enough, and any other value of the variable leaves the
// comparison on.
bool UpdateExpected() {
  if (const char* e = std::getenv("KV_UPDATE_EXPECTED"); e && std::string(e) == "1") return true;
  for (const std::string& a : ::testing::internal::GetArgvs())
    if (a == "--update-expected") return true;
  return false;
}

// Loads stage 0 from the pack, puts the player at kStartPlace, opens battle 12 with one
// participant two cells east, runs until the player's turn begins and then draws two frames. It
// checks two pixels directly and compares the whole frame with the golden PNG.
TEST(BattleFrame, TheLitSquareTheReachAndTheGauge) {
  // A missing pack skips the test instead of failing it.
  if (!std::ifstream(KV_PACK_PATH, std::ios::binary)) GTEST_SKIP() << "no generated pack at " << KV_PACK_PATH;
  PackSetPath(KV_PACK_PATH);
  ResetWorldServices();
  WorldServices().send = [](const uint8_t*, size_t) {};
  Game().closeRequested = false;
  // Palette and translucency table are loaded before the shade and variant tables are built, and
  // before the background layer takes the translucency table from this manager.
  auto palette = std::make_unique<CPaletteManager>(nullptr);
  ASSERT_EQ(palette->LoadPalette("data\\Korvan.PAL"), 0);
  ASSERT_EQ(palette->LoadTransTable("data\\TransTable.tbl"), 0);
  palette->BuildShadeTables();
  palette->BuildVariantTables();
  Game().palette = palette.get();
  auto bg = std::make_unique<CBackgroundLayer>();
  bg->SetTransTable(palette->GetTransTable());
  auto world = std::make_unique<CObjectLayer>(nullptr, bg.get());
  auto stages = std::make_unique<CStageManager>(bg.get(), world.get());
  ASSERT_EQ(stages->LoadCommonObjects(), 0);
  ASSERT_EQ(stages->LoadStage(0), 0);
  const uint16_t me = 1;
  world->SetMyId(me);
  Group().Reset(me);
  world->PlayerBlock().rec = world->Catalog().FindTemplate(0)->Record();
  // The battle centre is the player's own entry cell, so the lit square is centred on the player.
  const int cx = kStartPlace.x, cy = kStartPlace.y;
  world->SetStageEntry(0, cx, cy);
  proto::sc::StageEntered in;
  in.x = uint16_t(cx);
  in.y = uint16_t(cy);
  world->OnStageEntered(in);
  ASSERT_NE(world->Player(), nullptr);

  proto::sc::BattleEntry b;
  b.battle = 12;
  b.centreX = uint16_t(cx);
  b.centreY = uint16_t(cy);
  proto::CParticipantEntry monster;
  monster.id = 1200;
  monster.x = uint16_t(cx + 2);
  monster.y = uint16_t(cy);
  monster.kind = 101;
  b.participants = {monster};
  world->OnBattleEntry(b);
  ASSERT_TRUE(world->InBattle());
  std::vector<uint8_t> frame(800 * 600, 0);
  // Until the turn begins, then a few frames into it.
  CCharacterObj* player = world->Player();
  ASSERT_NE(player, nullptr);
  // A null buffer is passed while waiting for the turn, so only the two frames drawn below land in
  // `frame`; 600 frames is the limit before the assertion fails.
  for (int i = 0; i < 600 && !player->turnActive; ++i) world->UpdateAndDraw(nullptr);
  ASSERT_TRUE(player->turnActive);
  for (int i = 0; i < 2; ++i) {
    // Each frame is first filled with 63, so any pixel that neither layer writes reads 63 rather
    // than a value left from the previous frame.
    std::fill(frame.begin(), frame.end(), 63);
    bg->DrawBackground(frame.data());
    world->UpdateAndDraw(frame.data());
  }
  // Outside the lit square the world is dark.
  EXPECT_EQ(frame[5 * 800 + 5], 0);
  // The bar: most of a full gauge.
  int g = player->Record().Get32(recoff::kTurnGauge);
  // Last pixel of the gauge bar on row 417: for a full gauge g = 1800 it is x = 10 + 1800 * 116 /
  // 1800 - 1 = 125.
  EXPECT_EQ(frame[417 * 800 + 10 + g * 116 / 1800 - 1], 3);

  // Copies the palette's 256 RGB triples to write the indexed frame as a PNG.
  uint8_t rgb[256 * 3];
  std::memcpy(rgb, palette->BasePalette(), sizeof rgb);
  fs::path out = fs::path(::testing::TempDir()) / "battle_frame.png";
  ASSERT_TRUE(PngWriteIndexed(out.string(), frame.data(), 800, 600, 800, rgb));
  fs::path golden = fs::path(KV_SOURCE_DIR) / "tests/world/golden/battle_frame.png";
  // Everything is released and Game().palette cleared before the assertions below, which may
  // return early, so the globals never keep a pointer to a destroyed palette.
  world.reset();
  stages.reset();
  bg.reset();
  Game().palette = nullptr;
  ResetWorldServices();
  // In update mode the fresh frame replaces the golden and no comparison is made.
  if (UpdateExpected()) {
    fs::copy_file(out, golden, fs::copy_options::overwrite_existing);
    return;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; KV_UPDATE_EXPECTED=1 writes it";
  std::vector<uint8_t> want, got;
  int ww = 0, wh = 0, gw = 0, gh = 0;
  ASSERT_TRUE(PngReadRgba(golden.string(), &want, &ww, &wh));
  ASSERT_TRUE(PngReadRgba(out.string(), &got, &gw, &gh));
  ASSERT_EQ(gw, ww);
  ASSERT_EQ(gh, wh);
  size_t diff = 0;
  // Counts pixels whose four RGBA bytes differ; both images were read with the same width and
  // height, so the buffers have the same size.
  for (size_t i = 0; i < want.size(); i += 4) diff += std::memcmp(&want[i], &got[i], 4) != 0;
  // On a mismatch the actual frame is copied under the build directory so it can be inspected
  // after the temporary directory is gone.
  if (diff) {
    fs::path keep = fs::path(KV_BUILD_DIR) / "test-logs" / "world";
    fs::create_directories(keep);
    fs::copy_file(out, keep / "battle_frame.actual.png", fs::copy_options::overwrite_existing);
  }
  EXPECT_EQ(diff, 0u) << diff << " pixels differ; the frame is kept in test-logs/world";
}

}  // namespace
}  // namespace kv
