// Items on the ground and between players: pick-ups, drops and gifts. Each is a cause
// the server checks itself before the ledger changes a record, and the ground and the
// records change in one transaction.
#include <algorithm>
#include <cstdlib>

#include "common/Log.h"
#include "server/GameService.h"
#include "server/game/Inventory.h"
#include "server/game/Session.h"

namespace kv::server {

using namespace proto;

// A body that fails to decode returns false; every other refusal is only logged and returns true.
bool CGameService::OnPickUp(SSession& s, const uint8_t* body, size_t size) {
  cs::PickUp m;
  if (!DecodeBody(body, size, m)) return false;
  int stage = s.obj.stage;
  uint16_t item = m_world.ItemAt(stage, m.x, m.y);
  const SItem* info = m_world.Data().Item(item);
  // The cell must still hold the item the client named, the id must have a record, and the session
  // must hold a character.
  if (stage < 0 || !item || item != m.item || !info || !s.book.hasRecord) {
    KV_DEBUG("game: %s reached for item %u at (%u, %u), where %u lies", s.conn->Peer().c_str(), m.item, m.x,
             m.y, item);
    return true;  // someone was quicker
  }
  // Reach is one cell on each axis, diagonals included: from (10, 10) the cell (11, 9) is
  // reachable, but (12, 10) is not.
  if (std::abs(s.obj.x - m.x) > 1 || std::abs(s.obj.y - m.y) > 1) {
    KV_DEBUG("game: %s reached for an item out of reach", s.conn->Peer().c_str());
    return true;
  }
  // The client's carrying rules: it would not take the item into its inventory.
  if (!m_ledger.MayCarry(s.Rec(), item)) {
    KV_DEBUG("game: %s carries too many items or too much weight", s.conn->Peer().c_str());
    return true;
  }

  // The book is saved so that a failed store can restore it; PickedUp adds the echo that the
  // client's later report must match.
  SBook before = s.book;
  CLedger::PickedUp(s.book, item);
  CTransaction tx(m_db);
  bool ok = tx.Ok() && m_world.TakeGroundItem(stage, m.x, m.y) && m_ledger.Write(s.account.id, s.Rec());
  if (!ok || !tx.Commit()) {
    // The ground is put back only when the cell is now empty.
    if (m_world.ItemAt(stage, m.x, m.y) == 0) m_world.UndoGroundChange(stage, m.x, m.y, item);
    s.book = before;
    KV_ERROR("game: cannot store a pick-up");
    return true;
  }
  // The record has been stored, so the session has nothing unsaved.
  s.dirty = false;
  m_world.AnnounceTaken(stage, m.x, m.y, s.obj.id);
  return true;
}

bool CGameService::OnDrop(SSession& s, const uint8_t* body, size_t size) {
  cs::Drop m;
  if (!DecodeBody(body, size, m)) return false;
  int stage = s.obj.stage;
  const SItem* info = m_world.Data().Item(m.item);
  // An item on offer stays with its giver until the answer.
  bool offered = s.giftTo && s.giftItem == m.item;
  bool allowed = !offered && stage >= 0 && info && info->MayDrop() && CLedger::Owns(s.book, m.item) &&
                 CWorld::Near(s.obj.x, s.obj.y, m.x, m.y) && m_world.DropAllowed(stage, m.x, m.y);
  if (!allowed) {
    s.Send(sc::DropRefused{});
    return true;
  }
  SBook before = s.book;
  CLedger::GaveAway(s.book, m.item);
  CTransaction tx(m_db);
  bool ok =
      tx.Ok() && m_world.PutGroundItem(stage, m.x, m.y, m.item) && m_ledger.Write(s.account.id, s.Rec());
  if (!ok || !tx.Commit()) {
    // Undone only when the cell holds the dropped item.
    if (m_world.ItemAt(stage, m.x, m.y) == m.item) m_world.UndoGroundChange(stage, m.x, m.y, 0);
    s.book = before;
    KV_ERROR("game: cannot store a drop");
    s.Send(sc::DropRefused{});
    return true;
  }
  s.dirty = false;
  s.Send(sc::DropAccepted{});
  m_world.AnnounceItem(stage, m.x, m.y, m.item, &s.obj);
  return true;
}

bool CGameService::OnGive(SSession& s, const uint8_t* body, size_t size) {
  cs::Give m;
  if (!DecodeBody(body, size, m)) return false;
  const SItem* info = m_world.Data().Item(m.item);
  SSession* t = Player(m.receiver);
  // The giver may have only one offer open and the receiver only one incoming; both must stand
  // near each other on the same stage.
  bool allowed = t && t != &s && t->book.hasRecord && !s.giftTo && !t->giftFrom && info && info->MayGive() &&
                 CLedger::Owns(s.book, m.item) && s.obj.stage >= 0 && t->obj.stage == s.obj.stage &&
                 CWorld::Near(s.obj.x, s.obj.y, t->obj.x, t->obj.y);
  if (!allowed) {
    s.Send(sc::GiftRefused{});
    return true;
  }
  s.giftTo = t->obj.id;
  s.giftItem = m.item;
  t->giftFrom = s.obj.id;
  // The account id lets later checks tell whether the object id still belongs to the same giver.
  t->giftFromAccount = s.account.id;
  // Marks the start of the wait that ExpireGifts measures.
  t->giftSinceMs = MonotonicMs();
  // The receiver's client takes the item before it answers; the ledger lets it hold
  // the item meanwhile without owning it.
  CLedger::OfferGift(t->book, m.item);
  sc::GiftOffer offer;
  offer.giver = s.obj.id;
  offer.item = m.item;
  t->Send(offer);
  return true;
}

bool CGameService::OnGiftAnswer(SSession& s, bool accepted, const uint8_t* body, size_t size) {
  cs::AcceptGift m;  // 47 and 48 share the layout
  if (!DecodeBody(body, size, m)) return false;
  if (!s.giftFrom || m.giver != s.giftFrom) {
    KV_DEBUG("game: gift answer from %s without an offer", s.conn->Peer().c_str());
    return true;
  }
  SettleGift(s, accepted);
  return true;
}

void CGameService::SettleGift(SSession& s, bool accepted) {
  uint16_t item = s.book.offer;
  SSession* g = Player(s.giftFrom);
  // A giver that has left, or whose offer no longer names this receiver, item and account, is
  // treated as absent.
  if (g && (g->giftTo != s.obj.id || g->giftItem != item || g->account.id != s.giftFromAccount)) g = nullptr;
  bool done = false;
  if (accepted && g) {
    SBook giverBefore = g->book, receiverBefore = s.book;
    // If the giver no longer owns the item, nothing is stored and the gift counts as refused.
    bool owned = CLedger::GaveAway(g->book, item);
    CLedger::SettleGift(s.book, true);
    if (owned) {
      CTransaction tx(m_db);
      // Both records are written in one transaction, so either both changes are committed or
      // neither is.
      bool ok = tx.Ok() && m_ledger.Write(g->account.id, g->Rec()) && m_ledger.Write(s.account.id, s.Rec());
      done = ok && tx.Commit();
      if (!done) KV_ERROR("game: cannot store a gift");
    }
    if (!done) {
      g->book = giverBefore;
      s.book = receiverBefore;
    }
  }
  if (done) {
    g->dirty = s.dirty = false;
  } else if (CLedger::SettleGift(s.book, false)) {
    // The receiver's client holds the item already: it hears its inventory again.
    SendOwnField(s, 31);
  }
  if (g) {
    if (done)
      g->Send(sc::GiftAccepted{});
    else
      g->Send(sc::GiftRefused{});
    // Cleared in every case, so the giver may offer again.
    g->giftTo = g->giftItem = 0;
  }
  s.giftFrom = 0;
  s.giftFromAccount = 0;
}

void CGameService::CancelGifts(SSession& s) {
  if (s.giftTo) {
    SSession* t = Player(s.giftTo);
    // The receiver is settled only while its offer still points at this session and account.
    if (t && t->giftFrom == s.obj.id && t->giftFromAccount == s.account.id) SettleGift(*t, false);
    s.giftTo = s.giftItem = 0;
  }
  if (s.giftFrom) SettleGift(s, false);
}

void CGameService::ExpireGifts(uint64_t nowMs) {
  uint64_t limit = static_cast<uint64_t>(m_cfg.giftTimeoutSec) * 1000;
  for (auto& [id, s] : m_sessions)
    if (s->giftFrom && nowMs - s->giftSinceMs > limit) {
      KV_INFO("game: '%s' did not answer a gift in time", Visible(s->account.name).c_str());
      SettleGift(*s, false);
    }
}

}  // namespace kv::server
