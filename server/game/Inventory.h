// Edits of a record's inventory (100 slots, kept packed from slot 0) and equipment
// (8 slots) the way the client makes them, so that both sides end with the same list.
#pragma once

#include <cstdint>

#include "server/WorldData.h"

namespace kv::server::inv {

// Into the first free inventory slot; false when all are taken.
inline bool Add(Record& r, uint16_t item) {
  for (int i = 0; i < rec::kInventorySlots; ++i)
    if (!rec::Inventory(r, i)) {
      rec::SetInventory(r, i, item);
      return true;
    }
  return false;
}

// The client's RemoveFromInventory: the list closes up behind the removed slot.
inline void RemoveSlot(Record& r, int slot) {
  int i = slot;
  for (;;) {
    if (i == rec::kInventorySlots - 1) {
      rec::SetInventory(r, i, 0);
      return;
    }
    if (!rec::Inventory(r, i) && !rec::Inventory(r, i + 1)) return;
    rec::SetInventory(r, i, rec::Inventory(r, i + 1));
    ++i;
  }
}

// The client's InsertIntoInventory: nothing when no slot at or after SLOT is free.
inline void Insert(Record& r, int slot, uint16_t item) {
  int e = slot;
  while (e < rec::kInventorySlots && rec::Inventory(r, e)) ++e;
  if (e == rec::kInventorySlots) return;
  for (int i = e; i > slot; --i) rec::SetInventory(r, i, rec::Inventory(r, i - 1));
  rec::SetInventory(r, slot, item);
}

// The first of the item in the inventory, else in the equipment.
inline bool RemoveItem(Record& r, uint16_t item) {
  for (int i = 0; i < rec::kInventorySlots; ++i)
    if (rec::Inventory(r, i) == item) {
      RemoveSlot(r, i);
      return true;
    }
  for (int i = 0; i < rec::kEquipmentSlots; ++i)
    if (rec::Equipment(r, i) == item) {
      rec::SetEquipment(r, i, 0);
      return true;
    }
  return false;
}

inline bool Has(const Record& r, uint16_t item) {
  for (int i = 0; i < rec::kInventorySlots; ++i)
    if (rec::Inventory(r, i) == item) return true;
  for (int i = 0; i < rec::kEquipmentSlots; ++i)
    if (rec::Equipment(r, i) == item) return true;
  return false;
}

inline int Count(const Record& r) {
  int n = 0;
  for (int i = 0; i < rec::kInventorySlots; ++i) n += rec::Inventory(r, i) != 0;
  return n;
}

}  // namespace kv::server::inv
