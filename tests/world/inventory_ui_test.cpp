// The carried item through the real inventory window: the interface tree from the
// generated pack over the test world, driven by mouse events through whole frames.
#include <fstream>

#include "client/ui/Interface.h"
#include "common/ResFile.h"
#include "tests/world/WorldFixture.h"

namespace kv::test {
namespace {

// Left x of the inventory window on screen, in pixels; every point the tests press, move to or
// release at is measured from it.
constexpr int kWinX = 528;

// Cells are 73 pixels apart across and 52 down, and the added 30 and 20 put the point inside the
// cell: Cell(2, 1) is (528 + 18 + 146 + 30, 445 + 52 + 20) = (722, 517).
SPixel Cell(int c, int r) {
  return {kWinX + 18 + 73 * c + 30, 445 + 52 * r + 20};
}

// Point in equipment slot s, taken from a table of eight positions relative to the window; s must
// lie in 0..7 because nothing checks the index. Slot(1) is (528 + 20 + 30, 60 + 30) = (578, 90).
SPixel Slot(int s) {
  static const int places[8][2] = {{100, 20}, {20, 60}, {180, 70}, {100, 90}, {20, 165}, {180, 165}, {100, 235}, {100, 315}};
  return {kWinX + places[s][0] + 30, places[s][1] + 30};
}

// Builds the interface over the world fixture, enters the player and opens the inventory window
// before each test, so every test starts with the window open.
class InventoryUi : public WorldTest {
 protected:
  // Owned here and reset in TearDown before the world fixture tears down, so the interface never
  // outlives the world it is connected to.
  std::unique_ptr<CInterfaceLayer> ui;
  CCharacterObj* me = nullptr;

  // The order matters: the pack path is set before the interface is built, it is connected to the
  // world before Build, and the player exists before command 6 is posted; the 12 frames let the
  // window reach the open state that the last check requires.
  void SetUp() override {
    if (!std::ifstream(KV_PACK_PATH, std::ios::binary)) GTEST_SKIP() << "no generated pack";
    WorldTest::SetUp();
    PackSetPath(KV_PACK_PATH);
    ui = std::make_unique<CInterfaceLayer>();
    ConnectInterfaceToWorld();
    ui->Build();
    me = Enter(60, 60);
    CUIElement* inv = ui->Find(kUiInventory);
    ASSERT_NE(inv, nullptr);
    PostCommand(6);
    Frame(12);
    ASSERT_EQ(inv->State(), kUIOpen);
  }
  void TearDown() override {
    ui.reset();
    WorldTest::TearDown();
  }

  // Fills the first slots from v and zeroes the rest, then refreshes the window so it shows the
  // new contents; Items({1, 3, 2}) sets slots 0..2 to 1, 3, 2.
  void Items(std::vector<int> v) {
    for (int i = 0; i < kInventorySlots; ++i)
      me->Record().SetInventory(i, i < int(v.size()) ? uint16_t(v[size_t(i)]) : 0);
    ui->RefreshAll();
  }
  // Reads up to the first empty slot, so a gap hides whatever follows it: slots {1, 0, 3} read as
  // {1}.
  std::vector<int> List() {
    std::vector<int> v;
    for (int i = 0; i < kInventorySlots && me->Record().Inventory(i); ++i) v.push_back(me->Record().Inventory(i));
    return v;
  }
  // Press at a, move to b, release at b, a frame for each.
  void Drag(SPixel a, SPixel b) {
    Click(a.x, a.y, kMouseLDown);
    Frame();
    Pointer(b.x, b.y);
    Frame();
    Click(b.x, b.y, kMouseLUp);
    Frame();
  }
  // The record codes of the 53 commands sent, in order.
  std::vector<int> Reports() {
    std::vector<int> v;
    // Byte 0 of a sent command is its code and byte 1 its record code.
    for (const auto& c : sent.commands)
      if (c[0] == 53) v.push_back(c[1]);
    return v;
  }
};

TEST_F(InventoryUi, AnItemMovesFromCellToCell) {
  Items({1, 3, 2});
  sent.Clear();
  // The item is placed after the last one rather than in slot 5, so the list is still 3, 2, 1 with
  // no gap.
  Drag(Cell(0, 0), Cell(2, 1));  // slot 5, past the end of the list
  EXPECT_EQ(List(), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(Reports(), (std::vector<int>{56, 57}));
  EXPECT_EQ(MouseCursor().GetItem(), 0);
  sent.Clear();
  Drag(Cell(1, 0), Cell(1, 0));  // onto its own cell: stored back silently
  EXPECT_EQ(List(), (std::vector<int>{3, 2, 1}));
  EXPECT_TRUE(sent.commands.empty());
  // The press landed on the window, so the player must still stand at the centre of its starting
  // cell.
  EXPECT_EQ(me->Pos().x, CellCentre(60, 60).x) << "presses on the window never walk";
}

TEST_F(InventoryUi, EquipmentSlotsRefuseTheWrongSlotLevelAndClass) {
  struct Case {
    int item;
    int slot;
    bool worn;
  } cases[] = {{1, 2, false}, {6, 0, false}, {7, 1, false}, {1, 1, true}};
  for (const Case& c : cases) {
    Items({c.item, 3});
    // Equipment is cleared for each case so an item worn in an earlier case cannot fill the slot.
    for (int s = 0; s < kEquipmentSlots; ++s) me->Record().SetEquipment(s, 0);
    sent.Clear();
    Drag(Cell(0, 0), Slot(c.slot));
    EXPECT_EQ(MouseCursor().GetItem(), 0) << c.item;
    if (c.worn) {
      EXPECT_EQ(me->Record().Equipment(c.slot), c.item);
      EXPECT_EQ(List(), (std::vector<int>{3}));
      EXPECT_EQ(Reports(), (std::vector<int>{57, 53}));
    } else {
      EXPECT_EQ(me->Record().Equipment(c.slot), 0) << c.item;
      EXPECT_EQ(List(), (std::vector<int>{c.item, 3})) << "back in its cell";
      EXPECT_TRUE(sent.commands.empty()) << c.item;
    }
  }
  // And back from the slot into the inventory.
  sent.Clear();
  // Item 1 is still in slot 1 from the last case; dropped on cell 0 it goes after item 3.
  Drag(Slot(1), Cell(0, 0));
  EXPECT_EQ(me->Record().Equipment(1), 0);
  EXPECT_EQ(List(), (std::vector<int>{3, 1}));
  EXPECT_EQ(Reports(), (std::vector<int>{53, 56}));
}

TEST_F(InventoryUi, ReleasedOnTheMapTheItemIsDroppedAndElsewhereItGoesBack) {
  Items({1, 3});
  sent.Clear();
  SPixel ground = ScreenOf(62, 58);
  Drag(Cell(0, 0), ground);
  // Command 42 has been sent; the item stays on the pointer, with x 62 as its pending target,
  // until the server answers.
  ASSERT_NE(sent.Last(42), nullptr);
  EXPECT_EQ(MouseCursor().GetItem(), 1) << "carried until the server answers";
  EXPECT_EQ(MouseCursor().GetPendingTarget(), 62);
  world->OnDropAccepted();
  EXPECT_EQ(world->GroundItem(62, 58), 1);
  EXPECT_EQ(List(), (std::vector<int>{3}));
  // Released over the window's picture away from the cells: back where it was.
  sent.Clear();
  Drag(Cell(0, 0), SPixel{kWinX + 150, 400});
  EXPECT_EQ(List(), (std::vector<int>{3}));
  EXPECT_EQ(MouseCursor().GetItem(), 0);
  EXPECT_TRUE(sent.commands.empty());
}

TEST_F(InventoryUi, TheSourceCellOfACarriedItemStaysTakenForPickUpsAndGifts) {
  Items({1, 3});
  // Pressing without releasing keeps item 1 on the pointer while the pick-up arrives.
  Click(Cell(0, 0).x, Cell(0, 0).y, kMouseLDown);
  Frame();
  ASSERT_EQ(MouseCursor().GetItem(), 1);
  world->SetGroundItem(60, 60, 2);
  proto::sc::ItemPicked m;
  m.id = kMyId;
  m.x = 60;
  m.y = 60;
  world->OnItemPicked(m);
  EXPECT_EQ(me->Record().Inventory(0), 0) << "the carried item's cell is not free";
  // The picked item takes slot 2 because slot 0 is held for the carried item.
  EXPECT_EQ(me->Record().Inventory(2), 2);
  Click(kWinX + 150, 400, kMouseLUp);
  Frame();
  EXPECT_EQ((std::vector<int>{me->Record().Inventory(0), me->Record().Inventory(1), me->Record().Inventory(2)}),
            (std::vector<int>{1, 3, 2}));
  // 80 items, one of them on the pointer: a gift is refused.
  std::vector<int> many(80, 3);
  many[0] = 1;
  Items(many);
  Click(Cell(0, 0).x, Cell(0, 0).y, kMouseLDown);
  Frame();
  sent.Clear();
  proto::sc::GiftOffer g;
  g.giver = 300;
  g.item = 3;
  world->OnGiftOffer(g);
  // A command goes out, but no record report, because nothing was stored.
  ASSERT_FALSE(sent.commands.empty());
  EXPECT_TRUE(Reports().empty()) << "nothing was stored";
  EXPECT_EQ(me->Record().Inventory(0), 0);
  Click(kWinX + 150, 400, kMouseLUp);
  Frame();
  EXPECT_EQ(me->Record().Inventory(0), 1);
}

TEST_F(InventoryUi, AnItemFromTheEquipmentStaysCarriedOverAFullInventoryThenGoesBack) {
  // With every cell full, an item from the equipment has nowhere to go, so the release puts it
  // back in slot 1 without sending anything.
  std::vector<int> full(kInventorySlots, 3);
  Items(full);
  me->Record().SetEquipment(1, 1);
  sent.Clear();
  Click(Slot(1).x, Slot(1).y, kMouseLDown);
  Frame();
  ASSERT_EQ(MouseCursor().GetItem(), 1);
  Pointer(Cell(0, 0).x, Cell(0, 0).y);
  Frame();
  Click(Cell(0, 0).x, Cell(0, 0).y, kMouseLUp);
  Frame();
  EXPECT_EQ(MouseCursor().GetItem(), 0);
  EXPECT_EQ(me->Record().Equipment(1), 1);
  EXPECT_TRUE(sent.commands.empty());
}

}  // namespace
}  // namespace kv::test
