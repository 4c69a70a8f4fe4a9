/*
 * Tests the screen code: CLayerStack's eight-slot draw order, PaletteConversion turning 8-bit
 * indices into 32-, 24-, 16- and 15-bit desktop pixels, and CScreen's window placement and frame
 * presentation on the headless platform. ScreenTest gives each test its own temporary settings
 * file and a fresh Game() context, because CScreen reads and writes its placement through
 * CSettings and reads skipDrawing from the global game state.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "client/shell/Game.h"
#include "client/shell/Screen.h"
#include "common/Settings.h"
#include "platform/headless/HeadlessPlatform.h"

namespace kv {
namespace {

// Appends its id to a shared vector on each Draw, so the test can read back the order in which the
// stack drew its layers.
class CountingLayer : public CLayer {
 public:
  CountingLayer(std::vector<int>* order, int id) : m_order(order), m_id(id) {}
  int Draw() override {
    m_order->push_back(m_id);
    return 1;
  }

 private:
  std::vector<int>* m_order;
  int m_id;
};

TEST(LayerStack, DrawsInOrderAndRefusesANinthLayer) {
  std::vector<int> order;
  std::vector<std::unique_ptr<CountingLayer>> layers;
  CLayerStack stack;
  for (int i = 0; i < 9; ++i) layers.push_back(std::make_unique<CountingLayer>(&order, i));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(stack.AddLayer(layers[i].get()), 1);
  // The stack holds eight layers, so the ninth AddLayer returns 0 and the count stays at 8.
  EXPECT_EQ(stack.AddLayer(layers[8].get()), 0);
  EXPECT_EQ(stack.LayerCount(), 8);
  stack.RemoveLayer(layers[2].get());
  stack.RemoveLayer(layers[5].get());
  stack.Draw();
  // After removing entries 2 and 5, the other six are still drawn in the order they were added.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4, 6, 7}));
  stack.RemoveLayer(layers[8].get());  // not held: nothing changes
  EXPECT_EQ(stack.LayerCount(), 6);
}

TEST(PaletteConversion, EveryDesktopFormat) {
  uint8_t pal[256 * 4] = {};
  const uint8_t colours[][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 100, 50}};
  for (int i = 0; i < 6; ++i) std::memcpy(pal + i * 4, colours[i], 3);
  pal[0] = pal[1] = pal[2] = 77;  // index 0 is black whatever the palette says
  PaletteConversion c;
  c.Build(pal);
  uint8_t src[6] = {0, 1, 2, 3, 4, 5};
  struct Case {
    int bits;
    std::vector<uint8_t> expected;
  } cases[] = {
      {32, {0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 50, 100, 200, 0}},
      {24, {0, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 50, 100, 200}},
      // 5-6-5: red 0xF800, green 0x07E0, blue 0x001F; (200,100,50) = 25<<11 | 25<<5 | 6
      {16, {0, 0, 0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x26, 0xCB}},
      // 5-5-5: red 0x7C00, green 0x03E0, blue 0x001F; (200,100,50) = 25<<10 | 12<<5 | 6
      {15, {0, 0, 0xFF, 0x7F, 0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x86, 0x65}},
  };
  // The expected bytes show the layouts: 32-bit pixels are blue, green, red, zero, so palette
  // entry 2 (255,0,0) becomes 0,0,255,0, and 16- and 15-bit pixels are stored low byte first.
  for (const auto& k : cases) {
    // Filling with 0xEE makes any byte that ConvertFrame leaves unwritten show up as a mismatch.
    std::vector<uint8_t> dst(k.expected.size(), 0xEE);
    ConvertFrame(src, 6, dst.data(), static_cast<int>(dst.size()), 6, 1, k.bits, c);
    EXPECT_EQ(dst, k.expected) << k.bits << " bits";
  }
}

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's of the local array, and the result is copied into m_dir before the
    // array goes out of scope.
    char tmpl[] = "/tmp/kvscreenXXXXXX";
    m_dir = mkdtemp(tmpl);
    m_settings = std::make_unique<CSettings>(m_dir + "/settings.ini");
    // Resets the global game context so that flags such as skipDrawing set by an earlier test do
    // not reach this one.
    Game() = CGameContext{};
  }
  void TearDown() override {
    std::remove((m_dir + "/settings.ini").c_str());
    rmdir(m_dir.c_str());
  }
  std::string m_dir;
  std::unique_ptr<CSettings> m_settings;
};

TEST_F(ScreenTest, WithoutStoredPlacementTheWindowIsCentredAndWritten) {
  CHeadlessPlatform p(HeadlessOptions{});
  ScreenSettings s;
  s.fullscreen = 1;
  CScreen screen(&p, s, m_settings.get());
  // A second CSettings read from the same path shows that the placement was saved to the file and
  // not just kept in memory.
  CSettings stored(m_dir + "/settings.ini");
  ASSERT_TRUE(stored.Load());
  EXPECT_EQ(stored.GetInt("Window_Position_FS", -1), 1);
  EXPECT_EQ(stored.GetInt("default", -1), 1);
  // The expected values take the headless desktop as 1920x1080 and the window as 800x600, so left
  // is (1920-800)/2 = 560 and top is (1080-600)/2 = 240.
  EXPECT_EQ(stored.GetInt("Window_Position_LEFT", -1), (1920 - 800) / 2);
  EXPECT_EQ(stored.GetInt("Window_Position_TOP", -1), (1080 - 600) / 2);
  EXPECT_EQ(stored.GetInt("Window_Position_RIGHT", -1), (1920 - 800) / 2 + 800);
  EXPECT_TRUE(screen.IsFullscreen());
}

TEST_F(ScreenTest, StoredWindowedChoiceWinsAndATinyRectangleIsCentred) {
  // The stored windowed choice overrides the requested fullscreen. The 100x100 rectangle is
  // replaced by a centred one, so LEFT becomes 560, and FS is written back as 0.
  m_settings->SetInt("Window_Position_FS", 0);
  m_settings->SetInt("Window_Position_LEFT", 10);
  m_settings->SetInt("Window_Position_TOP", 10);
  m_settings->SetInt("Window_Position_RIGHT", 110);
  m_settings->SetInt("Window_Position_BOTTOM", 110);
  CHeadlessPlatform p(HeadlessOptions{});
  ScreenSettings s;
  s.fullscreen = 1;
  CScreen screen(&p, s, m_settings.get());
  EXPECT_FALSE(screen.IsFullscreen());
  EXPECT_EQ(m_settings->GetInt("Window_Position_LEFT", -1), 560);
  EXPECT_EQ(m_settings->GetInt("Window_Position_FS", -1), 0);
}

TEST_F(ScreenTest, StoredRectangleOffTheDesktopIsCentred) {
  m_settings->SetInt("Window_Position_FS", 0);
  // The stored rectangle runs from 1900 to 2700, past the 1920-wide desktop, so it is centred. The
  // 100..900 rectangle given to the second screen fits and is left as it was.
  m_settings->SetInt("Window_Position_LEFT", 1900);
  m_settings->SetInt("Window_Position_TOP", 10);
  m_settings->SetInt("Window_Position_RIGHT", 2700);
  m_settings->SetInt("Window_Position_BOTTOM", 610);
  CHeadlessPlatform p(HeadlessOptions{});
  CScreen screen(&p, ScreenSettings{}, m_settings.get());
  EXPECT_EQ(m_settings->GetInt("Window_Position_LEFT", -1), 560);
  m_settings->SetInt("Window_Position_LEFT", 100);
  m_settings->SetInt("Window_Position_RIGHT", 900);
  CScreen again(&p, ScreenSettings{}, m_settings.get());
  EXPECT_EQ(m_settings->GetInt("Window_Position_LEFT", -1), 100);  // a good rectangle is kept
}

TEST_F(ScreenTest, SkippedFrameStaysLockedAndIsPresentedWithTheNext) {
  CHeadlessPlatform p(HeadlessOptions{});
  CScreen screen(&p, ScreenSettings{}, nullptr);
  uint8_t pal[1024] = {};
  // Palette entry 9 gets 255 as its first byte. After conversion to the 32-bit desktop this lands
  // in byte 2 of pixel 5, the red byte.
  pal[4 * 9 + 0] = 255;
  screen.SetPalette(pal);
  Game().skipDrawing = true;
  // With skipDrawing set, Draw still returns 1 but keeps the buffer locked and presents nothing.
  // The byte written next is then carried into the following frame that is presented.
  ASSERT_EQ(screen.Draw(), 1);
  EXPECT_EQ(screen.LockStateValue(), CScreen::kLocked);
  EXPECT_EQ(p.Presents(), 0);
  screen.GetBuffer()[5] = 9;
  Game().skipDrawing = false;
  ASSERT_EQ(screen.Draw(), 1);
  EXPECT_EQ(screen.LockStateValue(), CScreen::kFree);
  EXPECT_EQ(p.Presents(), 1);
  EXPECT_EQ(p.LastFrame()[5], 9);
  // Converted to the 32-bit desktop: red.
  EXPECT_EQ(p.Surface()[5 * 4 + 2], 255);
  // With presenting off, Draw leaves the present count at 1.
  screen.SetPresent(false);
  screen.Draw();
  EXPECT_EQ(p.Presents(), 1);
}

}  // namespace
}  // namespace kv
