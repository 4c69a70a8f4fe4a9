// The game's own pointer (a frame of data\cursor.tle drawn at the mouse position) and
// the carried item: an item taken from an inventory cell or an equipment slot that
// travels with the pointer until it is put down. Every change the carried item makes to
// the player's inventory or equipment is reported to the server as a record field.
#pragma once

#include <cstdint>

#include "common/CharRecord.h"

namespace kv {

class CSpriteFrame;

// What the carried item works on: the player's record and the server reports.
class ICarryOwner {
 public:
  virtual ~ICarryOwner() = default;
  virtual CCharRecord& CarryRecord() = 0;
  // Copies the player's record into the world's copy, then sends command 53 with the
  // code and its values.
  virtual void CarryReport(int code, int a, int b) = 0;
  virtual const SItemRecord* CarryItem(int id) const = 0;
  // The player's template number and level, for the wearing checks.
  virtual int CarryTemplate() const = 0;
  virtual int CarryLevel() const = 0;
  // The item's first picture, null when it has none.
  virtual const CSpriteFrame* CarryPicture(int item) const = 0;
};

class CMouseCursor {
 public:
  enum ESource : int { kFromInventory = 0, kFromEquipment = 1 };

  void SetOwner(ICarryOwner* owner) { m_owner = owner; }
  ICarryOwner* Owner() const { return m_owner; }

  // Puts back what is carried, then carries the item.
  void TakeItem(int item, int sourceKind, int sourceSlot);
  // Back to the source slot when no drop or gift waits; nothing is sent.
  void PutBack();
  int GetItem() const { return m_item; }
  int SourceKind() const { return m_sourceKind; }
  int SourceSlot() const { return m_sourceSlot; }
  // The picture centred on (x, y).
  void DrawCarried(int x, int y, uint8_t* dest) const;
  // Released over inventory cell `cell` or equipment slot `slot`.
  void DropIntoInventory(int cell);
  void PlaceInEquipment(int slot);
  // The two reported inventory edits.
  void InsertIntoInventory(int slot, int item);
  void RemoveFromInventory(int slot);
  // The server accepted the drop or gift.
  void ItemLeft();
  void SetPendingTarget(int a, int b) {
    m_pendingA = a;
    m_pendingB = b;
  }
  int GetPendingTarget() const { return m_pendingA; }
  int PendingB() const { return m_pendingB; }
  // Empty, no drop pending (a new game, tests).
  void Reset();

 private:
  bool MayWear(int item, int slot) const;

  ICarryOwner* m_owner = nullptr;
  int m_item = 0;
  int m_sourceKind = kFromInventory;
  int m_sourceSlot = 0;
  int m_pendingA = 0, m_pendingB = 0;
};

// The client's one carried item.
CMouseCursor& MouseCursor();

// Cursor frames: 0 start-up, 1 over a character or marker and on the login screen,
// 3 the world's default, 4 over a map object, 5 choosing a target.
enum ECursorFrame : int {
  kCursorStart = 0,
  kCursorObject = 1,
  kCursorWorld = 3,
  kCursorMapObject = 4,
  kCursorTarget = 5
};

// Loads data\cursor.tle (header skipped unchecked) and selects frame 0. 0 or -1.
int LoadCursorImages();
void SetCursorFrame(int n);
int CursorFrame();
// The current frame with its top-left corner at the mouse position, over the whole
// screen.
void DrawCursor(uint8_t* dest);
void FreeCursorImages();

}  // namespace kv
