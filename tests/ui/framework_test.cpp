// The element family, the interface clock, the mouse dispatch, the keys, the command
// processor and the widgets, on small trees built by the tests.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "client/gfx/ByteSource.h"
#include "client/gfx/MouseCursor.h"
#include "client/gfx/SpriteWriter.h"
#include "client/shell/Game.h"
#include "client/shell/Input.h"
#include "client/ui/CommandRing.h"
#include "client/ui/HotKeys.h"
#include "client/ui/Interface.h"
#include "client/ui/Widgets.h"

namespace kv {
namespace {

// An .slr of `frames` frames of w x h whose rectangle 0 covers the frame.
std::vector<uint8_t> SlrBytes(int w, int h, int frames = 1, SRect rect = {-1, -1, -1, -1}) {
  SSlrDesc d;
  // Every pixel is 7, and w * h is computed in int before the conversion to size_t.
  std::vector<uint8_t> px(size_t(w * h), 7);
  for (int i = 0; i < frames; ++i) {
    SFrameDesc f = MakeFrame(px.data(), w, h);
    // A left of -1 asks for the default. Rectangle edges count as outside in hit tests, so the
    // default runs from -1, -1 to w, h to put every pixel of the frame inside.
    f.rects[0] = rect.left == -1 ? SRect{-1, -1, w, h} : rect;
    d.frames.push_back(f);
  }
  return WriteSlr(d);
}

void GiveImage(CSlrSprite& s, int w, int h, int frames = 1) {
  std::vector<uint8_t> b = SlrBytes(w, h, frames);
  CMemorySource src(b);
  // A nonzero result from LoadFrom fails the current test.
  ASSERT_EQ(s.LoadFrom(src), 0);
}

// Records what the processor does to it.
class CSpy : public CUIElement {
 public:
  // Spies have zero size at 0, 0; they are only targets for the command processor, not for the
  // mouse.
  explicit CSpy(int id, bool input = false) : CUIElement(id, 0, 0, 0, 0), m_input(input) {}
  // Toggle and SetState log and then call the base, so state changes and locks still apply;
  // Refresh, SelectPage and SubmitInput only log.
  void Toggle() override {
    log.push_back("toggle");
    CUIElement::Toggle();
  }
  void SetState(int s) override {
    log.push_back("state" + std::to_string(s));
    CUIElement::SetState(s);
  }
  void Refresh() override { log.push_back("refresh"); }
  void SelectPage(int p) override { log.push_back("page" + std::to_string(p)); }
  void SubmitInput() override { log.push_back("submit"); }
  int AcceptsInput() const override { return m_input ? 1 : 0; }
  std::vector<std::string> log;

 private:
  bool m_input;
};

class CSpyGroup : public CUIGroup {
 public:
  explicit CSpyGroup(int id) : CUIGroup(id, 0, 0, 0, 0) {}
};

class InterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // CommandRing, Input and MouseCursor are shared across tests, so they are cleared before and
    // after each test, and a new layer is built each time.
    CommandRing().Clear();
    Input().Reset();
    MouseCursor().Reset();
    ui = std::make_unique<CInterfaceLayer>();
  }
  void TearDown() override {
    ui.reset();
    CommandRing().Clear();
    Input().Reset();
    MouseCursor().Reset();
  }
  // Adds a spy for every id and marks the tree built.
  std::map<int, CSpy*> SpyTree(std::initializer_list<int> ids) {
    std::map<int, CSpy*> m;
    for (int id : ids) {
      // Only the spies for ids 3 and 12 accept input, which the submit row and the focus in the
      // command table depend on.
      auto* s = new CSpy(id, id == 3 || id == 12);
      ui->Root().AddChild(s);
      m[id] = s;
    }
    // Build is called after all children have been added.
    ui->Build();
    return m;
  }
  std::unique_ptr<CInterfaceLayer> ui;
};

// ---- Sliding -------------------------------------------------------------------------------

TEST(UISliding, StepFollowsTheDistanceBetweenOpenAndClosed) {
  struct Case {
    int open, closed, step;
  } cases[] = {{0, 32, -4}, {0, 33, -32}, {32, 0, 4}, {33, 0, 32}, {5, 5, 0}, {528, 800, -32}, {0, -448, 32}};
  // Step is signed from the closed place toward the open one: 4 pixels when the distance is at
  // most 32, 32 when it is larger, and 0 when the two places coincide. Open 0 with closed 33 gives
  // -32.
  for (const Case& c : cases) {
    CUIElement e(9, c.open, 0, c.closed, 0);
    EXPECT_EQ(e.StepX(), c.step) << c.open << " from " << c.closed;
  }
}

TEST_F(InterfaceTest, OpeningSnapsToTheOpenPlaceAndClosingWaitsForTheCloseDelay) {
  auto* e = new CUIElement(9, 0, 0, 0, 33);  // 32 a tick upwards
  e->SetDelays(0, 25);
  ui->Root().AddChild(e);
  // One tick per Animate call, so each call moves one step.
  ui->SetTicks(1);
  e->SetState(kUIOpening);
  e->Animate();
  // 33 - 32 = 1; the next call reaches 0, sets the state to open and loads the delay counter with
  // the close delay of 25.
  EXPECT_EQ(e->Y(), 1);
  e->Animate();
  EXPECT_EQ(e->Y(), 0);
  EXPECT_EQ(e->State(), kUIOpen);
  EXPECT_EQ(e->DelayCounter(), 25);
  e->SetState(kUIClosing);
  // 24 ticks use up 24 of the 25. The next single tick ends the delay without moving, and only the
  // call after that starts closing: 0, then 32, then 33.
  ui->SetTicks(24);
  e->Animate();
  EXPECT_EQ(e->Y(), 0) << "still waiting";
  ui->SetTicks(1);
  e->Animate();
  EXPECT_EQ(e->Y(), 0) << "the delay ends";
  e->Animate();
  EXPECT_EQ(e->Y(), 32);
  e->Animate();
  EXPECT_EQ(e->Y(), 33);
  EXPECT_EQ(e->State(), kUIClosed);
}

TEST_F(InterfaceTest, AMoveCoversThirtyTwoPixelsATickOnEachAxisThenOpens) {
  auto* e = new CUIElement(9, 100, 100, 100, 600);
  ui->Root().AddChild(e);
  e->SetPosition(100, 100);
  e->SetState(kUIOpen);
  // From the open state MoveTo switches to kUIMoving. X needs 50 pixels, done as 32 and then 18; y
  // needs 10, covered in the first tick.
  e->MoveTo(150, 90);
  EXPECT_EQ(e->State(), kUIMoving);
  ui->SetTicks(1);
  e->Animate();
  EXPECT_EQ(e->X(), 132);
  EXPECT_EQ(e->Y(), 90);
  EXPECT_EQ(e->State(), kUIMoving);
  e->Animate();
  EXPECT_EQ(e->X(), 150);
  EXPECT_EQ(e->State(), kUIOpen);
}

TEST_F(InterfaceTest, TicksCarryTheirRemainderToTheNextFrame) {
  // The first call only records the base time and returns 0. Six 33 ms steps then alternate 1 and
  // 3 ticks, 12 in all, so each frame's leftover time is carried into the next.
  EXPECT_EQ(ui->AdvanceClock(1000), 0);
  const int expected[] = {1, 3, 1, 3, 1, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ui->AdvanceClock(1000 + 33 * uint64_t(i + 1)), expected[i]) << i;
  EXPECT_EQ(ui->TickCounter(), 12u);
}

// ---- States, exclusions, locks -------------------------------------------------------------

TEST_F(InterfaceTest, OpeningClosesWhatTheExclusionListNamesAndLocksHold) {
  auto s = SpyTree({6, 9, 10});
  s[6]->SetState(kUIOpen);
  s[9]->SetState(kUIOpening);
  // Opening 10 closes the elements on its exclusion list that are open or opening, but not 10
  // itself.
  s[10]->SetExclusions({6, 9, 10});
  s[10]->SetState(kUIOpening);
  EXPECT_EQ(s[6]->State(), kUIClosing);
  EXPECT_EQ(s[9]->State(), kUIClosing);
  EXPECT_EQ(s[10]->State(), kUIOpening);
  // While locked, both Toggle and SetState leave the state as it is.
  s[10]->SetLocked(true);
  s[10]->Toggle();
  s[10]->SetState(kUIClosed);
  EXPECT_EQ(s[10]->State(), kUIOpening);
}

TEST_F(InterfaceTest, EscClosesTheTopmostOpenOfTheRightClickIds) {
  // 2, 4 and 69 are among the right-click ids and 6 is not. Esc (scan 1) closes 4, which was added
  // after 2 and so is topmost.
  auto s = SpyTree({2, 4, 6, 69});
  s[2]->SetState(kUIOpen);
  s[4]->SetState(kUIOpen);
  s[6]->SetState(kUIOpen);  // not one of the ids
  Input().lastScan = 1;
  Input().keyDown[1] = 1;
  ui->HandleKeys();
  EXPECT_EQ(s[4]->State(), kUIClosing);
  EXPECT_EQ(s[2]->State(), kUIOpen);
  EXPECT_EQ(s[6]->State(), kUIOpen);
  // OnRightClickOutside closes the remaining open one and returns its id; with none left open it
  // returns 0.
  EXPECT_EQ(ui->Root().OnRightClickOutside(), 2);
  EXPECT_EQ(ui->Root().OnRightClickOutside(), 0);
  // Auto-repeat of Esc does nothing.
  s[2]->SetState(kUIOpen);
  Input().lastRepeat = true;
  ui->HandleKeys();
  EXPECT_EQ(s[2]->State(), kUIOpen);
}

// ---- Hit tests and text lines --------------------------------------------------------------

class CProbeWindow : public CUIWindow {
 public:
  using CUIWindow::CUIWindow;
  // Counts only the presses this window's own handler accepted.
  int OnLButtonDown(int x, int y) override {
    int r = CUIWindow::OnLButtonDown(x, y);
    if (r) ++taken;
    return r;
  }
  int taken = 0;
};

TEST_F(InterfaceTest, TheLaterWindowCoversTheEarlierOnlyInsideItsHitRectangles) {
  // a is 200 x 100 with a full-frame rectangle; b overlaps it from x 150 with a rectangle covering
  // local 0..100 by 0..50.
  auto* a = new CProbeWindow(20, 100, 100, 100, 600, nullptr);
  auto* b = new CProbeWindow(21, 150, 100, 150, 600, nullptr);
  ui->Root().AddChild(a);
  ui->Root().AddChild(b);
  ui->Build();
  std::vector<uint8_t> full = SlrBytes(200, 100);
  std::vector<uint8_t> part = SlrBytes(200, 100, 1, SRect{0, 0, 100, 50});
  CMemorySource fa(full), fb(part);
  ASSERT_EQ(a->SetBackgroundFrom(fa), 0);
  ASSERT_EQ(b->SetBackgroundFrom(fb), 0);
  a->SetPosition(100, 100);
  b->SetPosition(150, 100);
  // (200, 120) is at b-local (50, 20), inside b's rectangle, so b takes the press before a.
  EXPECT_EQ(ui->Root().OnLButtonDown(200, 120), 1);
  EXPECT_EQ(b->taken, 1);
  EXPECT_EQ(a->taken, 0);
  // In the overlap but outside b's rectangle: a gets it.
  EXPECT_EQ(ui->Root().OnLButtonDown(200, 180), 1);
  EXPECT_EQ(b->taken, 1);
  EXPECT_EQ(a->taken, 1);
  // Rectangle edges are outside.
  EXPECT_EQ(ui->Root().OnLButtonDown(150, 150), 1);
  EXPECT_EQ(b->taken, 1);
  // a-local x is -1, on the edge of a's default rectangle and so outside it; nothing takes the
  // press.
  EXPECT_EQ(ui->Root().OnLButtonDown(99, 150), 0);
}

TEST_F(InterfaceTest, ClickingTheInputRectangleTakesTheFocusAndPostsZero) {
  // Window 3 opens at 0, 0 and closes at 0, -448; window 2 opens at 0, 448; both keep 10 lines.
  auto* big = new CUIWindow(3, 0, 0, 0, -448, nullptr, 10);
  auto* chat = new CUIWindow(2, 0, 448, 0, 629, nullptr, 10);
  big->SetInputRect(0, 0, 10, 10);
  chat->SetInputRect(10, 100, 400, 120);
  chat->SetCaretOffset(12, 104);
  ui->Root().AddChild(big);
  ui->Root().AddChild(chat);
  ui->SetDefaultFocus(big);
  ui->Build();
  chat->SetPosition(0, 448);
  chat->SetState(kUIOpen);
  EXPECT_EQ(ui->Focused(), big);
  // The input rectangle on screen spans x 10..400 and y 548..568, and (10, 568) is its corner, so
  // input edges are inclusive, unlike sprite rectangles.
  EXPECT_EQ(ui->Root().OnLButtonDown(10, 568), 1);  // edges are inside
  EXPECT_EQ(ui->Focused(), chat);
  EXPECT_EQ(ui->CaretX(), 12);
  // The caret offset is added to the window position: 448 + 104 = 552.
  EXPECT_EQ(ui->CaretY(), 552);
  int n = -1;
  ASSERT_TRUE(CommandRing().Read(&n));
  EXPECT_EQ(n, 0);
  // Closing a text window gives the focus back.
  chat->SetState(kUIClosing);
  EXPECT_EQ(ui->Focused(), big);
}

TEST(UIWindowLines, LongTextsWrapAtCharacterBoundariesNewestAtLineOne) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;  // line 1 first
  } cases[] = {
      {"short", {"short"}},
      {"abcdefghijkl", {"hijkl", "abcdefg"}},
      // six two-byte characters: the cut falls at 8, the first boundary at or after 7
      {"\xB0\xA1\xB0\xA2\xB0\xA3\xB0\xA4\xB0\xA5\xB0\xA6", {"\xB0\xA5\xB0\xA6", "\xB0\xA1\xB0\xA2\xB0\xA3\xB0\xA4"}},
      // a byte then two-byte characters: boundaries 1, 3, 5, 7
      {"a\xB0\xA1\xB0\xA2\xB0\xA3\xB0\xA4\xB0\xA5", {"\xB0\xA4\xB0\xA5", "a\xB0\xA1\xB0\xA2\xB0\xA3"}},
      {"abcdefghijklmnopqrstu", {"opqrstu", "hijklmn", "abcdefg"}}  // 21 bytes: cut twice, then 7 fit
  };
  for (const Case& c : cases) {
    CUIWindow w(2, 0, 0, 0, 0, nullptr, 6);
    w.SetWrap(10);
    w.AddLine(c.text, 33);
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(std::string(w.Line(int(i) + 1)), c.lines[i]) << c.text << " line " << i + 1;
      EXPECT_EQ(w.LineColour(int(i) + 1), 33);
    }
    EXPECT_STREQ(w.Line(0), "");
  }
  CUIWindow w(2, 0, 0, 0, 0, nullptr, 3);
  for (const char* t : {"one", "two", "three"}) w.AddLine(t, 1);
  EXPECT_STREQ(w.Line(1), "three");
  EXPECT_STREQ(w.Line(2), "two");
}

TEST(UICommandRing, AFullRingDropsWholeCommandsNeverAnArgument) {
  CCommandRing r;
  // 127 two-int commands fill 254 entries; the three-int command then needs 3 slots with 1 free,
  // so the total capacity shown is 255.
  for (int i = 0; i < 127; ++i) {
    const int unit[] = {75, 9000 + i};
    r.PostUnit(unit, 2);
  }
  EXPECT_EQ(r.Count(), 254);
  const int unit[] = {36, 5, 6};
  r.PostUnit(unit, 3);  // needs 3, 1 free: the oldest pair goes whole
  std::vector<int> got;
  int n;
  while (r.Read(&n)) got.push_back(n);
  // 254 - 2 + 3 = 255 values, starting from the second pair's 75 and 9001.
  ASSERT_EQ(got.size(), 255u);
  EXPECT_EQ(got[0], 75);
  EXPECT_EQ(got[1], 9001);
  EXPECT_EQ((std::vector<int>(got.end() - 3, got.end())), (std::vector<int>{36, 5, 6}));
}

// ---- The command processor -----------------------------------------------------------------

TEST_F(InterfaceTest, EveryBuiltInRowActsOnItsElements) {
  struct Row {
    std::vector<int> posted;
    std::map<int, std::vector<std::string>> expected;
  } rows[] = {
      {{2}, {{2, {"toggle", "state1"}}}},
      {{3}, {{3, {"toggle", "state1", "refresh"}}}},
      {{4}, {{6, {"toggle", "state1", "refresh"}}}},
      {{5}, {{7, {"toggle", "state1"}}, {8, {"toggle", "state1"}}}},
      {{6}, {{9, {"toggle", "state1"}}}},
      {{7}, {{12, {"toggle", "state1"}}}},
      {{9}, {{12, {"refresh"}}}},
      {{11}, {{35, {"toggle", "state1"}}}},
      {{12}, {{26, {"toggle", "state1"}}}},
      {{14}, {{8, {"page1"}}}},
      {{16},
       {{35, {"state3"}}, {37, {"state1"}}, {38, {"state1"}}, {39, {"state1"}}, {40, {"state1"}}, {41, {"state1"}}}},
      {{18}, {{35, {"state3"}}, {36, {"state1"}}}},
      {{20}, {{35, {"state1"}}, {36, {"state3"}}}},
      {{30},
       {{35, {"state1"}}, {37, {"state3"}}, {38, {"state3"}}, {39, {"state3"}}, {40, {"state3"}}, {41, {"state3"}}}},
      {{29}, {{3, {"submit", "refresh"}}, {2, {"refresh"}}, {12, {"refresh"}}}},
      {{34, 2, 7}, {{12, {"toggle", "state1"}}}},  // 2 is 34's argument
      {{36, 2, 3, 6}, {{9, {"toggle", "state1"}}}},
      {{74, 4, 75, 5}, {}},
      {{44}, {{7, {"state1"}}, {8, {"state1"}}}},
      {{47}, {{51, {"toggle", "state1"}}}},
      {{48}, {{52, {"state1"}}}},
      {{51}, {{54, {"state1"}}}},
      {{60}, {{57, {"toggle", "state1"}}}},
      {{69}, {{10, {"toggle", "state1", "refresh"}}}},
      {{70}, {{58, {"state1"}}}},
      {{71}, {}},
      {{72}, {{58, {"refresh"}}}},
      {{76}, {{60, {"state1", "refresh"}}}},
      {{79}, {{59, {"state1", "refresh"}}}},
      {{81}, {{61, {"state1", "refresh"}}}},
      {{82}, {{64, {"state1", "refresh"}}}},
      {{83}, {{65, {"state1"}}}},
      {{84}, {{65, {"state3"}}}},
      {{89}, {{67, {"toggle", "state1"}}}},
      {{93}, {{68, {"toggle", "state1"}}}},
      {{95}, {{68, {"state3"}}}},
  };
  // Each row gets a fresh layer and ring with focus on spy 3. Elements missing from expected must
  // log nothing, and the ring must end empty, so arguments such as 2 after 34 are consumed and not
  // run as commands.
  for (const Row& row : rows) {
    ui = std::make_unique<CInterfaceLayer>();
    CommandRing().Clear();
    auto s = SpyTree({2, 3, 6, 7, 8, 9, 10, 12, 26, 35, 36, 37, 38, 39, 40, 41, 51, 52, 54, 57, 58, 59, 60, 61, 64, 65,
                      67, 68});
    ui->SetFocus(s[3]);
    for (int v : row.posted) CommandRing().Post(v);
    ui->ProcessCommands();
    for (auto& [id, spy] : s) {
      auto it = row.expected.find(id);
      const std::vector<std::string> want = it == row.expected.end() ? std::vector<std::string>{} : it->second;
      EXPECT_EQ(spy->log, want) << "command " << row.posted[0] << ", element " << id;
    }
    EXPECT_TRUE(CommandRing().Empty());
  }
}

TEST_F(InterfaceTest, OptionsAndQuestionLockTheWindowsUntilAnswered) {
  auto s = SpyTree({4, 6, 7, 8, 9, 12, 35, 36, 37, 38, 39, 40, 41});
  // Command 17 leaves question 1 pending and locks the listed windows, but not 36.
  CommandRing().Post(17);
  ui->ProcessCommands();
  EXPECT_EQ(ui->PendingQuestion(), 1);
  for (int id : {4, 6, 7, 8, 9, 12, 35}) EXPECT_TRUE(s[id]->Locked()) << id;
  EXPECT_FALSE(s[36]->Locked());
  // Locked, 6 ignores the toggle and stays closed.
  s[6]->Toggle();
  EXPECT_EQ(s[6]->State(), kUIClosed);
  CommandRing().Post(19);  // yes to question 1: nothing more
  ui->ProcessCommands();
  for (int id : {4, 6, 7, 8, 9, 12, 35}) EXPECT_FALSE(s[id]->Locked()) << id;
  EXPECT_FALSE(Game().closeRequested);
}

TEST_F(InterfaceTest, CommandsAreDiscardedWhileADropWaitsOrScriptsHoldTheLock) {
  auto s = SpyTree({2, 9});
  // While the cursor holds a pending target, nothing posted runs, including 6 passed as the
  // argument of 75.
  MouseCursor().SetPendingTarget(12, 30);
  PostCommand(75, 6);  // an argument that is a command number must not run either
  PostCommand(2);
  ui->ProcessCommands();
  EXPECT_TRUE(s[9]->log.empty());
  EXPECT_TRUE(s[2]->log.empty());
  MouseCursor().SetPendingTarget(0, 0);
  // The script lock blocks command 6 in the same way, and 6 runs again once the lock is released.
  ui->SetScriptLock(true);
  PostCommand(6);
  ui->ProcessCommands();
  EXPECT_TRUE(s[9]->log.empty());
  ui->SetScriptLock(false);
  PostCommand(6);
  ui->ProcessCommands();
  EXPECT_FALSE(s[9]->log.empty());
}

TEST_F(InterfaceTest, BoardCommandsWaitFortyFiveFramesAfterAnAcceptedOne) {
  SpyTree({2});
  std::vector<int> ran;
  for (int n : {52, 53, 59})
    ui->RegisterCommand(n, [&](CInterfaceLayer&, int c) { ran.push_back(c); });
  PostCommand(52);
  ui->ProcessCommands();
  PostCommand(53);
  PostCommand(59);
  ui->ProcessCommands();
  EXPECT_EQ(ran, (std::vector<int>{52, 59}));
  // The run holding 52 guards 53 but not 59. The run after 53's rejection is the first since 52,
  // and these 43 bring the count to 44.
  for (int i = 0; i < 43; ++i) ui->ProcessCommands();
  PostCommand(53);
  ui->ProcessCommands();  // the 45th run since 52: the guard has run out
  EXPECT_EQ(ran, (std::vector<int>{52, 59, 53}));
}

TEST_F(InterfaceTest, UnknownCommandsAreSkipped) {
  auto s = SpyTree({9});
  PostCommand(200);
  PostCommand(-3);
  PostCommand(6);
  ui->ProcessCommands();
  // 200 and -3 are skipped without stopping the loop; 6 then toggles 9, which logs toggle and
  // state1.
  EXPECT_EQ(s[9]->log.size(), 2u);
}

// ---- Keys ----------------------------------------------------------------------------------

TEST(UIHotKeys, AChordFiresOncePerPressOfOneOfItsKeys) {
  CHotKeyTable t;
  // The non-operator table holds 6 chords and the operator table holds 11.
  t.RegisterDefaults(false);
  int down[256] = {};
  down[29] = down[31] = 1;
  EXPECT_EQ(t.Match(down, 31, false), 4);   // S went down last
  EXPECT_EQ(t.Match(down, 29, false), 4);   // or Ctrl
  // A chord matches only when one of its own keys is the one that went down, not on repeat and not
  // while another key is pressed.
  EXPECT_EQ(t.Match(down, 31, true), -1);   // auto-repeat
  down[57] = 1;
  EXPECT_EQ(t.Match(down, 57, false), -1);  // another key while the chord is held
  down[48] = 1;
  EXPECT_EQ(t.Match(down, 48, false), -1);  // Ctrl+B is an operator's
  CHotKeyTable op;
  op.RegisterDefaults(true);
  EXPECT_EQ(op.Match(down, 48, false), 48);
  EXPECT_EQ(op.Count(), 11);
  EXPECT_EQ(t.Count(), 6);
}

TEST_F(InterfaceTest, SingleKeysPostTheirCommands) {
  SpyTree({2});
  CHotKeyTable keys;
  keys.RegisterDefaults(false);
  // hotKeys points at this local table and is cleared at the end, so no later test sees a dangling
  // pointer.
  Game().hotKeys = &keys;
  struct Case {
    int scan;
    int command;
  } cases[] = {{28, 29}, {59, 69}, {61, 3}, {62, 12}};
  for (const Case& c : cases) {
    CommandRing().Clear();
    Input().lastScan = c.scan;
    Input().lastRepeat = false;
    ui->HandleKeys();
    int n = -1;
    // Each single key posts its command once, and the auto-repeat of the same key posts nothing.
    ASSERT_TRUE(CommandRing().Read(&n)) << c.scan;
    EXPECT_EQ(n, c.command);
    Input().lastRepeat = true;
    ui->HandleKeys();
    EXPECT_TRUE(CommandRing().Empty()) << "repeat of " << c.scan;
  }
  // Holding 29 while 45 goes down posts 18.
  Input().keyDown[29] = Input().keyDown[45] = 1;
  Input().lastScan = 45;
  Input().lastRepeat = false;
  ui->HandleKeys();
  int n = -1;
  ASSERT_TRUE(CommandRing().Read(&n));
  EXPECT_EQ(n, 18);
  Game().hotKeys = nullptr;
}

// ---- Mouse dispatch ------------------------------------------------------------------------

TEST_F(InterfaceTest, ATakenPressIsClearedFromTheInputWordAndEveryReleaseEndsThePress) {
  auto* w = new CUIWindow(6, 528, 0, 800, 0, nullptr);
  ui->Root().AddChild(w);
  ui->Build();
  std::vector<uint8_t> bg = SlrBytes(272, 448);
  CMemorySource src(bg);
  ASSERT_EQ(w->SetBackgroundFrom(src), 0);
  w->SetPosition(528, 0);
  w->SetState(kUIOpen);
  // (600, 100) is inside the window, which covers x 528..799.
  InputMouse(kMouseLDown, 600, 100);
  ui->DispatchMouse();
  // A press taken by the interface is cleared from Input().mouseEvent, so the world never sees it.
  EXPECT_EQ(Input().mouseEvent & kMouseLDown, 0u);
  EXPECT_TRUE(ui->LeftPressInProgress());
  InputEndFrame(true);
  InputMouse(kMouseLUp, 600, 100);
  ui->DispatchMouse();
  EXPECT_EQ(Input().mouseEvent & kMouseLUp, 0u);
  EXPECT_FALSE(ui->LeftPressInProgress());
  InputEndFrame(true);
  // Outside the window the press stays for the world.
  InputMouse(kMouseLDown, 100, 100);
  ui->DispatchMouse();
  // The press at (100, 100) is outside every window, so its bit stays set.
  EXPECT_EQ(Input().mouseEvent & kMouseLDown, uint32_t(kMouseLDown));
}

// ---- Widgets -------------------------------------------------------------------------------

TEST_F(InterfaceTest, AButtonAcceptsOnePressPerRepeatIntervalAndPostsOnlyOnItself) {
  auto* w = new CUIGroup(20, 100, 100, 100, 600);
  ui->Root().AddChild(w);
  // The button sits 10, 10 inside the group and posts 77.
  auto* b = new CUIButton(w, 10, 10, nullptr, 77);
  w->AddChild(b);
  ui->Build();
  GiveImage(b->Image(), 40, 20, 4);
  w->SetPosition(100, 100);
  w->SetState(kUIOpen);
  b->Animate();
  EXPECT_EQ(ui->Root().OnLButtonDown(120, 120), 1);
  EXPECT_EQ(b->Visual(), CUIButton::kPressed);
  EXPECT_EQ(ui->Root().OnLButtonUp(120, 120), 1);
  int n = -1;
  ASSERT_TRUE(CommandRing().Read(&n));
  EXPECT_EQ(n, 77);
  // The first AdvanceClock call only sets the base time.
  ui->AdvanceClock(0);
  ui->AdvanceClock(200);  // 12 ticks later
  // A press 12 ticks after the first is still a hit but does not press the button, so the release
  // returns 0 and posts nothing.
  EXPECT_EQ(ui->Root().OnLButtonDown(120, 120), 1);
  EXPECT_FALSE(b->Pressed());
  EXPECT_EQ(ui->Root().OnLButtonUp(120, 120), 0);
  EXPECT_TRUE(CommandRing().Empty());
  ui->AdvanceClock(300);  // 18 ticks after the first press
  EXPECT_EQ(ui->Root().OnLButtonDown(120, 120), 1);
  EXPECT_TRUE(b->Pressed());
  // A press accepted 18 ticks in posts nothing if the release is off the button.
  EXPECT_EQ(ui->Root().OnLButtonUp(300, 300), 0);  // released elsewhere
  EXPECT_TRUE(CommandRing().Empty());
  // Moves light the button without stopping at it.
  EXPECT_EQ(b->OnMouseMove(120, 120), 0);
  EXPECT_EQ(b->Visual(), CUIButton::kHover);
  EXPECT_EQ(b->OnMouseMove(10, 10), 0);
  EXPECT_EQ(b->Visual(), CUIButton::kNormal);
}

TEST_F(InterfaceTest, ATopLevelButtonPostsOnlyWhileItIsItselfOpen) {
  // A top-level button that posts 30 and moves between its own open and closed places.
  auto* b = new CUIButton(nullptr, 0, 0, nullptr, 30, 15, 41);
  b->SetPlaces(300, 400, 300, 600);
  ui->Root().AddChild(b);
  ui->Build();
  GiveImage(b->Image(), 40, 20, 4);
  b->SetPosition(300, 400);
  b->SetState(kUIOpening);
  b->OnLButtonDown(310, 410);
  // While the button is still opening, a release posts nothing.
  EXPECT_EQ(b->OnLButtonUp(310, 410), 0);
  b->SetState(kUIOpen);
  ui->AdvanceClock(0);
  ui->AdvanceClock(1000);
  b->OnLButtonDown(310, 410);
  EXPECT_EQ(b->OnLButtonUp(310, 410), 1);
}

TEST_F(InterfaceTest, ASliderDraggedFarOutsideItsTrackJumpsBack) {
  int value = 50;
  // The track starts at x offset 3 and ends at 218, 215 pixels wide.
  auto* s = new CUISlider(nullptr, 0, 0, nullptr, &value, 3, 53, 218, 70, 31, 37);
  s->SetPlaces(300, 100, 300, -50);
  ui->Root().AddChild(s);
  ui->Build();
  s->SetPosition(300, 100);
  s->SetState(kUIOpen);
  // 43 pixels along a 215-pixel track gives 43 * 100 / 215 = 20; the knob is drawn 10 pixels left
  // of and above the press point.
  EXPECT_EQ(s->OnLButtonDown(300 + 3 + 43, 160), 1);
  EXPECT_EQ(value, 20);
  EXPECT_EQ(s->KnobX(), 300 + 3 + 43 - 10);
  EXPECT_EQ(s->KnobY(), 100 + 61 - 10);
  // Up to 20 pixels past the track still counts and clamps to 100; at 21 the value returns to its
  // value at the press.
  s->OnMouseMove(300 + 218 + 20, 160);  // widened track: still counts, clamped
  EXPECT_EQ(value, 100);
  s->OnMouseMove(300 + 218 + 21, 160);
  EXPECT_EQ(value, 50) << "back to the value at the press";
  // A point 20 pixels above the track's top edge also still counts and gives 0.
  s->OnMouseMove(300 + 3, 100 + 53 - 20);
  EXPECT_EQ(value, 0);
  s->OnLButtonUp(0, 0);
  std::vector<int> posted;
  int n;
  while (CommandRing().Read(&n)) posted.push_back(n);
  // 31 is posted five times over the drag from press to release.
  EXPECT_EQ(posted, (std::vector<int>(5, 31)));
  // x offset 2 is left of the track start at 3, so the press is refused.
  EXPECT_EQ(s->OnLButtonDown(300 + 2, 160), 0);  // left of the track
}

TEST(UIList, TopLineStaysWithinEntriesLessVisibleRows) {
  CUIList l(nullptr, 0, 0, 5);
  l.SetEntries(3);
  l.ScrollDown();
  l.SetTopFraction(0.9);
  EXPECT_EQ(l.GetTopLine(), 0) << "a short list keeps line 0";
  // 20 entries allow a top line of at most 15: half gives 10, the full fraction gives 15, and
  // ScrollDown stays at 15.
  l.SetEntries(20);
  l.SetTopFraction(0.5);
  EXPECT_EQ(l.GetTopLine(), 10);
  l.SetTopFraction(1.0);
  EXPECT_EQ(l.GetTopLine(), 15);
  l.ScrollDown();
  EXPECT_EQ(l.GetTopLine(), 15);
  // A negative top line ends at 0 after ScrollUp.
  l.SetTopLine(-4);
  l.ScrollUp();
  EXPECT_EQ(l.GetTopLine(), 0);
}

TEST_F(InterfaceTest, TabStripHitsEachTabInItsOwnBand) {
  // The three tabs post 4, 5 and 6.
  auto* t = new CUITabStrip(4, 0, 0, -32, 0, nullptr, {4, 5, 6}, {});
  ui->Root().AddChild(t);
  ui->Build();
  std::vector<uint8_t> b = SlrBytes(32, 70, 6);
  CMemorySource src(b);
  ASSERT_EQ(t->Image().LoadFrom(src), 0);
  t->SetPosition(0, 0);
  t->SetState(kUIOpen);
  // The frames are 70 pixels tall, giving bands 0..69, 70..139 and 140..209; y 215 is past all
  // three.
  EXPECT_EQ(t->TabAt(10, 10), 0);
  EXPECT_EQ(t->TabAt(10, 150), 2);
  EXPECT_EQ(t->TabAt(10, 215), -1);
  EXPECT_EQ(t->OnLButtonDown(10, 100), 1);
  int n = -1;
  ASSERT_TRUE(CommandRing().Read(&n));
  EXPECT_EQ(n, 5);
  // While locked, the strip still takes the press but posts nothing.
  t->SetLocked(true);
  EXPECT_EQ(t->OnLButtonDown(10, 100), 1);
  EXPECT_TRUE(CommandRing().Empty());
}

TEST_F(InterfaceTest, PageStackSendsTheMouseOnlyToTheFrontPage) {
  auto* stack = new CUIPageStack(8, 528, 0, 820, 0);
  auto* p0 = new CProbeWindow(0, 0, 0, 0, 0, nullptr);
  auto* p1 = new CProbeWindow(0, 0, 0, 0, 0, nullptr);
  stack->AddChild(p0);
  stack->AddChild(p1);
  ui->Root().AddChild(stack);
  ui->Build();
  std::vector<uint8_t> b = SlrBytes(272, 448);
  CMemorySource s0(b), s1(b);
  p0->SetBackgroundFrom(s0);
  p1->SetBackgroundFrom(s1);
  stack->SetPosition(528, 0);
  stack->SetState(kUIOpen);
  // Both pages share one place, and only the front page gets presses.
  stack->Draw(nullptr);
  EXPECT_EQ(stack->FrontPage(), 0);
  stack->OnLButtonDown(600, 100);
  EXPECT_EQ(p0->taken, 1);
  stack->SelectPage(1);
  stack->OnLButtonDown(600, 100);
  EXPECT_EQ(p1->taken, 1);
  EXPECT_EQ(p0->taken, 1);
}

TEST_F(InterfaceTest, ABattleButtonMovesWithBothButtonsHeldAndClicksWithoutADrag) {
  // The button at 100, 300 posts 39; the hook counts clicks.
  auto* b = new CUIDragButton(43, 100, 300, nullptr, 39);
  ui->Root().AddChild(b);
  ui->Build();
  GiveImage(b->Image(), 40, 40, 4);
  b->SetPosition(100, 300);
  b->SetState(kUIOpen);
  int clicks = 0;
  b->SetClickHook([&] { ++clicks; });
  // A left press and release with no drag is one click.
  b->OnLButtonDown(110, 310);
  b->OnLButtonUp(110, 310);
  EXPECT_EQ(clicks, 1);
  b->OnLButtonDown(110, 310);
  b->OnRButtonDown(110, 310);
  // With both buttons held, a move of (100, 20) shifts the button and its open place by that
  // amount, and the closed place follows 800 pixels to the left.
  b->OnMouseMove(210, 330);
  EXPECT_EQ(b->X(), 200);
  EXPECT_EQ(b->OpenY(), 320);
  EXPECT_EQ(b->ClosedX(), 200 - 800);
  EXPECT_TRUE(b->Dragged());
  // Releasing after a drag is not a click, and the shared DragState is cleared.
  b->OnLButtonUp(210, 330);
  b->OnRButtonUp(210, 330);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(DragState().dragged);
}

}  // namespace
}  // namespace kv
