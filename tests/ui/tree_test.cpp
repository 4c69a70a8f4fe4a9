// The interface's element tree built against the generated pack: the rows in order, the
// starting states, every child on its window's picture, and the game menu, confirmation
// box and option controls at work.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/gfx/GfxError.h"
#include "client/gfx/SpritesEx.h"
#include "client/shell/Game.h"
#include "client/ui/CommandRing.h"
#include "client/ui/Interface.h"
#include "client/ui/Widgets.h"
#include "client/ui/windows/ConfirmBox.h"
#include "client/ui/windows/GameMenu.h"
#include "client/ui/windows/TextList.h"
#include "common/ResFile.h"

namespace kv {
namespace {

// Same check as in the golden tests: without a readable pack at KV_PACK_PATH, SetUp skips every
// test.
bool HavePack() {
  std::ifstream f(KV_PACK_PATH, std::ios::binary);
  return bool(f);
}

// Reads until the ring reports nothing more, returning the commands in the order they were read.
// This also empties the ring, so each check sees only what was posted since the last drain.
std::vector<int> Drain() {
  std::vector<int> out;
  int n;
  while (CommandRing().Read(&n)) out.push_back(n);
  return out;
}

// Skips the slide: the element goes straight to its open place and state, so hit tests work
// without any ticks.
void OpenNow(CUIElement* e) {
  e->SetPosition(e->OpenX(), e->OpenY());
  e->SetState(kUIOpen);
}

class UiTree : public ::testing::Test {
 protected:
  std::unique_ptr<CInterfaceLayer> ui;
  std::vector<std::string> boxes;

  void SetUp() override {
    if (!HavePack()) GTEST_SKIP() << "no generated pack at " << KV_PACK_PATH;
    // The pack path is set and the message-box hook installed before Build, so pictures reported
    // missing while building land in boxes. The ring is cleared after Build, so commands posted
    // while building reach no test.
    PackSetPath(KV_PACK_PATH);
    SetGfxMessageBoxHook([this](const char* c, const char* t) { boxes.push_back(std::string(c) + ": " + t); });
    ui = std::make_unique<CInterfaceLayer>();
    ui->SetTicks(1);
    ui->Build();
    CommandRing().Clear();
  }

  void TearDown() override {
    // The tree is destroyed before the hook, whose lambda captures this fixture, is removed.
    ui.reset();
    SetGfxMessageBoxHook(nullptr);
    CommandRing().Clear();
  }

  CUIElement* Find(int id) {
    // A missing id is a non-fatal failure, and null is returned, which callers check before use.
    CUIElement* e = ui->Find(id);
    EXPECT_NE(e, nullptr) << "element " << id;
    return e;
  }
};

TEST_F(UiTree, RowsComeInTheirOrder) {
  // The root's children by id, row after row; the zeros are rows whose id is 0. The size assertion
  // pins 41 rows.
  const std::vector<int> ids = {3,  48, 4,  5,  8,  7,  2,  9,  6,  12, 26, 42, 51, 0,  0,  52, 54, 56, 55, 58, 67,
                                68, 69, 61, 64, 59, 60, 50, 65, 49, 10, 35, 57, 36, 37, 38, 39, 40, 41, 0,  0};
  ASSERT_EQ(ui->Root().ChildCount(), int(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ui->Root().Child(int(i))->Id(), ids[i]) << "row " << i + 1;
}

TEST_F(UiTree, EveryElementStartsAtItsPlace) {
  struct SPlace {
    int id, ox, oy, cx, cy, closeDelay;
  };
  // Each entry gives the open place, the closed place and the close delay. Closed places lie off
  // the screen edges, such as x of 800 or more, negative values, or y of 600; element 8 opens at x
  // 528 and rests closed at 820.
  const SPlace places[] = {
      {3, 0, 0, 0, -448, 25},      {48, 24, 24, -504, 24, 0},   {4, 0, 0, -32, 0, 0},       {5, 0, 0, -32, 0, 0},
      {8, 528, 0, 820, 0, 25},     {7, 509, 0, 800, 0, 25},     {2, 0, 448, 0, 629, 25},    {9, 528, 0, 800, 0, 0},
      {6, 528, 0, 800, 0, 0},      {12, 64, 61, 64, 600, 25},   {26, 236, 93, -328, 93, 25}, {51, 528, 0, 800, 0, 0},
      {52, 96, 76, 800, 76, 0},    {54, 96, 76, 800, 76, 0},    {56, 94, 76, 94, 600, 0},   {55, 94, 76, 94, 600, 0},
      {58, 170, 100, 170, 600, 0}, {67, 170, 100, -460, 100, 0}, {68, 256, 250, -288, 250, 25},
      {69, 50, 50, 850, 50, 0},    {61, 528, 0, 800, 0, 0},     {64, 528, 0, 800, 0, 0},    {59, 528, 0, 800, 0, 0},
      {60, 528, 0, 800, 0, 25},    {50, 50, 50, 50, -450, 0},   {65, 0, 0, -528, 0, 0},     {49, 528, 0, 800, 0, 0},
      {10, 528, 0, 800, 0, 0},     {35, 0, 0, 768, 0, 0},       {57, 288, 221, 800, 221, 25}, {36, 230, 240, 230, 600, 0},
      {37, 300, 100, 300, -50, 0}, {38, 300, 175, -220, 175, 0}, {39, 300, 250, 800, 250, 0}, {40, 300, 325, -220, 325, 0},
      {41, 300, 400, 300, 600, 0},
  };
  for (const SPlace& p : places) {
    CUIElement* e = Find(p.id);
    if (!e) continue;
    EXPECT_EQ(e->OpenX(), p.ox) << p.id;
    EXPECT_EQ(e->OpenY(), p.oy) << p.id;
    EXPECT_EQ(e->ClosedX(), p.cx) << p.id;
    EXPECT_EQ(e->ClosedY(), p.cy) << p.id;
    EXPECT_EQ(e->CloseDelay(), p.closeDelay) << p.id;
    // Only elements 2 and 4 start open, at their open places. Every other element starts closed at
    // its closed place.
    const bool open = p.id == 2 || p.id == 4;
    EXPECT_EQ(e->State(), open ? kUIOpen : kUIClosed) << p.id;
    EXPECT_EQ(e->X(), open ? p.ox : p.cx) << p.id;
    EXPECT_EQ(e->Y(), open ? p.oy : p.cy) << p.id;
  }
  EXPECT_EQ(ui->Focused(), ui->Find(3));
  EXPECT_EQ(ui->DefaultFocus(), ui->Find(3));
}

// Excluded windows move to closing rather than closed, since they still slide out. Opening 8 sets
// 59 and 9 closing, and the game menu 35 too.
TEST_F(UiTree, OpeningAWindowClosesTheOnesItExcludes) {
  ui->Open(9);
  ui->Open(12);
  ui->Open(35);  // the game menu excludes the inventory and the group window
  EXPECT_EQ(Find(9)->State(), kUIClosing);
  EXPECT_EQ(Find(12)->State(), kUIClosing);
  ui->Open(59);
  ui->Open(9);
  ui->Open(8);  // the action pages exclude the parameter bonus and the inventory
  EXPECT_EQ(Find(59)->State(), kUIClosing);
  EXPECT_EQ(Find(9)->State(), kUIClosing);
  EXPECT_EQ(Find(35)->State(), kUIClosing);
}

TEST_F(UiTree, TheLargeChatWindowShowsTheSmallOnesLines) {
  CUIElement* chat = Find(2);
  CUIElement* big = Find(3);
  // Both windows hand out the same line, colour and input buffers, checked by pointer equality. So
  // a line added to the chat window reads back from the large one at index 1 with its colour 69,
  // and the carets agree.
  chat->AddLine("hello", 69);
  ASSERT_NE(big->GetLines(), nullptr);
  EXPECT_EQ(big->GetLines(), chat->GetLines());
  EXPECT_STREQ(big->GetLines()[1], "hello");
  EXPECT_EQ(big->GetLineColours()[1], 69);
  EXPECT_EQ(big->GetInputBuffer(), chat->GetInputBuffer());
  EXPECT_EQ(big->GetInputMaxLength(), 80);
  int bx, by, cx, cy;
  big->GetInputCaret(&bx, &by);
  chat->GetInputCaret(&cx, &cy);
  EXPECT_EQ(bx, cx);
  EXPECT_EQ(by, cy);
}

// ---- Pictures ------------------------------------------------------------------------------

SPoint FrameSize(const CSlrSprite* s) {
  // A null sprite or one without frames gives a zero size, which the callers' width checks then
  // report.
  if (!s || s->GetFrameCount() == 0) return {};
  return s->GetSize(0);
}

// Every attached child of g lies on g's frame 0 (w x h); groups inside are checked too.
void CheckChildren(CUIGroup* g, int w, int h, const std::string& where) {
  // Text lists are checked by their own offset and size. Nested windows are checked against their
  // own picture and then recursed into. Other children attached directly to g must fit inside w by
  // h at the size of their frame 0.
  for (int i = 0; i < g->ChildCount(); ++i) {
    CUIElement* c = g->Child(i);
    const std::string name = where + "/child " + std::to_string(i) + " (id " + std::to_string(c->Id()) + ")";
    if (auto* list = dynamic_cast<CTextList*>(c)) {
      EXPECT_GE(list->OffsetX(), 0) << name;
      EXPECT_GE(list->OffsetY(), 0) << name;
      EXPECT_LE(list->OffsetX() + list->Width(), w) << name;
      EXPECT_LE(list->OffsetY() + list->Height(), h) << name;
      continue;
    }
    if (auto* page = dynamic_cast<CUIWindow*>(c)) {
      page->EnsureImage();
      const SPoint s = FrameSize(page->Background());
      EXPECT_GT(s.x, 0) << name << " " << page->ImageFile() << " has no picture";
      CheckChildren(page, s.x, s.y, name);
      continue;
    }
    auto* a = dynamic_cast<CUIAttached*>(c);
    // Children attached to another parent, children that are not attached, and scroll bars are
    // left out here.
    if (!a || a->Parent() != g || dynamic_cast<CUIScrollBar*>(c)) continue;
    if (c->Image().GetFrameCount() == 0) {
      // Only the fields drawn as text carry no picture.
      continue;
    }
    const SPoint s = FrameSize(&c->Image());
    EXPECT_GE(a->OffsetX(), 0) << name;
    EXPECT_GE(a->OffsetY(), 0) << name;
    // For example, an image 215 wide at offset 300 on a 500-wide window ends at 515 and fails.
    EXPECT_LE(a->OffsetX() + s.x, w) << name << " is " << s.x << " wide";
    EXPECT_LE(a->OffsetY() + s.y, h) << name << " is " << s.y << " high";
  }
}

TEST_F(UiTree, EveryChildLiesOnItsWindowsPicture) {
  CUIGroup& root = ui->Root();
  for (int i = 0; i < root.ChildCount(); ++i) {
    CUIElement* e = root.Child(i);
    const std::string name = "row " + std::to_string(i + 1) + " (id " + std::to_string(e->Id()) + ")";
    if (auto* w = dynamic_cast<CUIWindow*>(e)) {
      // A window naming no picture has nothing for its children to lie on, so it is skipped.
      if (!w->ImageFile()[0]) continue;
      w->EnsureImage();
      const SPoint s = FrameSize(w->Background());
      EXPECT_GT(s.x, 0) << name << " " << w->ImageFile() << " has no picture";
      // At its open place the window lies on the screen.
      EXPECT_LE(w->OpenX() + s.x, 800) << name;
      EXPECT_LE(w->OpenY() + s.y, 600) << name;
      CheckChildren(w, s.x, s.y, name);
    } else if (auto* g = dynamic_cast<CUIGroup*>(e)) {
      // Groups that are not windows have no picture, so their children are checked against the
      // whole 800 by 600 screen.
      CheckChildren(g, 800, 600, name);  // the page stack and the battle bar
    }
  }
}

TEST_F(UiTree, EveryPictureTheTreeNamesIsInThePack) {
  // Whatever SetUp's Build recorded is dropped first. Then a depth-first walk with an explicit
  // stack makes every window at every depth load its picture, and each missing one adds a box.
  boxes.clear();
  // Windows load their pictures on first use; the widgets already have theirs.
  CUIGroup& root = ui->Root();
  std::vector<CUIElement*> todo;
  for (int i = 0; i < root.ChildCount(); ++i) todo.push_back(root.Child(i));
  while (!todo.empty()) {
    CUIElement* e = todo.back();
    todo.pop_back();
    if (auto* w = dynamic_cast<CUIWindow*>(e)) w->EnsureImage();
    if (auto* g = dynamic_cast<CUIGroup*>(e))
      for (int i = 0; i < g->ChildCount(); ++i) todo.push_back(g->Child(i));
  }
  // The streamed message, boxes.front() included, is evaluated only when the expectation fails, so
  // an empty list is never indexed.
  EXPECT_TRUE(boxes.empty()) << boxes.size() << " pictures missing, first: " << boxes.front();
  // Rebuilding a tree reports nothing missing either.
  boxes.clear();
  // A fresh tree is built on the same pack and hook to check that building reports nothing either.
  ui.reset();
  ui = std::make_unique<CInterfaceLayer>();
  ui->Build();
  EXPECT_TRUE(boxes.empty()) << boxes.size() << " pictures missing";
}

// ---- Game menu -----------------------------------------------------------------------------

class GameMenu : public UiTree {
 protected:
  CGameMenu* menu = nullptr;
  void SetUp() override {
    UiTree::SetUp();
    if (IsSkipped()) return;
    // The game menu is looked up by its constant id, and the fixture fails unless that element is
    // a CGameMenu.
    menu = dynamic_cast<CGameMenu*>(ui->Find(kUiGameMenu));
    ASSERT_NE(menu, nullptr);
  }
  // The middle of entry k where it rests.
  static void Middle(int k, int* x, int* y) {
    // The point used is 100 right and 18 down from where EntryEnd says entry k comes to rest.
    CGameMenu::EntryEnd(k, x, y);
    *x += 100;
    *y += 18;
  }
};

TEST_F(GameMenu, EntriesFlyInWithTheMenu) {
  struct SCase {
    int menuX;
    int k, x, y;
  };
  // Entry positions follow the menu's x, from each start at 768 to each end at 0. Halfway is the
  // average: entry 1 goes from (-100,600) to (300,240), so at 384 it sits at (100,420).
  const SCase cases[] = {
      {768, 0, 300, -40}, {768, 1, -100, 600}, {768, 2, 800, 600},  // closed: at their starts
      {384, 0, 300, 80},  {384, 1, 100, 420},  {384, 2, 550, 440},  // half way
      {0, 0, 300, 200},   {0, 1, 300, 240},    {0, 2, 300, 280},    // open: at their ends
  };
  for (const SCase& c : cases) {
    menu->SetPosition(c.menuX, 0);
    int x, y;
    menu->EntryPosition(c.k, &x, &y);
    EXPECT_EQ(x, c.x) << "menu at " << c.menuX << " entry " << c.k;
    EXPECT_EQ(y, c.y) << "menu at " << c.menuX << " entry " << c.k;
  }
}

TEST_F(GameMenu, HoverAndPressPostTheEntrysCommand) {
  // The test first requires the menu's image to have three frames.
  ASSERT_EQ(menu->Image().GetFrameCount(), 3);
  int x, y;
  Middle(1, &x, &y);
  // Closed: nothing is hovered or pressed.
  EXPECT_EQ(ui->Root().OnMouseMove(x, y), 0);
  EXPECT_EQ(menu->Hovered(), -1);
  EXPECT_EQ(menu->OnLButtonDown(x, y), 0);
  EXPECT_TRUE(Drain().empty());

  OpenNow(menu);
  for (int k = 0; k < 3; ++k) {
    Middle(k, &x, &y);
    EXPECT_NE(ui->Root().OnMouseMove(x, y), 0);
    EXPECT_EQ(menu->Hovered(), k);
    EXPECT_NE(ui->Root().OnLButtonDown(x, y), 0);
    // Entry k posts command 16+k, so entries 0, 1 and 2 post 16, 17 and 18.
    EXPECT_EQ(Drain(), std::vector<int>{16 + k});
    // The press clears the hover: a second press without a move posts nothing.
    EXPECT_EQ(menu->Hovered(), -1);
    menu->OnLButtonDown(x, y);
    EXPECT_TRUE(Drain().empty());
  }
  // Beside the entries nothing is hovered.
  menu->OnMouseMove(100, 100);
  EXPECT_EQ(menu->Hovered(), -1);
  menu->OnLButtonDown(100, 100);
  EXPECT_TRUE(Drain().empty());
}

TEST_F(GameMenu, ThePointerTurnsBesideTheHoveredEntry) {
  CSlrSprite pointer;
  ASSERT_EQ(pointer.Load("data\\MenuPointer.slr"), 0);
  ASSERT_EQ(pointer.GetFrameCount(), 9);
  OpenNow(menu);
  int x, y;
  Middle(2, &x, &y);
  menu->OnMouseMove(x, y);
  ASSERT_EQ(menu->Hovered(), 2);
  // The pointer is drawn 65 left and 15 up of entry 2's end at (300,280).
  const int px = 300 - 65, py = 280 - 15;
  const SPoint size = pointer.GetSize(0);
  std::vector<uint8_t> screen(800 * 600), expect(800 * 600);
  for (int draw = 0; draw < 20; ++draw) {
    // Each pointer frame lasts two draws, and the nine frames repeat every 18 draws, so draws 18
    // and 19 show frame 0 again. After 20 draws the test expects the counter at 2.
    const int frame = (draw % 18) / 2;
    std::fill(screen.begin(), screen.end(), 0);
    std::fill(expect.begin(), expect.end(), 0);
    menu->Draw(screen.data());
    pointer.Draw(frame, px, py, expect.data());
    bool same = true;
    // Only the pointer's rectangle is compared, row by row, and rows past the screen's bottom are
    // skipped.
    for (int r = py; r < py + size.y && r < 600; ++r)
      same = same && std::memcmp(&screen[size_t(r) * 800 + px], &expect[size_t(r) * 800 + px], size_t(size.x)) == 0;
    EXPECT_TRUE(same) << "draw " << draw << " should show pointer frame " << frame;
  }
  EXPECT_EQ(menu->PointerCounter(), 2);
  // No hover, no pointer.
  menu->OnMouseMove(10, 10);
  std::fill(screen.begin(), screen.end(), 0);
  menu->Draw(screen.data());
  bool blank = true;
  // Once nothing is hovered, every pixel in the pointer's rectangle must stay 0.
  for (int r = py; r < py + size.y; ++r)
    for (int c = px; c < px + size.x; ++c) blank = blank && screen[size_t(r) * 800 + c] == 0;
  EXPECT_TRUE(blank);
}

// ---- Confirmation box and profile ----------------------------------------------------------

TEST_F(UiTree, ConfirmationBoxAnswersOnReleaseOverThePressedArea) {
  auto* box = dynamic_cast<CConfirmBox*>(ui->Find(kUiConfirm));
  ASSERT_NE(box, nullptr);
  OpenNow(box);
  // The box opens at (230,240). The yes area is probed at x 470, the no area at x 510, and both on
  // row 255.
  const int yesX = 230 + 240, noX = 230 + 280, rowY = 240 + 15;
  struct SCase {
    int downX, downY, upX, upY;
    std::vector<int> posted;
  };
  // Only a release over the area that was pressed posts: 19 for yes, 20 for no. Releasing
  // elsewhere, on the border at x 490, or pressing on row 240 posts nothing.
  const SCase cases[] = {
      {yesX, rowY, yesX, rowY, {19}},
      {noX, rowY, noX, rowY, {20}},
      {yesX, rowY, noX, rowY, {}},          // released on the other area
      {noX, rowY, noX, 240 + 31, {}},       // released below the areas
      {230 + 260, rowY, 230 + 260, rowY, {}},  // the border between them is neither
      {yesX, 240, yesX, 240, {}},           // the row above the areas
  };
  for (const SCase& c : cases) {
    // Each case moves, presses, moves and releases like a real pointer. After every release,
    // including those that post nothing, no area may stay pressed.
    ui->Root().OnMouseMove(c.downX, c.downY);
    ui->Root().OnLButtonDown(c.downX, c.downY);
    ui->Root().OnMouseMove(c.upX, c.upY);
    ui->Root().OnLButtonUp(c.upX, c.upY);
    EXPECT_EQ(Drain(), c.posted) << "down " << c.downX << "," << c.downY << " up " << c.upX << "," << c.upY;
    EXPECT_EQ(box->PressedArea(), CConfirmBox::kNone);
  }
  ui->Root().OnMouseMove(yesX, rowY);
  EXPECT_EQ(box->Hovered(), CConfirmBox::kYes);
  ui->Root().OnMouseMove(noX, rowY);
  EXPECT_EQ(box->Hovered(), CConfirmBox::kNo);
}

TEST_F(UiTree, EscOnTheConfirmationBoxOrProfileAnswersThroughTheProcessor) {
  // The box lies above the chat window, so it takes the right click.
  OpenNow(Find(kUiConfirm));
  // The right click returns the id of the element that took it. The box posts 20, the same command
  // as its no area.
  EXPECT_EQ(ui->Root().OnRightClickOutside(), kUiConfirm);
  EXPECT_EQ(Drain(), std::vector<int>{20});
  EXPECT_EQ(Find(kUiConfirm)->State(), kUIOpen);  // the processor closes it, not the click
  // The box is closed by hand, so the profile case below gets the right click instead.
  Find(kUiConfirm)->SetState(kUIClosed);

  OpenNow(Find(kUiProfile));
  EXPECT_EQ(ui->Root().OnRightClickOutside(), kUiProfile);
  EXPECT_EQ(Drain(), std::vector<int>{12});
  EXPECT_EQ(Find(kUiProfile)->State(), kUIOpen);
}

// ---- Options ---------------------------------------------------------------------------------

TEST_F(UiTree, OptionSlidersMoveTheSharedValues) {
  struct SCase {
    int id;
    int* value;
    int command;
  };
  // Each slider moves one shared value of the layer and posts its own command.
  const SCase cases[] = {{37, &ui->musicVolume, 31}, {38, &ui->soundVolume, 32}, {39, &ui->gamma, 33}};
  for (const SCase& c : cases) {
    auto* s = dynamic_cast<CUISlider*>(Find(c.id));
    ASSERT_NE(s, nullptr) << c.id;
    OpenNow(s);
    *c.value = 70;
    const int ox = s->OpenX(), oy = s->OpenY();
    // A press 86 pixels into the 215-pixel track: 40.
    EXPECT_NE(ui->Root().OnLButtonDown(ox + 3 + 86, oy + 60), 0) << c.id;
    EXPECT_EQ(*c.value, 40) << c.id;
    // Dragged to the track's right end and beyond it (within 20 pixels): 100.
    ui->Root().OnMouseMove(ox + 218 + 15, oy + 60);
    EXPECT_EQ(*c.value, 100) << c.id;
    // Dragged far away: back to where the press began.
    ui->Root().OnMouseMove(ox + 218 + 40, oy + 60);
    EXPECT_EQ(*c.value, 70) << c.id;
    // Dragged back to the track's start, the value reads 0, and the release keeps it there.
    ui->Root().OnMouseMove(ox + 3, oy + 60);
    ui->Root().OnLButtonUp(ox + 3, oy + 60);
    EXPECT_EQ(*c.value, 0) << c.id;
    const std::vector<int> posted = Drain();
    ASSERT_FALSE(posted.empty());
    // Any number of commands may be posted, but each must be this slider's command.
    for (int n : posted) EXPECT_EQ(n, c.command) << c.id;
    // Each slider is closed again before the next case runs.
    s->SetState(kUIClosed);
  }
}

TEST_F(UiTree, StageEffectIsMarkedAndBackReturnsToTheMenu) {
  // Stage effect starts at 1. Its check box shows that value and posts no command (0).
  EXPECT_EQ(ui->stageEffect, 1);
  auto* box = dynamic_cast<CUICheckBox*>(Find(kUiStageEffect));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Value(), 1);
  EXPECT_EQ(box->Command(), 0);

  auto* back = dynamic_cast<CUIButton*>(Find(kUiOptionsBack));
  ASSERT_NE(back, nullptr);
  OpenNow(back);
  ASSERT_GT(back->Image().GetFrameCount(), 0);
  const SPoint s = back->Image().GetSize(0);
  // The back button's open place is (300,400), so the press lands in the middle of its frame 0.
  // The press and release together post 30.
  const int x = 300 + s.x / 2, y = 400 + s.y / 2;
  EXPECT_NE(ui->Root().OnLButtonDown(x, y), 0);
  EXPECT_NE(ui->Root().OnLButtonUp(x, y), 0);
  EXPECT_EQ(Drain(), std::vector<int>{30});
}

// ---- Battle buttons --------------------------------------------------------------------------

TEST_F(UiTree, BattleButtonClicksOpenAndCloseTheirPages) {
  CUIElement* bar = Find(kUiBattleBar);
  ASSERT_NE(bar, nullptr);
  // Ids 46 and 47 are children of the battle bar, found through the bar rather than the layer.
  CUIElement* reaction = bar->FindChild(46);
  CUIElement* support = bar->FindChild(47);
  ASSERT_NE(reaction, nullptr);
  ASSERT_NE(support, nullptr);
  // A click on a closed page posts 44 and then that page's command (14 or 15). Clicking support a
  // second time posts only 5.
  reaction->Click();
  EXPECT_EQ(Drain(), (std::vector<int>{44, 14}));
  support->Click();
  EXPECT_EQ(Drain(), (std::vector<int>{44, 15}));
  support->Click();
  EXPECT_EQ(Drain(), std::vector<int>{5});
  reaction->Click();
  EXPECT_EQ(Drain(), (std::vector<int>{44, 14}));
}

TEST_F(UiTree, ReleasingABattleButtonPostsItsMode) {
  CUIElement* bar = Find(kUiBattleBar);
  ASSERT_NE(bar, nullptr);
  // Releasing the bar buttons 43 to 47 posts modes 39 to 43, the button's id minus 4.
  const int modes[] = {39, 40, 41, 42, 43};
  for (int i = 0; i < 5; ++i) {
    CUIElement* b = bar->FindChild(43 + i);
    ASSERT_NE(b, nullptr);
    OpenNow(b);
    ASSERT_GT(b->Image().GetFrameCount(), 0);
    // Each press lands 10 pixels inside the button's current place, which OpenNow has just set.
    const int x = b->X() + 10, y = b->Y() + 10;
    EXPECT_NE(ui->Root().OnLButtonDown(x, y), 0);
    ui->Root().OnLButtonUp(x, y);
    EXPECT_EQ(Drain(), std::vector<int>{modes[i]}) << "button " << 43 + i;
  }
}

}  // namespace
}  // namespace kv
