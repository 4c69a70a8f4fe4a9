// The inventory window: the eight equipment slots, the item grid (element 11) of six cells
// that scrolls by rows of three, and its scroll bar. Presses and releases on them are the
// carried item's operations.
#include <algorithm>
#include <cstdio>
#include <string>

#include "client/gfx/MouseCursor.h"
#include "client/gfx/SpritesEx.h"
#include "client/gfx/TextSystem.h"
#include "client/shell/Game.h"
#include "client/ui/Interface.h"
#include "client/ui/windows/WindowKit.h"
#include "client/ui/windows/Windows.h"

namespace kv {

namespace {

constexpr int kGridId = 11;
// The grid shows three columns by two rows of 73 by 52 cells. m_top counts rows, not slots.
constexpr int kGridX = 18, kGridY = 445, kCellW = 73, kCellH = 52, kColumns = 3, kRows = 2;
constexpr int kSlotW = 60, kSlotH = 62;
constexpr int kSlotPlaces[kEquipmentSlots][2] = {{100, 20}, {20, 60},   {180, 70},  {100, 90},
                                                 {20, 165}, {180, 165}, {100, 235}, {100, 315}};

// May return null, and each caller checks before touching the carry record.
ICarryOwner* Owner() {
  return MouseCursor().Owner();
}

// An item of 0 or less, or a missing owner, draws nothing. Otherwise the frame is centred on (cx,
// cy) by subtracting half its size.
void DrawItemCentred(int item, int cx, int cy, uint8_t* dest) {
  ICarryOwner* o = Owner();
  const CSpriteFrame* f = o && item > 0 ? o->CarryPicture(item) : nullptr;
  if (f && f->HasPicture()) f->Draw(cx - f->width / 2, cy - f->height / 2, dest);
}

// The six cells of the inventory, three to a row.
class CItemGrid : public CUIList {
 public:
  explicit CItemGrid(CUIElement* window) : CUIList(window, kGridX, kGridY, kRows) { m_id = kGridId; }

  // The slot under the point, -1 outside the cells.
  int SlotAt(int x, int y) const {
    const int rx = x - m_x, ry = y - m_y;
    if (rx < 0 || ry < 0 || rx >= kColumns * kCellW || ry >= kRows * kCellH) return -1;
    // Example: with m_top 1 and the point at (80, 60) inside the grid, the row is 1 + 60/52 = 2
    // and the column is 80/73 = 1, so the slot is 2*3 + 1 = 7. Slots past kInventorySlots give -1.
    const int slot = (m_top + ry / kCellH) * kColumns + rx / kCellW;
    return slot < kInventorySlots ? slot : -1;
  }

  void Refresh() override {
    // One row past the last item, so there is always a free cell to drop on.
    ICarryOwner* o = Owner();
    int last = -1;
    if (o)
      for (int i = 0; i < kInventorySlots; ++i)
        if (o->CarryRecord().Inventory(i)) last = i;
    // An empty inventory gives 0/3 + 1 = 1 row. A last item in slot 5 gives 6/3 + 1 = 3 rows. The
    // result is capped at the total row count, rounded up.
    SetEntries(std::min((last + 1) / kColumns + 1, (kInventorySlots + kColumns - 1) / kColumns));
  }

  int OnLButtonDown(int x, int y) override {
    if (m_state != kUIOpen) return 0;
    const int slot = SlotAt(x, y);
    if (slot < 0) return 0;
    ICarryOwner* o = Owner();
    if (!o) return 1;
    CCharRecord& r = o->CarryRecord();
    // Only a filled slot with no pending cursor target is taken. The slot is cleared right after,
    // so the item is held by the cursor alone.
    if (int item = r.Inventory(slot); item > 0 && MouseCursor().GetPendingTarget() == 0) {
      MouseCursor().TakeItem(item, CMouseCursor::kFromInventory, slot);
      r.SetInventory(slot, 0);
      if (UI()) UI()->NoteItemTaken();
      m_parent->Refresh();
    }
    // Any press on a cell is consumed even when nothing was taken, while presses outside the cells
    // return 0 for other elements.
    return 1;
  }

  int OnLButtonUp(int x, int y) override {
    if (m_state != kUIOpen) return 0;
    const int slot = SlotAt(x, y);
    if (slot < 0) return 0;
    // The drop happens only when the cursor holds an item and has no pending target. The grid then
    // recounts its rows.
    if (MouseCursor().GetItem() > 0 && MouseCursor().GetPendingTarget() == 0) {
      MouseCursor().DropIntoInventory(slot);
      Refresh();
    }
    return 1;
  }

  int OnMouseMove(int x, int y) override {
    // Returns 0 so neighbours still see the move.
    m_hover = m_state == kUIOpen ? SlotAt(x, y) : -1;
    return 0;
  }

  void Draw(uint8_t* dest) override {
    // Follow runs before the closed check so the grid keeps tracking the window.
    Follow();
    if (m_state == kUIClosed || !dest) return;
    ICarryOwner* o = Owner();
    if (!o) return;
    const CCharRecord& r = o->CarryRecord();
    for (int row = 0; row < kRows; ++row)
      for (int c = 0; c < kColumns; ++c) {
        const int slot = (m_top + row) * kColumns + c;
        if (slot >= kInventorySlots) continue;
        // Cell centres sit at window x plus 55, 128 or 201, and at window y plus 445 or 497.
        DrawItemCentred(r.Inventory(slot), m_parent->X() + 55 + kCellW * c, m_parent->Y() + kGridY + kCellH * row,
                        dest);
      }
    DrawHoverText(r);
  }

 private:
  void DrawHoverText(const CCharRecord& r) {
    // m_hover already includes m_top, so it indexes the inventory directly.
    if (m_hover < 0 || !Game().text) return;
    const int item = r.Inventory(m_hover);
    const SItemRecord* it = item > 0 && Owner() ? Owner()->CarryItem(item) : nullptr;
    if (!it) return;
    char line[128];
    const std::string& name = UI() && !UI()->Korean() ? it->nameEn : it->name;
    // The tail is limited to 32 bytes, and snprintf cuts the whole line to 127.
    std::snprintf(line, sizeof line, "%s %.32s", name.c_str(), reinterpret_cast<const char*>(it->tail));
    CTextSystem& t = *Game().text;
    const bool shadow = t.Shadow();
    // The caller's shadow setting is saved and put back after drawing.
    t.SetShadow(true);
    t.DrawTextColour(m_parent->X() + 30, m_parent->Y() + 560, line, 15, CTextSystem::kKey, 1);
    t.SetShadow(shadow);
  }

  int m_hover = -1;
};

// One equipment slot: the equipped item's picture in a box of the window's art.
class CEquipmentSlot : public CUIAttached {
 public:
  CEquipmentSlot(CUIElement* window, int slot)
      : CUIAttached(window, kSlotPlaces[slot][0], kSlotPlaces[slot][1]), m_slot(slot) {}

  bool Inside(int x, int y) const {
    // The bounds are strict, so the box's edge pixels do not count as inside.
    return x > m_x && x < m_x + kSlotW && y > m_y && y < m_y + kSlotH;
  }

  int OnLButtonDown(int x, int y) override {
    if (m_state != kUIOpen || !Inside(x, y)) return 0;
    ICarryOwner* o = Owner();
    if (!o) return 1;
    CCharRecord& r = o->CarryRecord();
    // Follows the same take rule as the grid: the slot needs an item and the cursor needs no
    // pending target.
    if (int item = r.Equipment(m_slot); item > 0 && MouseCursor().GetPendingTarget() == 0) {
      MouseCursor().TakeItem(item, CMouseCursor::kFromEquipment, m_slot);
      r.SetEquipment(m_slot, 0);
      if (UI()) UI()->NoteItemTaken();
      m_parent->Refresh();
    }
    return 1;
  }

  int OnLButtonUp(int x, int y) override {
    if (m_state != kUIOpen || !Inside(x, y)) return 0;
    // Needs a held item and no pending target. The whole window is refreshed afterwards.
    if (MouseCursor().GetItem() > 0 && MouseCursor().GetPendingTarget() == 0) {
      MouseCursor().PlaceInEquipment(m_slot);
      m_parent->Refresh();
    }
    return 1;
  }

  void Draw(uint8_t* dest) override {
    Follow();
    if (m_state == kUIClosed || !dest || !Owner()) return;
    // Centres the equipped item in the 60 by 62 box.
    DrawItemCentred(Owner()->CarryRecord().Equipment(m_slot), m_x + kSlotW / 2, m_y + kSlotH / 2, dest);
  }

 private:
  int m_slot;
};

class CInventoryWindow : public CUIWindow {
 public:
  CInventoryWindow() : CUIWindow(kUiInventory, 528, 0, 800, 0, "InvWin.slr") {
    SetAcceptsInput(0);
    // Children are added in this order: the eight slots, the grid, then a scroll bar bound to the
    // grid.
    for (int s = 0; s < kEquipmentSlots; ++s) AddChild(new CEquipmentSlot(this, s));
    m_grid = new CItemGrid(this);
    AddChild(m_grid);
    AddChild(new CUIScrollBar(this, m_grid, 247, 441, 247, 535));
  }

 private:
  CItemGrid* m_grid;
};

}  // namespace

CUIWindow* CreateInventoryWindow(CInterfaceLayer&) {
  return new CInventoryWindow();
}

}  // namespace kv
