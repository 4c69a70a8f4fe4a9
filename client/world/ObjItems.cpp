// The object layer's items: the carried item's owner, items on the ground, pick-ups,
// drops and gifts.
#include "client/world/ObjLayer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/gfx/MouseCursor.h"
#include "client/shell/Input.h"
#include "client/shell/StringTable.h"
#include "client/ui/CommandRing.h"
#include "client/world/BgLayer.h"
#include "client/world/WorldServices.h"
#include "common/Log.h"
#include "common/ProtocolCodec.h"
#include "common/ProtocolToServer.h"
#include "common/TextCode.h"

namespace kv {

namespace {

// Display times passed to ShowSystemMessage: gift messages use the short one, and the refusal to
// pick up uses the long one.
constexpr int kSystemMessageTicks = 60;
constexpr int kCarryMessageTicks = 200;

// The Korean object particle after a name: 을 after a final consonant, 를 otherwise.
std::string ObjectParticle(const std::string& cp949) {
  // Walks the string one character at a time. A byte of 0x81 or above that has a following byte
  // starts a two-byte character, so last ends at the start of the final character. An empty string
  // leaves last at n and gets 를.
  const auto* s = reinterpret_cast<const uint8_t*>(cp949.data());
  size_t n = cp949.size();
  bool final = false;
  // The last character: two bytes when its lead byte is high.
  size_t i = 0, last = n;
  while (i < n) {
    last = i;
    i += s[i] >= 0x81 && i + 1 < n ? 2 : 1;
  }
  if (last < n && s[last] >= 0x81 && last + 1 < n) {
    uint16_t j = Cp949ToJohab(s[last], s[last + 1]);
    // A Johab final above the fill value means the syllable ends in a consonant; a pair that
    // converts to 0 counts as having no final.
    final = j && JohabFinal(j) > kJohabFinalFill;
  }
  return Utf8ToCp949(final ? "을" : "를");
}

}  // namespace

void CObjectLayer::CarryReport(int code, int a, int b) {
  // The live figure's record is copied into the stored one before the field is sent, so the two
  // agree.
  CopyPlayerRecordBack();
  SendRecordField(code, a, b);
}

int CObjectLayer::CarryTemplate() const {
  return m_templateNo;
}

int CObjectLayer::CarriedSourceSlot() const {
  const CMouseCursor& c = MouseCursor();
  // Returns -1 unless the cursor carries an item taken from the inventory; in that case it returns
  // that item's inventory slot.
  return c.GetItem() > 0 && c.SourceKind() == CMouseCursor::kFromInventory ? c.SourceSlot() : -1;
}

int CObjectLayer::CarryLevel() const {
  // PlayerRecord is not const, hence the cast; the level is only read.
  return const_cast<CObjectLayer*>(this)->PlayerRecord().Level();
}

void CObjectLayer::OnItemPicked(const proto::sc::ItemPicked& m) {
  // The item is read before the cell is cleared below.
  uint16_t item = GroundItem(m.x, m.y);
  CCharacterObj* who = FindCharacter(m.id);
  KV_DEBUG("world: %d picks up item %d at (%d, %d)", int(m.id), int(item), int(m.x), int(m.y));
  if (m.id == m_myId) {
    CCharRecord& r = PlayerRecord();
    int slot = r.FirstFreeSlot(CarriedSourceSlot());
    // With no free slot, everything stops: the ground item stays and no pick-up animation plays.
    if (slot < 0) return;
    // Only a non-empty cell adds to the inventory, and the new slot is reported as field 51.
    if (item) {
      r.SetInventory(slot, item);
      CopyPlayerRecordBack();
      SendRecordField(51, slot);
      WorldServices().refreshInterface();
    }
  }
  // For any picker the cell is emptied, and a known figure plays the pick-up.
  SetGroundItem(m.x, m.y, 0);
  if (who) who->GoPickUp(m.x, m.y, true);
}

void CObjectLayer::OnItemLies(const proto::sc::ItemLies& m) {
  KV_DEBUG("world: item %d lies at (%d, %d)", int(m.item), int(m.x), int(m.y));
  SetGroundItem(m.x, m.y, m.item);
}

void CObjectLayer::OnItemsPlaced(const proto::sc::ItemsPlaced& m) {
  KV_DEBUG("GM_PLACEITEM****%d", int(m.items.size()));
  for (const proto::CPlacedItemEntry& e : m.items) {
    KV_DEBUG("world: item %d lies at (%d, %d)", int(e.item), int(e.x), int(e.y));
    SetGroundItem(e.x, e.y, e.item);
  }
}

void CObjectLayer::OnDropAccepted() {
  CMouseCursor& c = MouseCursor();
  // The item lands on the pending cell that DropCarried stored.
  int x = c.GetPendingTarget(), y = c.PendingB();
  if (c.GetItem() > 0) SetGroundItem(x, y, uint16_t(c.GetItem()));
  c.ItemLeft();
  PostCommand(1);
}

void CObjectLayer::OnDropRefused() {
  CMouseCursor& c = MouseCursor();
  // Clearing the pending target lets DropCarried accept the next drop, and the item returns to
  // where it came from.
  c.SetPendingTarget(0, 0);
  c.PutBack();
}

void CObjectLayer::OnGiftOffer(const proto::sc::GiftOffer& m) {
  CCharRecord& r = PlayerRecord();
  const int carried = CarriedSourceSlot();
  int slot = r.FirstFreeSlot(carried);
  // The gift is refused when there is no free slot, when the slot is at or past kCarryItemLimit,
  // or when CheckCarry fails with the carried item counted.
  bool ok = slot >= 0 && slot < kCarryItemLimit &&
            CheckCarry(r, m.item, m_catalog, carried, carried >= 0 ? MouseCursor().GetItem() : 0) == ECarry::Ok;
  if (!ok) {
    proto::cs::RefuseGift a;
    a.giver = m.giver;
    SendCommand(a);
    return;
  }
  r.SetInventory(slot, m.item);
  CopyPlayerRecordBack();
  SendRecordField(51, slot);
  // The message needs the giver's name, so it is skipped when the giver is not known; the item is
  // still taken and the gift accepted.
  if (CCharacterObj* g = FindCharacter(m.giver)) {
    std::string item = ItemName(m.item);
    std::string giver = g->Record().Name();
    char buf[256];
    if (WorldIsKorean())
      std::snprintf(buf, sizeof buf, Utf8ToCp949("%s님에게서 %s%s 받았습니다.").c_str(), giver.c_str(),
                    item.c_str(), ObjectParticle(item).c_str());
    else
      std::snprintf(buf, sizeof buf, "%s has presented a %s.", giver.c_str(), item.c_str());
    ShowSystemMessage(buf, kSystemMessageTicks);
  }
  WorldServices().refreshInterface();
  proto::cs::AcceptGift a;
  a.giver = m.giver;
  SendCommand(a);
}

void CObjectLayer::OnGiftAccepted() {
  CMouseCursor& c = MouseCursor();
  std::string item = ItemName(c.GetItem());
  char buf[256];
  if (WorldIsKorean())
    std::snprintf(buf, sizeof buf, Utf8ToCp949("%s%s 주었습니다.").c_str(), item.c_str(),
                  ObjectParticle(item).c_str());
  else
    std::snprintf(buf, sizeof buf, "A %s is transfered.", item.c_str());
  ShowSystemMessage(buf, kSystemMessageTicks);
  // The cursor gives up the item that was given.
  c.ItemLeft();
}

void CObjectLayer::OnGiftRefused() {
  CMouseCursor& c = MouseCursor();
  c.SetPendingTarget(0, 0);
  c.PutBack();
  ShowSystemMessage(WorldIsKorean() ? Utf8ToCp949("더 이상 받을 수 없습니다.") : "A item is not transfered.",
                    kSystemMessageTicks);
}

void CObjectLayer::PickUpArrived(CCharacterObj* who, int x, int y) {
  // Only the player's own arrival asks the server. The ground item stays until the server's
  // ItemPicked comes back.
  if (who != Player()) return;
  uint16_t item = GroundItem(x, y);
  if (!item) return;
  const int carried = CarriedSourceSlot();
  ECarry c = CheckCarry(PlayerRecord(), item, m_catalog, carried, carried >= 0 ? MouseCursor().GetItem() : 0);
  if (c == ECarry::Ok) {
    proto::cs::PickUp p;
    p.myId = m_myId;
    p.item = item;
    p.x = uint16_t(x);
    p.y = uint16_t(y);
    SendCommand(p);
    return;
  }
  // The Korean text is the same for both refusals; the English text tells too many items from too
  // heavy ones.
  std::string text = WorldIsKorean()        ? Utf8ToCp949("더 이상 가질 수 없습니다.")
                     : c == ECarry::TooMany ? "You have too many items."
                                            : "You have too heavy items.";
  ShowSystemMessage(text, kCarryMessageTicks);
}

void CObjectLayer::DropCarried(int sx, int sy) {
  CMouseCursor& cur = MouseCursor();
  // A pending target above 0 means a drop or gift is still waiting for its answer, so a second one
  // is refused.
  if (cur.GetItem() <= 0 || m_inBattle || !Player() || cur.GetPendingTarget() > 0) return;
  if (sx < 0 || sy < 0 || sx >= kMapViewWidth || sy >= kMapViewHeight) return;
  SCell cell = m_bg ? m_bg->ScreenToCell(sx, sy) : SCell{sx, sy};
  // Column 0 would leave the pending drop unmarked (its x is 0), so the item could be
  // put back while the server places it: not a place to drop on.
  if (!InsideMap(cell.x, cell.y) || cell.x == 0) return;
  if (Occupant(cell.x, cell.y) != 0) return;
  if (m_bg && (!m_bg->HasTile(cell.x, cell.y) || m_bg->IsBlocked(cell.x, cell.y))) return;
  const SItemRecord* it = m_catalog.Item(cur.GetItem());
  CCharacterObj* c = Hovered();
  // A non-player character with an id below kFirstMonsterId under the pointer receives a gift
  // instead of a drop. An item the catalogue does not know, or whose transfer rule forbids it,
  // goes back.
  if (c && c != Player() && c->Id() < kFirstMonsterId) {
    if (!it || !ItemMayGive(it->transfer)) {
      cur.PutBack();
      return;
    }
    proto::cs::Give g;
    g.receiver = c->Id();
    g.item = uint16_t(cur.GetItem());
    SendCommand(g);
    // The cell is stored as the pending target while the gift answer is awaited.
    cur.SetPendingTarget(cell.x, cell.y);
    return;
  }
  if (!it || !ItemMayDrop(it->transfer)) {
    cur.PutBack();
    return;
  }
  proto::cs::Drop d;
  d.myId = m_myId;
  d.item = uint16_t(cur.GetItem());
  d.x = uint16_t(cell.x);
  d.y = uint16_t(cell.y);
  SendCommand(d);
  // Storing the cell after sending lets OnDropAccepted place the item there once the server
  // agrees.
  cur.SetPendingTarget(cell.x, cell.y);
}

}  // namespace kv
