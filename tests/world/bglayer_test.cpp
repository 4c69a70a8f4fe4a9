#include "client/world/BgLayer.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/gfx/ByteSource.h"
#include "client/gfx/SpriteWriter.h"

namespace kv {
namespace {

// A tile set with one flat diamond per colour.
std::vector<uint8_t> TileFile(const std::vector<uint8_t>& colours, const char* name = "ground") {
  STileSetDesc d;
  d.name = name;
  for (uint8_t c : colours) {
    uint8_t px[32][64];
    for (int y = 0; y < 32; ++y) {
      int half = y < 16 ? 2 * y + 2 : 2 * (31 - y);
      for (int x = 0; x < 64; ++x) px[y][x] = (x >= 32 - half && x < 32 + half) ? c : 255;
    }
    d.frames.push_back(MakeFrame(&px[0][0], 64, 32));
  }
  return WriteTle(d);
}

struct BgTest : ::testing::Test {
  CBackgroundLayer bg;
  std::vector<uint8_t> frame = std::vector<uint8_t>(800 * 600, 0);
  std::vector<uint8_t> trans = std::vector<uint8_t>(8 * 65536);

  void SetUp() override {
    std::vector<uint8_t> file = TileFile({40, 41});
    CMemorySource src(file);
    ASSERT_EQ(bg.LoadTileSetFrom(src, "data\\ground.tle"), 0);
    SMapBackground map;
    map.Resize(64, 48);
    map.tileSets[3] = "ground";
    map.tileSets[4] = "missing";
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        map.flags[map.At(x, y)] = kCellTile;
        map.tileSet[map.At(x, y)] = 3;
        map.tileFrame[map.At(x, y)] = uint16_t((x + y) & 1);
      }
    map.flags[map.At(20, 20)] = 0;      // no tile
    map.tileSet[map.At(21, 20)] = 4;    // a set that was not loaded
    map.tileFrame[map.At(22, 20)] = 7;  // a frame the set does not have
    map.flags[map.At(23, 20)] |= kCellBlocked;
    bg.SetMap(map);
    bg.SetEmptyColour(9);
    // Level L of the table turns every colour into 100 + L.
    for (int l = 0; l < 8; ++l)
      for (int i = 0; i < 65536; ++i) trans[size_t(l) * 65536 + size_t(i)] = uint8_t(100 + l);
    bg.SetTransTable(trans.data());
  }
  // The pixel at the centre of a cell's diamond.
  uint8_t At(int x, int y) {
    SPixel c = CellCentre(x, y);
    SPixel o = bg.Origin();
    return frame[size_t(c.y - o.y) * 800 + size_t(c.x - o.x)];
  }
  void Draw() {
    std::fill(frame.begin(), frame.end(), 0);
    bg.DrawBackground(frame.data());
  }
};

TEST_F(BgTest, LoadingMarksTilesDrawnAndKeepsBlockedCells) {
  EXPECT_TRUE(bg.HasTile(0, 0));
  EXPECT_FALSE(bg.HasTile(20, 20));
  EXPECT_TRUE(bg.IsBlocked(23, 20));
  EXPECT_FALSE(bg.IsBlocked(22, 20));
  EXPECT_FALSE(bg.HasTile(64, 0));
  EXPECT_NE(bg.TileSetAt(3), nullptr);
  EXPECT_EQ(bg.TileSetAt(4), nullptr);
}

TEST_F(BgTest, DrawsTilesAndThePlainDiamondElsewhere) {
  bg.CentreViewOn(CellCentre(21, 21).x, CellCentre(21, 21).y);
  Draw();
  EXPECT_EQ(At(21, 21), 40);
  EXPECT_EQ(At(22, 21), 41);
  EXPECT_EQ(At(20, 20), 9);  // no tile
  EXPECT_EQ(At(21, 20), 9);  // set not loaded
  EXPECT_EQ(At(22, 20), 9);  // no such frame
  // Off the map, still in view: the plain diamond too.
  bg.CentreViewOn(CellCentre(1, 1).x, CellCentre(1, 1).y);
  Draw();
  EXPECT_EQ(At(-1, 1), 9);
  EXPECT_EQ(At(1, 1), 40);
  // The interface part of the screen is left alone.
  for (int x = 0; x < 800; ++x) ASSERT_EQ(frame[448 * 800 + size_t(x)], 0);
}

TEST_F(BgTest, EveryVisiblePixelIsCovered) {
  // The map fills the view: with the plain diamond outside it, no pixel stays 0.
  for (int cx : {10, 30, 60}) {
    bg.CentreViewOn(CellCentre(cx, 24).x + 7, CellCentre(cx, 24).y + 3);
    Draw();
    size_t zero = 0;
    for (int y = 0; y < 448; ++y)
      for (int x = 0; x < 800; ++x) zero += frame[size_t(y) * 800 + size_t(x)] == 0;
    EXPECT_EQ(zero, 0u) << cx;
  }
}

TEST_F(BgTest, CentreViewOnAndPicking) {
  bg.CentreViewOn(1000, 500);
  EXPECT_EQ(bg.Origin(), (SPixel{600, 276}));
  SCell c = bg.ScreenToCell(400, 224);
  EXPECT_EQ(c, WorldToCell(1000, 500));
  EXPECT_EQ(bg.CentreCell(), c);
  SPixel s = bg.CellToScreen(c.x, c.y);
  SPixel w = CellToWorld(c.x, c.y);
  EXPECT_EQ(s, (SPixel{w.x - 600, w.y - 276}));
  bg.Clear();
  EXPECT_EQ(bg.Origin(), (SPixel{-1000, -1000}));
  EXPECT_EQ(bg.MapWidth(), 0);
  EXPECT_EQ(bg.LoadedTileSets(), 0);
}

TEST_F(BgTest, LightSpotLevelsByRing) {
  bg.SetLitRectangle(20, 20, 40, 40);
  bg.AddLightSpot(30, 30, 6);
  EXPECT_EQ(bg.LightLevel(30, 30), 8);  // 6 - 0 + 4 = 10, capped
  const SLightCell* cells = LightSpotCells();
  for (int i = 0; i < LightSpotCount(6); ++i) {
    int want = std::min(8, 6 - cells[i].ring + 4);
    ASSERT_EQ(bg.LightLevel(30 + cells[i].dx, 30 + cells[i].dy), want) << int(cells[i].ring);
    if (cells[i].ring == 9) ASSERT_EQ(want, 1);
  }
  // Beyond ring 9 nothing.
  EXPECT_EQ(bg.LightLevel(30 + 11, 30), 0);
  // A weaker spot keeps the higher levels.
  bg.AddLightSpot(30, 30, 0);
  EXPECT_EQ(bg.LightLevel(30, 30), 8);
  // Nothing outside the lit rectangle grown by 3.
  bg.SetLitRectangle(28, 28, 30, 30);
  bg.AddLightSpot(30, 30, 6);
  EXPECT_EQ(bg.LightLevel(33, 30), 7);  // ring 3
  EXPECT_EQ(bg.LightLevel(34, 30), 0);
}

TEST_F(BgTest, BorderDimmingAndClearing) {
  bg.SetLitRectangle(10, 10, 20, 20);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) bg.AddLightSpot(x, y, 19);
  EXPECT_EQ(bg.LightLevel(15, 15), 8);
  bg.DimLitBorder();
  EXPECT_EQ(bg.LightLevel(9, 15), 6);
  EXPECT_EQ(bg.LightLevel(8, 8), 4);
  EXPECT_EQ(bg.LightLevel(21, 23), 2);
  EXPECT_EQ(bg.LightLevel(10, 10), 8);
  bg.ClearLit();
  EXPECT_EQ(bg.LightLevel(7, 7), 0);
  EXPECT_EQ(bg.LightLevel(23, 23), 0);
  EXPECT_EQ(bg.LightLevel(15, 15), 0);
}

TEST_F(BgTest, LightMapDecidesHowCellsAreDrawn) {
  bg.CentreViewOn(CellCentre(30, 30).x, CellCentre(30, 30).y);
  bg.SetLitRectangle(25, 25, 35, 35);
  bg.AddLightSpot(30, 30, 4);  // levels 8, 7, 6, 5 in rings 0..3
  bg.SetLightOn(true);
  Draw();
  EXPECT_EQ(At(30, 30), 40);       // level 8: as it is
  EXPECT_EQ(At(31, 30), 100 + 7);  // ring 1: level 7 through the table
  EXPECT_EQ(At(32, 32), 100 + 5);  // ring 3
  EXPECT_EQ(At(30, 40), 0);        // level 0: not drawn
  bg.SetLightOn(false);
  Draw();
  EXPECT_EQ(At(30, 40), 40);
}

}  // namespace
}  // namespace kv
