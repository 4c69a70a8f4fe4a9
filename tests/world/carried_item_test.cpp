/*
 * Checks how the mouse cursor carries an item between the inventory and equipment slots of a
 * character record. A fake owner supplies the record, item records, template and level, and logs
 * every report the cursor sends. Each test can then compare the resulting slot contents with the
 * exact order of reports. Items are taken through the fixture helpers, which empty the source slot
 * after handing the item over. Each take then ends in a drop, a placement, a put-back or a pending
 * target.
 */
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "client/gfx/MouseCursor.h"

namespace kv {
namespace {

struct Report {
  int code, a, b;
  bool operator==(const Report&) const = default;
};

// The player's record and the reports the carried item sends.
struct Owner : ICarryOwner {
  CCharRecord rec;
  std::vector<Report> reports;
  std::map<int, SItemRecord> items;
  int templ = 0, level = 1;

  CCharRecord& CarryRecord() override { return rec; }
  // In the expectations below, 56 carries an insertion index and item, 57 a removal index, and 51
  // and 53 an inventory or equipment slot. Rewriting b records the slot's content at the moment of
  // the report.
  void CarryReport(int code, int a, int b) override {
    // Codes 51 and 53 carry the slot's content as it is now.
    if (code == 51) b = rec.Inventory(a);
    if (code == 53) b = rec.Equipment(a);
    reports.push_back({code, a, b});
  }
  const SItemRecord* CarryItem(int id) const override {
    auto it = items.find(id);
    return it == items.end() ? nullptr : &it->second;
  }
  int CarryTemplate() const override { return templ; }
  int CarryLevel() const override { return level; }
  const CSpriteFrame* CarryPicture(int) const override { return nullptr; }

  // Zeroes every slot past v, so List() stops right after the last given item.
  void Inventory(std::vector<int> v) {
    for (int i = 0; i < kInventorySlots; ++i)
      rec.SetInventory(i, i < int(v.size()) ? uint16_t(v[size_t(i)]) : 0);
  }
  std::vector<int> List() const {
    std::vector<int> v;
    // Stops at the first empty slot, so a hole left by a taken item cuts the list short there.
    for (int i = 0; i < kInventorySlots && rec.Inventory(i); ++i) v.push_back(rec.Inventory(i));
    return v;
  }
  // Registers the record CarryItem returns; a restriction of 0 lets every template wear it in
  // these tests.
  void Wearable(int id, int slot, int minLevel = 0, int restriction = 0) {
    SItemRecord r;
    r.slot = slot;
    r.minLevel = minLevel;
    r.restriction = restriction;
    items[id] = r;
  }
};

struct CarriedItem : ::testing::Test {
  Owner o;
  CMouseCursor c;
  void SetUp() override { c.SetOwner(&o); }
  // What the inventory window does on a left press over cell i.
  void TakeFromInventory(int i) {
    c.TakeItem(o.rec.Inventory(i), CMouseCursor::kFromInventory, i);
    // The helper, not the cursor call above, empties the source cell, leaving a zero hole that a
    // later drop closes with report 57.
    o.rec.SetInventory(i, 0);
  }
  void TakeFromEquipment(int s) {
    c.TakeItem(o.rec.Equipment(s), CMouseCursor::kFromEquipment, s);
    o.rec.SetEquipment(s, 0);
  }
};

TEST_F(CarriedItem, MovedBeyondTheListGoesToTheEnd) {
  o.Inventory({10, 11, 12, 13, 14});
  TakeFromInventory(2);
  c.DropIntoInventory(40);
  // Taking slot 2 leaves {10,11,0,13,14}; 12 is inserted at index 5, past the hole, and only then
  // is the hole at 2 removed.
  EXPECT_EQ(o.reports, (std::vector<Report>{{56, 5, 12}, {57, 2, 0}}));
  EXPECT_EQ(o.List(), (std::vector<int>{10, 11, 13, 14, 12}));
  EXPECT_EQ(c.GetItem(), 0);
}

TEST_F(CarriedItem, ReleasedOverItsOwnCellIsStoredBackSilently) {
  o.Inventory({10, 11, 12});
  TakeFromInventory(1);
  c.DropIntoInventory(1);
  EXPECT_TRUE(o.reports.empty());
  EXPECT_EQ(o.List(), (std::vector<int>{10, 11, 12}));
  // The cell after the last one is "its own" too for the last item.
  TakeFromInventory(2);
  // Cell 50 is past the end, which is where item 12 already sat, so nothing moves and nothing is
  // sent.
  c.DropIntoInventory(50);
  EXPECT_TRUE(o.reports.empty());
  EXPECT_EQ(o.List(), (std::vector<int>{10, 11, 12}));
}

TEST_F(CarriedItem, ReleasedOverAFilledCellGoesAfterIt) {
  struct Case {
    int from, over;
    std::vector<int> list;
    std::vector<Report> reports;
  } cases[] = {
      // Down the list: inserted first, then the hole closed.
      {0, 2, {11, 12, 10, 13}, {{56, 3, 10}, {57, 0, 0}}},
      // Up the list: the hole closed first.
      {3, 0, {10, 13, 11, 12}, {{57, 3, 0}, {56, 1, 13}}},
  };
  // For 3 over 0, {10,11,12,0} first loses the hole at 3, then 13 goes in after cell 0 at index 1.
  // For 0 over 2 the insertion at 3 comes first, since removing index 0 first would shift the
  // target.
  for (const Case& k : cases) {
    o.reports.clear();
    o.Inventory({10, 11, 12, 13});
    TakeFromInventory(k.from);
    c.DropIntoInventory(k.over);
    EXPECT_EQ(o.List(), k.list) << k.from << "->" << k.over;
    EXPECT_EQ(o.reports, k.reports) << k.from << "->" << k.over;
  }
}

TEST_F(CarriedItem, FromTheEquipmentIntoTheInventory) {
  o.Inventory({10, 11});
  o.rec.SetEquipment(3, 30);
  TakeFromEquipment(3);
  c.DropIntoInventory(0);
  // The emptied equipment slot is reported first with b 0, then 30 is inserted after cell 0.
  EXPECT_EQ(o.reports, (std::vector<Report>{{53, 3, 0}, {56, 1, 30}}));
  EXPECT_EQ(o.List(), (std::vector<int>{10, 30, 11}));
  EXPECT_EQ(o.rec.Equipment(3), 0);
}

TEST_F(CarriedItem, FullInventoryKeepsTheEquipmentItemCarried) {
  std::vector<int> full(kInventorySlots, 5);
  o.Inventory(full);
  o.rec.SetEquipment(1, 31);
  TakeFromEquipment(1);
  // Every slot is filled, so the drop is refused and the item stays on the cursor.
  c.DropIntoInventory(99);
  EXPECT_TRUE(o.reports.empty());
  EXPECT_EQ(c.GetItem(), 31);
  // The end of the release puts it back.
  c.PutBack();
  EXPECT_EQ(o.rec.Equipment(1), 31);
  EXPECT_EQ(c.GetItem(), 0);
  EXPECT_TRUE(o.reports.empty());
}

TEST_F(CarriedItem, PlacingInTheEquipmentChecksSlotLevelAndClass) {
  o.Wearable(40, 2);                 // slot 2, anyone
  o.Wearable(41, 2, 5);              // level 5
  o.Wearable(42, 2, 0, kClassWhip);  // templates 4 and 5
  o.Wearable(43, 2, 0, 7);           // nobody
  o.level = 4;
  o.templ = 0;
  // At level 4 and template 0, each item fails one check: 41 the level, 42 the template, 43
  // restriction 7.
  for (int item : {41, 42, 43}) {
    o.Inventory({item});
    TakeFromInventory(0);
    c.PlaceInEquipment(2);
    EXPECT_EQ(c.GetItem(), item) << item;
    c.PutBack();
    EXPECT_EQ(o.List(), (std::vector<int>{item})) << item;
  }
  o.Inventory({40});
  TakeFromInventory(0);
  c.PlaceInEquipment(3);  // the wrong slot
  EXPECT_EQ(c.GetItem(), 40);
  c.PutBack();
  EXPECT_TRUE(o.reports.empty());
  // Admitted when level and template fit.
  o.level = 5;
  o.templ = 4;
  for (int item : {40, 41, 42}) {
    o.reports.clear();
    o.rec.SetEquipment(2, 0);
    o.Inventory({7, item, 8});
    TakeFromInventory(1);
    c.PlaceInEquipment(2);
    EXPECT_EQ(c.GetItem(), 0) << item;
    EXPECT_EQ(o.rec.Equipment(2), item);
    EXPECT_EQ(o.List(), (std::vector<int>{7, 8}));
    // The inventory hole is closed and reported before the equipment slot.
    EXPECT_EQ(o.reports, (std::vector<Report>{{57, 1, 0}, {53, 2, item}})) << item;
  }
}

TEST_F(CarriedItem, PlacingSwapsWithTheWornItem) {
  o.Wearable(40, 2);
  o.Inventory({7, 40, 8});
  o.rec.SetEquipment(2, 44);
  TakeFromInventory(1);
  c.PlaceInEquipment(2);
  EXPECT_EQ(o.rec.Equipment(2), 40);
  EXPECT_EQ(o.List(), (std::vector<int>{7, 44, 8}));
  // The worn item takes the freed inventory cell 1 instead of being inserted, so no 56 or 57 is
  // sent.
  EXPECT_EQ(o.reports, (std::vector<Report>{{53, 2, 40}, {51, 1, 44}}));
  // Between equipment slots nothing is sent.
  o.reports.clear();
  o.Wearable(45, 2);
  o.rec.SetEquipment(2, 45);
  o.rec.SetEquipment(6, 40);
  TakeFromEquipment(2);
  // Re-registers 45 for slot 6 so the placement passes the slot check.
  o.Wearable(45, 6);
  c.PlaceInEquipment(6);
  EXPECT_EQ(o.rec.Equipment(6), 45);
  EXPECT_EQ(o.rec.Equipment(2), 40);
  EXPECT_TRUE(o.reports.empty());
}

TEST_F(CarriedItem, PendingDropKeepsTheItemUntilItLeaves) {
  o.Inventory({10, 11, 12});
  TakeFromInventory(1);
  c.SetPendingTarget(120, 88);
  // With a pending target, the put-back keeps the item carried and its source cell empty until
  // ItemLeft.
  c.PutBack();  // a release elsewhere
  EXPECT_EQ(c.GetItem(), 11);
  EXPECT_EQ(o.rec.Inventory(1), 0);
  c.ItemLeft();
  EXPECT_EQ(c.GetItem(), 0);
  EXPECT_EQ(c.GetPendingTarget(), 0);
  EXPECT_EQ(o.List(), (std::vector<int>{10, 12}));
  EXPECT_EQ(o.reports, (std::vector<Report>{{57, 1, 0}}));
  // An equipment item that leaves reports its emptied slot.
  o.reports.clear();
  o.rec.SetEquipment(4, 33);
  TakeFromEquipment(4);
  c.SetPendingTarget(5, 6);
  c.ItemLeft();
  EXPECT_EQ(o.reports, (std::vector<Report>{{53, 4, 0}}));
}

TEST_F(CarriedItem, TakingAnotherPutsTheFirstBack) {
  o.Inventory({10, 11});
  TakeFromInventory(0);
  // The first item is back in slot 0 without reports before the helper clears slot 1.
  TakeFromInventory(1);
  EXPECT_EQ(o.rec.Inventory(0), 10);
  EXPECT_EQ(c.GetItem(), 11);
  EXPECT_TRUE(o.reports.empty());
}

TEST_F(CarriedItem, InventoryEditsAtTheEnds) {
  o.Inventory({1, 2, 3});
  c.InsertIntoInventory(0, 9);
  EXPECT_EQ(o.List(), (std::vector<int>{9, 1, 2, 3}));
  c.RemoveFromInventory(3);
  EXPECT_EQ(o.List(), (std::vector<int>{9, 1, 2}));
  std::vector<int> full(kInventorySlots);
  for (int i = 0; i < kInventorySlots; ++i) full[size_t(i)] = i + 1;
  o.Inventory(full);
  o.reports.clear();
  c.InsertIntoInventory(4, 500);  // no room: nothing
  EXPECT_TRUE(o.reports.empty());
  EXPECT_EQ(o.rec.Inventory(4), 5);
  // These values assume 100 slots: after removing slot 0, the last item 100 sits in slot 98 and
  // slot 99 is empty.
  c.RemoveFromInventory(0);
  EXPECT_EQ(o.rec.Inventory(0), 2);
  EXPECT_EQ(o.rec.Inventory(98), 100);
  EXPECT_EQ(o.rec.Inventory(99), 0);
}

}  // namespace
}  // namespace kv
