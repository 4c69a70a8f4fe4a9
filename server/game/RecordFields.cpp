// The game service's side of the character records: questions about them, and the
// player's reports, which the ledger judges.
#include <algorithm>
#include <cstring>

#include "common/Log.h"
#include "server/GameService.h"
#include "server/game/Session.h"

namespace kv::server {

using namespace proto;

namespace {

// Command 52 with field CODE of record R, for the object ID.
void FillField(const Record& r, uint16_t id, int code, sc::RecordField& f) {
  f.id = id;
  f.code = static_cast<uint8_t>(code);
  int off = RecordFieldOffset(code);
  switch (RecordFieldRecvWidth(code)) {
    case 2:
      f.number = rec::U16(r, off);
      break;
    case 4:
      f.number = rec::U32(r, off);
      break;
    case 12:
      std::memcpy(f.name.b, r.data(), 12);
      break;
    case 16:
      for (int i = 0; i < 8; ++i) f.items[i] = rec::Equipment(r, i);
      break;
    case 200:
      for (int i = 0; i < 100; ++i) f.items[i] = rec::Inventory(r, i);
      break;
    case 436:
      f.record.assign(r.begin(), r.end());
      break;
    default:
      break;
  }
}

}  // namespace

// Nothing is written for a session without a record. A failure to begin, write or commit leaves
// s.dirty set, so the session shows the stored copy is behind; only a full commit clears it.
void CGameService::SaveRecord(SSession& s) {
  if (!s.book.hasRecord) return;
  CTransaction tx(m_db);
  if (!tx.Ok() || !m_ledger.Write(s.account.id, s.book.record) || !tx.Commit()) {
    KV_ERROR("game: cannot store the record of '%s'", Visible(s.account.name).c_str());
    s.dirty = true;
    return;
  }
  s.dirty = false;
}

// The object keeps narrower copies: class cut to 16 bits, look to 8, and speed capped at 255 (a
// speed of 300 shows as 255). The world is refreshed only when one of the three copies differs.
void CGameService::RefreshLooks(SSession& s) {
  uint32_t cls = rec::U32(s.Rec(), rec::kClass);
  uint32_t speed = rec::U32(s.Rec(), rec::kSpeed);
  uint8_t look = static_cast<uint8_t>(rec::U32(s.Rec(), rec::kLook));
  uint16_t kind = static_cast<uint16_t>(cls);
  uint8_t sp = static_cast<uint8_t>(std::min<uint32_t>(speed, 255));
  if (kind == s.obj.kind && sp == s.obj.speed && look == s.obj.look) return;
  s.obj.kind = kind;
  s.obj.speed = sp;
  s.obj.look = look;
  m_world.Refresh(s.obj);
}

bool CGameService::OnAskRecordField(SSession& s, const uint8_t* body, size_t size) {
  cs::AskRecordField m;
  if (!DecodeBody(body, size, m)) return false;
  int width = RecordFieldRecvWidth(m.code);
  // A negative width means the code has no known field. Returning true keeps the connection open
  // while the question goes unanswered.
  if (width < 0 || m.code == 2 || (m.code >= 4 && m.code <= 6)) {
    // The client ends its game on a code it cannot read; such a question gets no answer.
    KV_DEBUG("game: record field %d asked by %s ignored", m.code, s.conn->Peer().c_str());
    return true;
  }
  const Record* r = nullptr;
  // The record is looked up in this order: the asker's own, then another player's session record,
  // then a non-player object's template record.
  if (m.id == s.obj.id) {
    r = &s.Rec();
  } else if (SObject* o = m_world.Find(m.id)) {
    if (o->IsPlayer()) {
      auto* other = static_cast<SSession*>(o->conn->user);
      if (other) r = &other->Rec();
    } else if (o->tmpl) {
      r = &o->tmpl->record;
    }
  }
  if (!r) return true;  // nobody by that id
  sc::RecordField f;
  FillField(*r, m.id, m.code, f);
  s.Send(f);
  return true;
}

bool CGameService::OnStoreRecordField(SSession& s, const uint8_t* body, size_t size) {
  cs::StoreRecordField m;
  if (!DecodeBody(body, size, m)) return false;
  SVerdict v = m_ledger.Report(s.book, m, s.account.name, IsOperator(s));
  // A malformed report fails the handler, just as an undecodable body does.
  if (v.kind == SVerdict::kMalformed) return false;
  Settle(s, v);
  return true;
}

// The record is stored and the looks are refreshed before any answer is built, so command 52
// carries the record as it stands after the verdict.
void CGameService::Settle(SSession& s, const SVerdict& v) {
  if (v.store) SaveRecord(s);
  if (v.looks) RefreshLooks(s);
  if (v.answerCode >= 0) SendOwnField(s, v.answerCode);
}

void CGameService::SendOwnField(SSession& s, int code) {
  sc::RecordField f;
  FillField(s.Rec(), s.obj.id, code, f);
  s.Send(f);
}

}  // namespace kv::server
