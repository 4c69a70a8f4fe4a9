/*
 * Holds the client's single carried item and the pointer images, each as a function-local
 * singleton. The carried item remembers the inventory cell or equipment slot it came from, and the
 * item stays in that cell of the player's record while it is carried. The drop and place methods
 * edit the record through the ICarryOwner and report their edits, moving inventory items by
 * shifting neighbouring cells. The pointer half loads a tile set and draws the chosen frame at the
 * mouse position.
 */
#include "client/gfx/MouseCursor.h"

#include <memory>

#include "client/gfx/ByteSource.h"
#include "client/gfx/RleBlit.h"
#include "client/gfx/SpritesEx.h"
#include "client/shell/Input.h"
#include "common/Log.h"

namespace kv {

namespace {

struct SCursorImages {
  std::unique_ptr<CTileSet> set;
  int frame = 0;
};

SCursorImages& Images() {
  static SCursorImages images;
  return images;
}

}  // namespace

CMouseCursor& MouseCursor() {
  static CMouseCursor cursor;
  return cursor;
}

void CMouseCursor::Reset() {
  m_item = 0;
  m_sourceKind = kFromInventory;
  m_sourceSlot = 0;
  m_pendingA = m_pendingB = 0;
}

void CMouseCursor::TakeItem(int item, int sourceKind, int sourceSlot) {
  if (m_item > 0) PutBack();
  m_item = item;
  m_sourceKind = sourceKind;
  m_sourceSlot = sourceSlot;
}

void CMouseCursor::PutBack() {
  // A pending drop or gift (m_pendingA > 0) keeps the item on the pointer until ItemLeft or Reset;
  // a source slot out of range clears the carried item without writing anything.
  if (m_item <= 0 || m_pendingA > 0 || !m_owner) return;
  CCharRecord& r = m_owner->CarryRecord();
  if (m_sourceKind == kFromInventory) {
    if (m_sourceSlot >= 0 && m_sourceSlot < kInventorySlots) r.SetInventory(m_sourceSlot, uint16_t(m_item));
  } else if (m_sourceSlot >= 0 && m_sourceSlot < kEquipmentSlots) {
    r.SetEquipment(m_sourceSlot, uint16_t(m_item));
  }
  m_item = 0;
}

void CMouseCursor::DrawCarried(int x, int y, uint8_t* dest) const {
  if (m_item <= 0 || !m_owner) return;
  const CSpriteFrame* f = m_owner->CarryPicture(m_item);
  if (!f || !f->HasPicture()) return;
  BlitRle(x - f->width / 2, y - f->height / 2, f->picture.data(), dest);
}

void CMouseCursor::InsertIntoInventory(int slot, int item) {
  if (!m_owner || slot < 0 || slot >= kInventorySlots || item < 0) return;
  CCharRecord& r = m_owner->CarryRecord();
  // Finds the first empty cell at or after slot; with none, the insert is dropped silently.
  // Example: cells [5,7,0], insert 9 at 0: e = 2, the shift gives [5,5,7], then [9,5,7].
  int e = slot;
  while (e < kInventorySlots && r.Inventory(e)) ++e;
  if (e >= kInventorySlots) return;
  for (int i = e; i > slot; --i) r.SetInventory(i, r.Inventory(i - 1));
  r.SetInventory(slot, uint16_t(item));
  m_owner->CarryReport(56, slot, item);
}

void CMouseCursor::RemoveFromInventory(int slot) {
  if (!m_owner || slot < 0 || slot >= kInventorySlots) return;
  CCharRecord& r = m_owner->CarryRecord();
  int i = slot;
  // Pulls each later cell down one place and stops at the first pair of empty cells. Example:
  // [5,7,9,0,0], remove 1: [5,9,0,0,0].
  while (i < kInventorySlots) {
    uint16_t next = i + 1 < kInventorySlots ? r.Inventory(i + 1) : 0;
    if (!r.Inventory(i) && !next) break;
    r.SetInventory(i, next);
    ++i;
  }
  m_owner->CarryReport(57, slot, 0);
}

void CMouseCursor::DropIntoInventory(int cell) {
  if (m_item <= 0 || !m_owner) return;
  CCharRecord& r = m_owner->CarryRecord();
  if (cell >= kInventorySlots) cell = kInventorySlots - 1;
  // The target is one past the last occupied cell at or before cell, so a release over empty cells
  // lands right after the last item. Example: items in 0..2, cell 10 gives t = 3.
  int t = 0;
  for (int i = cell; i >= 0; --i) {
    if (r.Inventory(i)) {
      t = i + 1;
      break;
    }
  }
  if (t >= kInventorySlots) t = kInventorySlots - 1;
  int item = m_item;
  int s = m_sourceSlot;
  // The order keeps each index pointing at the right cell: moving B from 1 to t = 4 in [A,B,C,D]
  // inserts first ([A,B,C,D,B]) and then removes 1, giving [A,C,D,B]; moving towards cell 0
  // removes first, so the insert cannot push the source cell up.
  if (m_sourceKind == kFromInventory) {
    if (s < t) {
      InsertIntoInventory(t, item);
      RemoveFromInventory(s);
    } else if (s > t) {
      RemoveFromInventory(s);
      InsertIntoInventory(t, item);
    } else {
      r.SetInventory(s, uint16_t(item));
    }
  } else {
    // From equipment, a full inventory leaves the item on the pointer; otherwise code 53 is
    // reported for the source slot before the insert.
    if (r.FirstFreeSlot() < 0) return;  // stays carried
    m_owner->CarryReport(53, s, 0);
    InsertIntoInventory(t, item);
  }
  m_item = 0;
}

bool CMouseCursor::MayWear(int item, int slot) const {
  const SItemRecord* it = m_owner->CarryItem(item);
  if (!it) return false;
  return it->slot == slot && it->minLevel <= m_owner->CarryLevel() &&
         ItemClassAdmits(it->restriction, m_owner->CarryTemplate());
}

void CMouseCursor::PlaceInEquipment(int slot) {
  if (m_item <= 0 || !m_owner || slot < 0 || slot >= kEquipmentSlots) return;
  if (!MayWear(m_item, slot)) return;
  CCharRecord& r = m_owner->CarryRecord();
  int s = m_sourceSlot;
  uint16_t worn = r.Equipment(slot);
  // From inventory onto a worn item the two swap in place, with the worn item taking cell s; onto
  // an empty slot the item leaves its cell through RemoveFromInventory, which reports 57. A move
  // between equipment slots swaps the two and reports nothing.
  if (m_sourceKind == kFromInventory) {
    if (worn) {
      r.SetInventory(s, worn);
      r.SetEquipment(slot, uint16_t(m_item));
      m_item = 0;
      m_owner->CarryReport(53, slot, 0);
      m_owner->CarryReport(51, s, 0);
    } else {
      r.SetEquipment(slot, uint16_t(m_item));
      m_item = 0;
      RemoveFromInventory(s);
      m_owner->CarryReport(53, slot, 0);
    }
  } else {
    if (worn && s >= 0 && s < kEquipmentSlots) r.SetEquipment(s, worn);
    r.SetEquipment(slot, uint16_t(m_item));
    m_item = 0;
  }
}

void CMouseCursor::ItemLeft() {
  if (m_item <= 0) return;
  if (m_owner) {
    if (m_sourceKind == kFromInventory)
      RemoveFromInventory(m_sourceSlot);
    else
      m_owner->CarryReport(53, m_sourceSlot, 0);
  }
  m_pendingA = m_pendingB = 0;
  m_item = 0;
}

int LoadCursorImages() {
  SCursorImages& im = Images();
  auto set = std::make_unique<CTileSet>();
  if (set->LoadByName("data\\cursor.tle") != 0) {
    KV_WARN("cursor: data\\cursor.tle could not be read");
    im.set = std::move(set);
    im.frame = 0;
    return -1;
  }
  im.set = std::move(set);
  im.frame = 0;
  return 0;
}

void SetCursorFrame(int n) {
  Images().frame = n;
}

int CursorFrame() {
  return Images().frame;
}

void DrawCursor(uint8_t* dest) {
  SCursorImages& im = Images();
  if (!im.set || !dest) return;
  const CTileFrame* f = im.set->GetTile(im.frame);
  if (!f || !f->HasPicture()) return;
  // The sprite clip defaults to the 800x480 play area, so it is widened to the whole 800x600
  // screen for the pointer and restored afterwards for later sprites.
  SClipRect saved = GetSpriteClip();
  SetSpriteClip(0, 0, 800, 600);
  f->Draw(Input().mouseX, Input().mouseY, dest);
  SetSpriteClip(saved.left, saved.top, saved.right, saved.bottom);
}

void FreeCursorImages() {
  Images().set.reset();
}

}  // namespace kv
