// The intro layer driven frame by frame on a small pack: what each screen draws, how
// input moves it along, and where it leads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/gfx/MouseCursor.h"
#include "client/gfx/Palette.h"
#include "client/net/Dispatch.h"
#include "client/net/IntroLayer.h"
#include "client/shell/Game.h"
#include "client/shell/Input.h"
#include "client/shell/View.h"
#include "common/ResFile.h"
#include "platform/headless/HeadlessPlatform.h"
#include "tests/intro/IntroFixture.h"

namespace kv {
namespace {

using namespace test;

// The menu picture's place on the screen; its items are hit in its own coordinates.
constexpr int kMx = 45, kMy = 240;

// A screen that is only its buffer.
class CTestScreen : public CLayerStack {
 public:
  // The buffer starts as 0xEE, which no fixture picture uses and which is not black, so any pixel
  // the layers never paint stays recognisable.
  CTestScreen() : buf(800 * 600, 0xEE) {
    // The layer stack draws straight into buf through m_buffer, and At() reads that same memory,
    // so buf must not be resized after this.
    m_buffer = buf.data();
    SetSize(800, 600);
  }
  // Reads row-major with a fixed width of 800 and no bounds check, so callers keep x in 0..799 and
  // y in 0..599.
  uint8_t At(int x, int y) const { return buf[size_t(y) * 800 + x]; }
  std::vector<uint8_t> buf;
};

// Each test gets a fresh pack in its own temporary directory and fresh global state. The fake
// clock keeps frame counts, not wall time, in charge of every animation.
class IntroLayerTest : public ::testing::Test {
 protected:
  // Order matters: the pack is written, pointed to and opened before the palette and cursors load
  // from it. The intro layer is made last, once every global it may read has been reset, and is
  // added to the screen so that Draw() reaches it.
  void SetUp() override {
    char tmpl[] = "/tmp/kvintroXXXXXX";
    // mkdtemp rewrites the XXXXXX of tmpl in place, so the result is copied into m_dir before tmpl
    // goes out of scope.
    m_dir = mkdtemp(tmpl);
    m_pack = WriteIntroPack(m_dir);
    PackSetPath(m_pack.c_str());
    ASSERT_TRUE(PackEnsureOpen());
    HeadlessOptions o;
    o.fakeClock = true;
    m_platform = std::make_unique<CHeadlessPlatform>(o);
    Game().platform = m_platform.get();
    Game().closeRequested = false;
    Game().palette = new CPaletteManager(&m_screen);
    Game().palette->LoadPalette("data\\Korvan.PAL");
    Game().palette->LoadTransTable("data\\TransTable.tbl");
    // Built only after both the palette and the trans table are loaded; the ring test reads these
    // tables through GetShadeTable.
    Game().palette->BuildShadeTables();
    // Zero is the success result here; a failure stops SetUp before any layer is made.
    ASSERT_EQ(LoadCursorImages(), 0);
    Input().Reset();
    // Tests replace login callbacks, login answers and the player record, so all of them are
    // cleared here to keep one test's leftovers out of the next.
    ResetServerCommandOwners();
    LoginAnswers() = CLoginAnswers{};
    LoginWorld() = CLoginWorld{};
    std::memset(PlayerRecordCopy(), 0, kPlayerBlockSize);
    m_intro = std::make_unique<CIntroLayer>(&m_screen);
    m_screen.AddLayer(m_intro.get());
  }
  // Undoes SetUp in reverse: the intro goes first, while the palette and cursor images it used
  // still exist. The pack is closed before its file is removed, and the default path is restored
  // for later tests. rmdir succeeds because Resource.dat is the only file WriteIntroPack puts in
  // the directory.
  void TearDown() override {
    m_intro.reset();
    FreeCursorImages();
    delete Game().palette;
    Game().palette = nullptr;
    Game().platform = nullptr;
    Game().closeRequested = false;
    LoginWorld() = CLoginWorld{};
    ResetServerCommandOwners();
    Input().Reset();
    PackClose();
    PackSetPath(kPackDefaultPath);
    std::remove(m_pack.c_str());
    rmdir(m_dir.c_str());
  }

  // One frame as the view runs it: the controller, the drawing, the palette step.
  void Frame() {
    // Same order as the view's frame: controller, drawing, palette step, then the end of input.
    // Every frame count in the tests below assumes this order.
    m_intro->Update();
    m_screen.Draw();
    Game().palette->FrameStep();
    InputEndFrame(true);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  // The event and the frame that handles it come together, so a test can check the result right
  // after the call.
  void Mouse(uint32_t bit, int x, int y) {
    InputMouse(bit, x, y);
    Frame();
  }
  // Gives up after 60 frames, which leaves room for the whole opening wipe; the assert then stops
  // the calling test.
  void ToIdleMenu() {
    for (int i = 0; i < 60 && !m_intro->MenuIdle(); ++i) Frame();
    ASSERT_TRUE(m_intro->MenuIdle());
  }
  // Scripts the answer of the next message box, so it must be set before the click that raises the
  // question.
  void Answer(int button) {
    ScriptedEvent e;
    e.kind = ScriptedEvent::Kind::Answer;
    e.answer = button;
    m_platform->SetScript({e});
  }
  // From the menu through the confirmation answered BUTTON.
  void ChooseNewGame(int button) {
    ToIdleMenu();
    Answer(button);
    // (100, 60) in menu coordinates lies inside item 1, whose box, from the
    // MenuItemsAreStrictlyInside cases, holds (41, 42) and (369, 99).
    Mouse(kMouseLDown, kMx + 100, kMy + 60);
    Frames(kWipeFrames);
    ASSERT_EQ(m_intro->State(), kIntroNewGame);
    Frame();  // the question
  }
  // The black part of row Y: from its first black pixel to the end, or from the start.
  int FirstBlack(int y) const {
    for (int x = 0; x < 800; ++x)
      if (m_screen.At(x, y) == 0) return x;
    return 800;
  }
  // Returns 800 when the whole row is black.
  int FirstLit(int y) const {
    for (int x = 0; x < 800; ++x)
      if (m_screen.At(x, y) != 0) return x;
    return 800;
  }
  // True only when the row is black exactly on one side of EDGE; with EDGE 800 and BLACKRIGHT, no
  // pixel of the row may be black.
  bool RowIsSplitAt(int y, int edge, bool blackRight) const {
    for (int x = 0; x < 800; ++x)
      if ((m_screen.At(x, y) == 0) != (blackRight ? x >= edge : x < edge)) return false;
    return true;
  }

  std::string m_dir, m_pack;
  std::unique_ptr<CHeadlessPlatform> m_platform;
  CTestScreen m_screen;
  std::unique_ptr<CIntroLayer> m_intro;
};

TEST_F(IntroLayerTest, MenuAppearsWithAWipeFromTheLeftRowByRow) {
  // A pointer left on screen would paint cursor pixels into the rows whose edges are measured
  // below.
  Input().mouseX = Input().mouseY = -100;  // the pointer out of the way
  Frame();
  ASSERT_EQ(m_intro->State(), kIntroMenu);
  EXPECT_EQ(CursorFrame(), kCursorStart);
  for (int y = 0; y < 600; ++y) ASSERT_EQ(FirstBlack(y), 0) << "frame 0 is black, row " << y;
  std::vector<int> edge(600, 0);
  for (int k = 1; k < kWipeFrames; ++k) {
    Frame();
    std::set<int> distinct;
    for (int y = 0; y < 600; ++y) {
      int e = FirstBlack(y);
      ASSERT_TRUE(RowIsSplitAt(y, e, true)) << "row " << y << " frame " << k;
      // The 32-pixel step is checked only between the row's first move and its arrival at 800,
      // because the edge is held at 0 before and at 800 after.
      if (edge[y] > 0 && e < 800) ASSERT_EQ(e - edge[y], 32) << "row " << y << " frame " << k;
      ASSERT_GE(e, edge[y]);
      edge[y] = e;
      distinct.insert(e);
    }
    // Halfway through, more than 100 distinct edges show that each row starts its wipe at its own
    // offset rather than all rows moving together.
    if (k == 15) EXPECT_GT(distinct.size(), 100u) << "every row starts at its own place";
  }
  // Every row reached 800 on the last loop frame, yet the next checks show that the menu turns
  // idle only one frame later.
  for (int y = 0; y < 600; ++y) ASSERT_EQ(edge[y], 800) << "frame 50 shows the whole picture";
  EXPECT_FALSE(m_intro->MenuIdle()) << "the wipe runs 51 frames";
  Frame();
  EXPECT_TRUE(m_intro->MenuIdle());
}

TEST_F(IntroLayerTest, ContinueLeavesWithTheOppositeWipeForTheLoginScreen) {
  ToIdleMenu();
  Mouse(kMouseLDown, kMx + 100, kMy + 120);
  Input().mouseX = Input().mouseY = -100;  // the pointer out of the way
  std::vector<int> edge(600, 0);
  for (int k = 1; k < kWipeFrames; ++k) {
    Frame();
    for (int y = 0; y < 600; ++y) {
      int e = FirstLit(y);
      // Here the black grows from the left, so the lit part of each row shrinks toward the right
      // edge by 32 pixels a frame.
      ASSERT_TRUE(RowIsSplitAt(y, e, false)) << "row " << y << " frame " << k;
      if (edge[y] > 0 && e < 800) ASSERT_EQ(e - edge[y], 32) << "row " << y;
      edge[y] = e;
    }
  }
  for (int y = 0; y < 600; ++y) ASSERT_EQ(edge[y], 800);
  // The wipe is done, but the state switches to the login screen only on the following frame.
  EXPECT_EQ(m_intro->State(), kIntroMenu);
  Frame();
  EXPECT_EQ(m_intro->State(), kIntroLogin);
  EXPECT_EQ(m_intro->Choice(), EGameChoice::Continue);
  EXPECT_EQ(CursorFrame(), kCursorObject);
  EXPECT_EQ(m_screen.At(5, 5), 63);
  EXPECT_EQ(m_screen.At(21, 351), kConnectColour) << "connect.tle at (20, 350)";
  EXPECT_EQ(std::memcmp(Game().palette->BasePalette(), Palette(0).data(), 768), 0) << "under Korvan.PAL";
}

TEST_F(IntroLayerTest, MenuImageFollowsThePointerAndTheFirstItemFlashesOnEntry) {
  ToIdleMenu();
  EXPECT_EQ(std::memcmp(Game().palette->BasePalette(), Palette(1).data(), 768), 0) << "under intro.PAL";
  // In order: the exact boundaries keep the column before.
  struct {
    int x, y, frame;
  } moves[] = {{100, kMy + 120, 21}, {80, kMy + 120, 21}, {79, kMy + 120, 20}, {160, kMy + 120, 20},
               {200, kMy + 60, 2},   {320, kMy + 60, 2},  {321, kMy + 60, 4},  {420, kMy + 60, 24},
               {240, kMy + 300, 24}, {239, kMy + 300, 22}};
  for (const auto& m : moves) {
    Mouse(kMouseMove, m.x, m.y);
    EXPECT_EQ(m_screen.At(46, 241), kMenuColourBase + m.frame) << m.x << ", " << m.y;
  }

  // A flash shows up in palette entry 100: its red rises above the base value, and its green does
  // not fall.
  auto flashed = [&] {
    const uint8_t* w = Game().palette->WorkingPalette();
    const uint8_t* b = Game().palette->BasePalette();
    return w[100 * 3] > b[100 * 3] && w[100 * 3 + 1] >= b[100 * 3 + 1];
  };
  Mouse(kMouseMove, kMx + 100, kMy + 60);
  EXPECT_TRUE(flashed()) << "entering item 1";
  // After 15 frames the flash has faded and the working palette is again byte for byte the base.
  Frames(15);
  EXPECT_FALSE(flashed());
  EXPECT_EQ(std::memcmp(Game().palette->WorkingPalette(), Game().palette->BasePalette(), 768), 0)
      << "the colours come back whole";
  // Moving within the same item does not re-enter it; leaving for another item and coming back
  // does.
  Mouse(kMouseMove, kMx + 150, kMy + 70);
  EXPECT_FALSE(flashed()) << "moving inside the item starts nothing";
  Mouse(kMouseMove, kMx + 150, kMy + 120);
  Mouse(kMouseMove, kMx + 150, kMy + 70);
  EXPECT_TRUE(flashed()) << "entering again flashes again";
}

TEST_F(IntroLayerTest, CreditsSlideTheMenuOutRollAndStopOnAPress) {
  ToIdleMenu();
  Mouse(kMouseLDown, kMx + 100, kMy + 180);
  EXPECT_EQ(m_intro->MenuOffset(), 8);
  // The click frame already counts: the menu goes from 40 to 8, and 40 - 32 x 20 = -600 needs 20
  // frames in all.
  int frames = 1;
  while (m_intro->MenuOffset() > -600 && frames < 40) Frame(), ++frames;
  EXPECT_EQ(frames, 20) << "32 pixels a frame from 40 to -600";
  EXPECT_TRUE(m_intro->CreditsRunning());
  // At one pixel every second frame, 200 frames lift the roll 100 pixels, so its top sits at row
  // 500 with the credits below and other pixels above.
  Frames(200);
  // The roll climbs one pixel every second frame from 600.
  EXPECT_EQ(m_screen.At(400, 600 - 100 + 3), kCreditsColour);
  EXPECT_NE(m_screen.At(400, 600 - 100 - 3), kCreditsColour);
  Mouse(kMouseLDown, kMx + 100, kMy + 60);  // over item 1, but the press only ends the credits
  // One frame after the press, -600 + 32 = -568; 19 more frames of 32 bring it to -568 + 608 = 40,
  // the menu's resting offset.
  EXPECT_EQ(m_intro->MenuOffset(), -568);
  Frames(19);
  EXPECT_EQ(m_intro->MenuOffset(), 40);
  EXPECT_TRUE(m_intro->MenuIdle());
  EXPECT_EQ(m_intro->State(), kIntroMenu);
  EXPECT_TRUE(m_platform->MessageBoxes().empty());

  // Left alone, the credits end once they passed -2449.
  Mouse(kMouseLDown, kMx + 100, kMy + 180);
  int n = 0;
  while (!m_intro->MenuIdle() && n < 7000) m_intro->Update(), InputEndFrame(true), ++n;
  // Only Update runs here, without drawing: 20 frames of slide plus two frames per pixel from 600
  // past -2449 gives 6118, with a small margin either way.
  EXPECT_GT(n, 20 + 2 * (600 + 2449) - 4);
  EXPECT_LT(n, 20 + 2 * (600 + 2449) + 24);
}

TEST_F(IntroLayerTest, QuitItemWipesOutThenQuits) {
  ToIdleMenu();
  Mouse(kMouseLDown, kMx + 100, kMy + 260);
  // The click frame plus kWipeFrames - 1 frames is still not enough; the close request comes on
  // the next frame.
  Frames(kWipeFrames - 1);
  EXPECT_FALSE(Game().closeRequested);
  Frame();
  EXPECT_TRUE(Game().closeRequested);
  Frames(5);
  EXPECT_EQ(m_screen.At(400, 300), 0);
}

TEST_F(IntroLayerTest, NewGameAsksFirstAndDecliningReturnsToTheMenu) {
  // Answer 1 declines and leaves the menu; answer 0 below accepts and stays on the new-game
  // screen.
  ChooseNewGame(1);
  ASSERT_EQ(m_platform->MessageBoxes().size(), 1u);
  EXPECT_EQ(m_platform->MessageBoxes()[0],
            "지금 새로 시작하시면 기존의 데이터는 손실 됩니다.\n그래도 New Game을 하시겠습니까?\n"
            "(손실된 데이터는 복구가 불가능합니다.)");
  EXPECT_EQ(m_intro->State(), kIntroMenu);
  ChooseNewGame(0);
  EXPECT_EQ(m_platform->MessageBoxes().size(), 2u) << "asked again on the way back in";
  EXPECT_EQ(m_intro->State(), kIntroNewGame);
  EXPECT_EQ(std::memcmp(Game().palette->BasePalette(), Palette(0).data(), 768), 0) << "under Korvan.PAL";
  EXPECT_EQ(CursorFrame(), kCursorTarget);
  Frame();
  EXPECT_EQ(m_screen.At(10, 10), 36);
  Mouse(kMouseMove, 10, 10);
  // The 8 by 8 cursor frame is drawn with its corner at the pointer, so it covers (10, 10) to (17,
  // 17).
  EXPECT_EQ(m_screen.At(10, 10), kCursorColourBase + 5) << "the pointer is drawn last";
  EXPECT_EQ(m_screen.At(17, 17), kCursorColourBase + 5);
}

TEST_F(IntroLayerTest, RingDrawsTheFrontFigurePlainAndTheOthersShadedByDepth) {
  ChooseNewGame(0);
  Frame();
  const uint8_t* shade[8];
  for (int l = 0; l < 8; ++l) shade[l] = Game().palette->GetShadeTable(l);
  for (int k = 0; k < 6; ++k) {
    // Figure k stands at the spot for angle k x 60 while the ring is at rest.
    SRingSpot s = RingSpot(k * 60);
    uint8_t colour = uint8_t(kFigureColourBase + 2 * k);
    // Figures stand on their feet at the spot; the pixel above the feet is theirs.
    uint8_t want = s.front ? colour : shade[s.shade][colour];
    // Each figure is placed by its feet, at (kFigureW / 2, kFigureH), so its lowest row sits one
    // above the spot's y.
    EXPECT_EQ(m_screen.At(s.drawX, s.y - 1), want) << "figure " << k + 1;
  }
  Frames(10);
  // The front spot is (400, 250), so (400, 249) shows figure 1, whose second frame has colour
  // kFigureColourBase + 1.
  EXPECT_EQ(m_screen.At(400, 249), kFigureColourBase + 1) << "the next animation frame after 10 ticks";
}

TEST_F(IntroLayerTest, RingTurnsToTheClickedFigureAndTheDoubleClickTakesIt) {
  uint8_t blocks[6][kPlayerBlockSize] = {};
  // Byte 0 names the template and byte 595 is marked, so the later checks prove which block was
  // copied and that it was copied to its end.
  for (int k = 0; k < 6; ++k) blocks[k][0] = uint8_t(k + 1), blocks[k][595] = 0xA0;
  LoginWorld().templateBlock = [&](int n) -> const uint8_t* { return n >= 0 && n < 6 ? blocks[n] : nullptr; };
  ChooseNewGame(0);
  Frames(30);
  // The plate rests at 1010 - (300 + 80) = 630, and (631, 21) lies inside its 300 by 20 block.
  EXPECT_EQ(m_screen.At(631, 21), kPlateColourBase + 0) << "the front figure's plate at rest";

  // ChooseTurn gives +60 below row 300 and left of x 250. The click frame turns 10 degrees, and
  // the loop checks 20 through 60 one frame at a time.
  Mouse(kMouseLDown, 100, 400);  // lower left: +60
  for (int a = 20; a <= 60; a += 10) {
    EXPECT_TRUE(m_intro->Turning());
    EXPECT_NE(m_screen.At(700, 25), kPlateColourBase + 0) << "no plate while turning";
    Frame();
    EXPECT_EQ(m_intro->RingAngle(), a % 360);
  }
  EXPECT_FALSE(m_intro->Turning());
  EXPECT_EQ(m_intro->FrontFigure(), 6);
  Frames(15);
  // The new front plate enters at 1010 and moves 16 pixels a frame: after 15 frames its left edge
  // is at 770.
  EXPECT_EQ(m_screen.At(1010 - 15 * 16, 21), kPlateColourBase + 5) << "16 pixels a frame from 1010";
  EXPECT_NE(m_screen.At(1010 - 15 * 16 - 1, 21), kPlateColourBase + 5);
  Frames(30);
  EXPECT_EQ(m_screen.At(1010 - (kPlateWidth + 80), 21), kPlateColourBase + 5);
  EXPECT_NE(m_screen.At(1010 - (kPlateWidth + 80) - 1, 21), kPlateColourBase + 5) << "it stops there";

  // A double click takes a figure only after a single press has picked it, and only inside the
  // front zone.
  Mouse(kMouseLDbl, 400, 400);
  EXPECT_EQ(m_intro->State(), kIntroNewGame) << "nothing picked yet";
  Mouse(kMouseLDown, 400, 400);
  EXPECT_TRUE(m_intro->Picked());
  Mouse(kMouseLDbl, 100, 400);
  EXPECT_EQ(m_intro->State(), kIntroNewGame) << "outside the front zone";
  Mouse(kMouseLDbl, 400, 400);
  EXPECT_EQ(m_intro->State(), kIntroLogin);
  EXPECT_EQ(m_intro->Choice(), EGameChoice::NewGame);
  // Figure 6 is template 5, whose byte 0 was set to 6.
  EXPECT_EQ(PlayerRecordCopy()[0], 6);
  EXPECT_EQ(PlayerRecordCopy()[595], 0xA0) << "the whole block";
}

TEST_F(IntroLayerTest, SelectorsWrapAndMakeTheLookCode) {
  ChooseNewGame(0);
  Frame();
  for (int i = 1; i <= 8; ++i) {
    // (741, 515) falls in arrow button 2, the first selector's up button. Eight presses wrap it
    // from 0 back to 0.
    Mouse(kMouseLDown, 741, 515);  // first selector up
    EXPECT_EQ(m_intro->Selector(0), i % 8);
    EXPECT_EQ(m_screen.At(690, 520), kSelectorColours[i % 8]);
    EXPECT_EQ(m_screen.At(761, 515), kButtonColourBase + 5) << "pressed picture on the frame of the press";
  }
  Frame();
  // One frame after the press, the button shows its resting picture again.
  EXPECT_EQ(m_screen.At(761, 515), kButtonColourBase + 4);
  // The second selector goes down from 0 and wraps to 7.
  Mouse(kMouseLDown, 641, 560);  // second down
  EXPECT_EQ(m_intro->Selector(1), 7);
  EXPECT_EQ(m_screen.At(690, 550), kSelectorColours[7]);
  // Row 545 still belongs to button 1 and row 546 starts button 3, so only the first selector
  // steps down, from 0 to 7.
  Mouse(kMouseLDown, 660, 545);  // where both rows' rectangles meet
  EXPECT_EQ(m_intro->Selector(0), 7);
  EXPECT_EQ(m_intro->Selector(1), 7);
  EXPECT_FALSE(m_intro->Turning()) << "a button press turns nothing";

  // The look code goes into the record the login sends.
  Mouse(kMouseLDown, 400, 400);
  Mouse(kMouseLDbl, 400, 400);
  ASSERT_EQ(m_intro->State(), kIntroLogin);
  CLoginAnswers& a = LoginAnswers();
  // Answers are fed until the login reaches step 7, where the record with the look code has been
  // filled.
  for (int i = 0; i < 20 && m_intro->Login().CurrentStep() < 7; ++i) {
    Frame();
    a.versionAccepted = true;
    a.login = 1;
  }
  // LookCode(7, 7) = 7 x 8 + 7 = 63, stored at byte 184 of the record.
  EXPECT_EQ(PlayerRecordCopy()[184], 7 * 8 + 7);
}

TEST_F(IntroLayerTest, LoginScreenGrowsItsBarAndEscQuits) {
  ToIdleMenu();
  Mouse(kMouseLDown, kMx + 100, kMy + 120);
  Frames(kWipeFrames);
  ASSERT_EQ(m_intro->State(), kIntroLogin);
  Frames(8);  // a step every fourth frame
  EXPECT_EQ(m_screen.At(44, 424), 100);
  EXPECT_EQ(m_screen.At(47, 439), 100);
  EXPECT_EQ(m_screen.At(45, 424), 63);
  EXPECT_EQ(m_screen.At(50, 424), 63);
  // Colour 100 fills rows 424 through 439, and row 440 is background again.
  EXPECT_EQ(m_screen.At(44, 440), 63) << "16 lines high";
  EXPECT_FALSE(Game().closeRequested);
  // 27 is the Esc key code.
  InputKeyDown(1, 27);
  Frame();
  EXPECT_TRUE(Game().closeRequested);
}

TEST_F(IntroLayerTest, CompletedLoginAttachesTheWorldLayersAndEndsTheIntro) {
  CBrennicView view(m_platform.get(), nullptr);
  view.backgroundLayer = new CLayer;
  view.objectLayer = new CLayer;
  std::vector<std::string> calls;
  LoginWorld().showGameInterface = [&] { calls.push_back("interface"); };
  LoginWorld().runScript = [&](const char* n) { calls.push_back(n); };
  ToIdleMenu();
  Mouse(kMouseLDown, kMx + 100, kMy + 120);
  Frames(kWipeFrames);
  ASSERT_EQ(m_intro->State(), kIntroLogin);
  // Answers as the dispatcher would set them.
  CLoginAnswers& a = LoginAnswers();
  // Each answer is set when the login reaches the step that waits for it, as the network
  // dispatcher would; the count of 40 keeps a stuck login from looping forever.
  for (int i = 0; i < 40 && m_intro->State() != kIntroPlaying; ++i) {
    switch (m_intro->Login().CurrentStep()) {
      case 1:
        a.versionAccepted = true;
        break;
      case 3:
        a.login = 1;
        break;
      case 5:
        a.storedCharacter = -1;
        break;
      case 8:
        a.stageEntered = true;
        break;
      case 10:
        // At this step the world layers sit directly above the intro, which stays at index 0.
        EXPECT_EQ(m_screen.LayerCount(), 3);
        EXPECT_EQ(m_screen.LayerAt(1), view.backgroundLayer);
        EXPECT_EQ(m_screen.LayerAt(2), view.objectLayer);
        a.storedKingdom = -1;
        break;
    }
    Frame();
  }
  EXPECT_EQ(m_intro->State(), kIntroPlaying);
  EXPECT_EQ(calls, (std::vector<std::string>{"interface", "AutoExec"}));
  EXPECT_EQ(m_screen.LayerCount(), 3) << "attached once";
  // The screen outlives this test body, so it must keep no pointer to the view's layers.
  m_screen.RemoveLayer(view.backgroundLayer);
  m_screen.RemoveLayer(view.objectLayer);
}

// ---- The rules with the numbers of the screens -----------------------------------

TEST(IntroRules, WipeEdgeStaysOnTheLine) {
  struct {
    int k, start, edge;
  } cases[] = {{0, 0, 0},       {0, -800, 0}, {25, -800, 0}, {26, -800, 32},
               {10, -100, 220}, {24, 0, 768}, {25, 0, 800},  {50, -800, 800}};
  // The edge is start + 32k held within 0..800: k 10 from -100 gives 220, and k 26 from -800 gives
  // 32.
  for (const auto& c : cases) EXPECT_EQ(WipeEdge(c.k, c.start), c.edge) << c.k << " " << c.start;
}

TEST(IntroRules, MenuItemsAreStrictlyInside) {
  struct {
    int x, y, item;
  } cases[] = {{41, 42, 1},   {40, 60, 0},   {369, 99, 1},  {370, 60, 0},  {100, 100, 0},
               {100, 101, 0}, {534, 153, 2}, {535, 120, 0}, {290, 156, 3}, {291, 180, 0},
               {100, 220, 0}, {210, 297, 4}, {211, 260, 0}, {100, 298, 0}};
  // Borders count as outside: item 1 takes x 41 but not 40, and x 369 but not 370.
  for (const auto& c : cases) EXPECT_EQ(MenuItemAt(c.x, c.y), c.item) << c.x << ", " << c.y;
}

TEST(IntroRules, SelectorsWrapBothWays) {
  // Selectors step modulo 8 in both directions; LookCode puts the first selector in the eights, so
  // (1, 0) gives 8.
  EXPECT_EQ(StepSelector(7, 1), 0);
  EXPECT_EQ(StepSelector(0, -1), 7);
  EXPECT_EQ(StepSelector(3, 1), 4);
  EXPECT_EQ(LookCode(7, 7), 63);
  EXPECT_EQ(LookCode(1, 0), 8);
}

TEST(IntroRules, ArrowButtonsIncludeLeftAndTopOnly) {
  struct {
    int x, y, button;
  } cases[] = {{640, 514, 1}, {681, 545, 1}, {682, 520, 0}, {639, 520, 0}, {640, 513, 0},
               {740, 514, 2}, {781, 530, 2}, {782, 530, 0}, {660, 546, 3}, {660, 575, 3},
               {660, 576, 0}, {760, 575, 4}, {760, 576, 0}, {700, 530, 0}};
  // Button 1 holds (640, 514) through (681, 545); one pixel past either bound misses it.
  for (const auto& c : cases) EXPECT_EQ(ArrowButtonAt(c.x, c.y), c.button) << c.x << ", " << c.y;
}

TEST(IntroRules, TurnByWhereThePressFalls) {
  struct {
    int x, y, turn;
  } cases[] = {{100, 300, 60},   {249, 400, 60},  {250, 400, 0},   {500, 400, 0},
               {501, 400, -60},  {100, 299, 120}, {250, 100, 180}, {400, 100, 180},
               {401, 100, -180}, {500, 0, -180},  {501, 100, -120}};
  // At y 300 and below: x under 250 turns +60, 250..500 turns 0, and beyond that -60. Above row
  // 300, the band 250..400 turns 180, 401..500 turns -180, and the outer sides turn 120 or -120.
  for (const auto& c : cases) EXPECT_EQ(ChooseTurn(c.x, c.y), c.turn) << c.x << ", " << c.y;
}

TEST(IntroRules, RingSpotsAndWhereTheFiguresAreDrawn) {
  struct {
    int angle, x, y, drawX;
    bool front;
    int shade;
  } cases[] = {
      {0, 400, 250, 400, true, 8},    {60, 617, 200, 667, false, 6},  {120, 617, 100, 567, false, 2},
      {180, 400, 50, 400, false, 0},  {240, 183, 100, 233, false, 2}, {300, 183, 200, 133, false, 6},
      {-60, 183, 200, 133, false, 6}, {360, 400, 250, 400, true, 8},  {10, 443, 248, 541, false, 7},
  };
  // Angles wrap, so -60 matches 300 and 360 matches 0. Only the front spot at (400, 250) is
  // unshaded, at 8, while the back spot at 180 gets 0.
  for (const auto& c : cases) {
    SRingSpot s = RingSpot(c.angle);
    EXPECT_EQ(s.x, c.x) << c.angle;
    EXPECT_EQ(s.y, c.y) << c.angle;
    EXPECT_EQ(s.drawX, c.drawX) << c.angle;
    EXPECT_EQ(s.front, c.front) << c.angle;
    EXPECT_EQ(s.shade, c.shade) << c.angle;
  }
}

TEST(IntroRules, LoginBarPassesThenStaysFullOnTryAgain) {
  SLoginProgress p;
  // The bar rises one unit every four steps, so three steps leave it at 0 and the fourth makes 1.
  for (int i = 0; i < 3; ++i) p.Step();
  EXPECT_EQ(p.bar, 0);
  p.Step();
  EXPECT_EQ(p.bar, 1);
  for (int i = 4; i < 4 * 234; ++i) p.Step();
  EXPECT_EQ(p.pass, 1) << "past 233 steps the next pass starts";
  EXPECT_EQ(p.bar, 0);
  EXPECT_STREQ(p.PassText(), "Pass 2 ");
  // After the third pass the bar stays at kMaxBar and the text changes to the try-again message,
  // however many steps follow.
  for (int i = 0; i < 2 * 4 * 234; ++i) p.Step();
  EXPECT_EQ(p.pass, 3);
  EXPECT_EQ(p.bar, SLoginProgress::kMaxBar);
  EXPECT_STREQ(p.PassText(), "Try again (Press Esc to Quit)");
  for (int i = 0; i < 4000; ++i) p.Step();
  EXPECT_EQ(p.pass, 3);
  EXPECT_EQ(p.bar, SLoginProgress::kMaxBar);
}

}  // namespace
}  // namespace kv
