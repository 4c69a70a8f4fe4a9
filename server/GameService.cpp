#include "server/GameService.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>

#include "common/Log.h"
#include "common/TextCode.h"

namespace kv::server {

using namespace proto;

namespace {

// An inventory change the server made on the player's behalf that the client will
// also report with command 53 (pick-up, drop, gift): the client's report is matched
// against it instead of being applied a second time.
struct SEcho {
  bool added;
  uint16_t item;
};

constexpr uint64_t kGiftTimeoutMs = 30000;

void AddItem(Record& r, uint16_t item) {
  for (int i = 0; i < rec::kInventorySlots; ++i)
    if (!rec::Inventory(r, i)) {
      rec::SetInventory(r, i, item);
      return;
    }
}

// The client's RemoveFromInventory: the list closes up behind the removed slot.
void RemoveSlot(Record& r, int slot) {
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

// The client's InsertIntoInventory.
void InsertSlot(Record& r, int slot, uint16_t item) {
  int e = slot;
  while (e < rec::kInventorySlots && rec::Inventory(r, e)) ++e;
  if (e == rec::kInventorySlots) return;
  for (int i = e; i > slot; --i) rec::SetInventory(r, i, rec::Inventory(r, i - 1));
  rec::SetInventory(r, slot, item);
}

bool RemoveItem(Record& r, uint16_t item) {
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

bool HasItem(const Record& r, uint16_t item) {
  for (int i = 0; i < rec::kInventorySlots; ++i)
    if (rec::Inventory(r, i) == item) return true;
  for (int i = 0; i < rec::kEquipmentSlots; ++i)
    if (rec::Equipment(r, i) == item) return true;
  return false;
}

int CountItem(const Record& r, uint16_t item) {
  int n = 0;
  for (int i = 0; i < rec::kInventorySlots; ++i) n += rec::Inventory(r, i) == item;
  return n;
}

int InventoryCount(const Record& r) {
  int n = 0;
  for (int i = 0; i < rec::kInventorySlots; ++i) n += rec::Inventory(r, i) != 0;
  return n;
}

bool Matches(const SEcho& e, const cs::StoreRecordField& m, const Record& before) {
  if (e.added) return (m.code == 51 || m.code == 56) && m.item == e.item;
  if (m.code == 57) return m.slot < rec::kInventorySlots && rec::Inventory(before, m.slot) == e.item;
  if (m.code == 53)
    return m.slot < rec::kEquipmentSlots && m.item == 0 && rec::Equipment(before, m.slot) == e.item;
  return false;
}

// Applies a client's command 53 to a record; false when a slot is out of range.
bool ApplyStore(Record& r, const cs::StoreRecordField& m) {
  switch (m.code) {
    case 50:
      if (m.record.size() != static_cast<size_t>(kRecordSize)) return false;
      std::memcpy(r.data(), m.record.data(), kRecordSize);
      return true;
    case 51:
    case 52:
      if (m.slot >= rec::kInventorySlots || (m.code == 52 && m.slot2 >= rec::kInventorySlots)) return false;
      rec::SetInventory(r, m.slot, m.item);
      if (m.code == 52) rec::SetInventory(r, m.slot2, m.item2);
      return true;
    case 53:
    case 54:
      if (m.slot >= rec::kEquipmentSlots || (m.code == 54 && m.slot2 >= rec::kEquipmentSlots)) return false;
      rec::SetEquipment(r, m.slot, m.item);
      if (m.code == 54) rec::SetEquipment(r, m.slot2, m.item2);
      return true;
    case 55: {
      static const int kOffsets[7] = {rec::kStrength, rec::kDexterity, rec::kSinew, rec::kBrave,
                                      rec::kWisdom,   rec::kRemain,    rec::kLevel};
      for (int i = 0; i < 7; ++i) rec::SetU32(r, kOffsets[i], m.attributes[i]);
      return true;
    }
    case 56:
      if (m.slot >= rec::kInventorySlots) return false;
      InsertSlot(r, m.slot, m.item);
      return true;
    case 57:
      if (m.slot >= rec::kInventorySlots) return false;
      RemoveSlot(r, m.slot);
      return true;
    case 31:
      for (int i = 0; i < rec::kInventorySlots; ++i) rec::SetInventory(r, i, m.items[i]);
      return true;
    case 32:
      for (int i = 0; i < rec::kEquipmentSlots; ++i) rec::SetEquipment(r, i, m.items[i]);
      return true;
    default:
      break;
  }
  int off = RecordFieldOffset(m.code);
  int width = RecordFieldSendWidth(m.code);
  if (off < 0) return false;
  if (m.code == 24) {
    // The record keeps a signed 16-bit value that the client sends widened.
    rec::SetU16(r, off, static_cast<uint16_t>(m.number));
  } else if (width == 2) {
    rec::SetU16(r, off, static_cast<uint16_t>(m.number));
  } else if (width == 4) {
    rec::SetU32(r, off, m.number);
  } else {
    return false;
  }
  return true;
}

std::string Visible(const std::string& cp949) {
  return Cp949ToUtf8(cp949);
}

// A name entry of the chat commands: 12 bytes of name and one byte the server fills.
std::string EntryName(const uint8_t* p) {
  size_t n = 0;
  while (n < 12 && p[n]) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

template <class T>
bool DecodeBody(const uint8_t* body, size_t size, T& msg) {
  CByteReader r(body, size);
  return Decode(r, msg) && r.AtEnd();
}

}  // namespace

struct SSession {
  CConnection* conn = nullptr;
  uint64_t deadlineMs = 0;
  int lastCmd = -1;
  bool loggedIn = false;
  std::string pendingKey;  // answered "already connected" for this name
  SAccount account;
  std::string key;
  int access = 0;
  SObject obj;
  bool hasRecord = false;
  Record record{};  // what is stored: the client's view with the pending echoes applied
  Record view{};    // the record as the client's own reports have built it
  std::deque<SEcho> echoes;
  // Gifts: as the giver (one at a time) and as the receiver.
  uint16_t giftTo = 0, giftItem = 0;
  uint16_t giftFrom = 0, giftFromItem = 0;
  int64_t giftFromAccount = 0;
  int giftCountBefore = 0;
  uint64_t giftSinceMs = 0;
  uint16_t invitedBy = 0;     // the pending group invitation
  uint16_t groupLeader = 0;   // 0: in no group
  bool saveDeferred = false;  // while a gift to this player is open
  bool dirty = false;

  void Rebuild() {
    record = view;
    for (const auto& e : echoes) {
      if (e.added)
        AddItem(record, e.item);
      else
        RemoveItem(record, e.item);
    }
  }
  template <class T>
  void Send(const T& msg) {
    CWorld::Send(obj, msg);
  }
};

CGameService::CGameService(CDatabase& db, CAccounts& accounts, CLoginTickets& tickets, CWorld& world,
                           const SServerConfig& cfg)
    : m_db(db), m_accounts(accounts), m_tickets(tickets), m_world(world), m_cfg(cfg) {}

CGameService::~CGameService() = default;

void CGameService::OnOpen(CConnection& c) {
  auto s = std::make_unique<SSession>();
  s->conn = &c;
  s->obj.conn = &c;
  s->deadlineMs = MonotonicMs() + static_cast<uint64_t>(m_cfg.gameLoginTimeoutSec) * 1000;
  c.user = s.get();
  m_sessions[c.Id()] = std::move(s);
}

void CGameService::OnClosed(CConnection& c) {
  auto it = m_sessions.find(c.Id());
  if (it == m_sessions.end()) return;
  SSession& s = *it->second;
  if (s.loggedIn) {
    CancelGifts(s);
    LeaveGroup(s, false);
    m_world.Unregister(s.obj);
    if (s.dirty) {
      s.saveDeferred = false;
      SaveRecord(s);
    }
    auto n = m_byName.find(s.key);
    if (n != m_byName.end() && n->second == &s) m_byName.erase(n);
    KV_INFO("game: '%s' (id %u) left", Visible(s.account.name).c_str(), s.obj.id);
  }
  s.obj.conn = nullptr;
  c.user = nullptr;
  m_sessions.erase(it);
}

void CGameService::Housekeeping(uint64_t nowMs) {
  std::vector<SSession*> late;
  for (auto& [id, s] : m_sessions) {
    if (!s->loggedIn && nowMs > s->deadlineMs) late.push_back(s.get());
    if (s->giftFrom && nowMs - s->giftSinceMs > kGiftTimeoutMs) {
      // The receiver never answered: the offer counts as refused.
      CancelGifts(*s);
    }
  }
  for (auto* s : late) s->conn->Close("no game login in time");
  // A record whose write failed earlier is tried again.
  for (auto& [id, s] : m_sessions)
    if (s->loggedIn && s->dirty && !s->saveDeferred) SaveRecord(*s);
}

void CGameService::Bad(SSession& s, int cmd, const char* why) {
  KV_WARN("game: %s sent %s (command %d, previous %d); closing", s.conn->Peer().c_str(), why, cmd, s.lastCmd);
  s.conn->Close(nullptr);
}

// Longest variable part accepted per command; the framing allows 65535 everywhere.
static size_t VariableLimit(int cmd, const SServerConfig& cfg) {
  switch (cmd) {
    case 7:
      return static_cast<size_t>(cfg.maxChatBytes);
    case 8:
      return std::max<size_t>(static_cast<size_t>(cfg.maxChatBytes), 32 * 13);
    case 30:
      return 1024;
    default:
      return 65535;
  }
}

void CGameService::OnInput(CConnection& c) {
  auto* s = static_cast<SSession*>(c.user);
  if (!s) return;
  const std::vector<uint8_t>& in = c.Input();
  size_t pos = 0;
  while (!c.Closed() && pos < in.size()) {
    int cmd = in[pos];
    int fixed = FixedBodyLength(EDir::ToServer, cmd);
    if (fixed < 0) return Bad(*s, cmd, "an invalid command");
    if (in.size() - pos < 1 + static_cast<size_t>(fixed)) break;
    int var = VariableBodyLength(EDir::ToServer, cmd, in.data() + pos + 1);
    if (var < 0) return Bad(*s, cmd, "a length without a rule");
    if (static_cast<size_t>(var) > VariableLimit(cmd, m_cfg)) return Bad(*s, cmd, "an oversized command");
    size_t total = 1 + static_cast<size_t>(fixed) + static_cast<size_t>(var);
    if (in.size() - pos < total) break;
    ++m_commands;
    if (!Dispatch(*s, cmd, in.data() + pos + 1, total - 1)) {
      if (!c.Closed()) Bad(*s, cmd, "a malformed command");
      return;
    }
    if (c.Closed()) return;
    s->lastCmd = cmd;
    pos += total;
  }
  c.Consume(pos);
}

bool CGameService::Dispatch(SSession& s, int cmd, const uint8_t* body, size_t size) {
  if (!s.loggedIn && cmd != cs::AskVersion::kCmd && cmd != cs::Login::kCmd &&
      cmd != cs::DisconnectOther::kCmd) {
    Bad(s, cmd, "a command before logging in");
    return false;
  }
  switch (cmd) {
    case cs::AskVersion::kCmd: {
      sc::Version v;
      v.version = 256;
      s.Send(v);
      return true;
    }
    case cs::Login::kCmd:
      return OnLogin(s, body, size);
    case cs::DisconnectOther::kCmd:
      return OnDisconnectOther(s, body, size);
    case cs::AskStoredCharacter::kCmd: {
      sc::StoredCharacter a;
      a.answer = s.hasRecord ? 1 : 0;
      s.Send(a);
      return true;
    }
    case cs::AskStoredKingdom::kCmd: {
      sc::StoredKingdom a;
      a.answer = KingdomExists(s.account.id) ? 1 : 0;
      s.Send(a);
      return true;
    }
    case cs::AskRecordField::kCmd:
      return OnAskRecordField(s, body, size);
    case cs::StoreRecordField::kCmd:
      return OnStoreRecordField(s, body, size);
    case cs::EnterStage::kCmd:
      return OnEnterStage(s, body, size);
    case cs::LeaveStage::kCmd:
      m_world.Leave(s.obj);
      return true;
    case cs::Walk::kCmd:
      return OnWalk(s, body, size);
    case cs::Chat::kCmd:
      return OnChat(s, body, size);
    case cs::ChatCommand::kCmd:
      return OnChatCommand(s, body, size);
    case cs::PickUp::kCmd:
      return OnPickUp(s, body, size);
    case cs::Drop::kCmd:
      return OnDrop(s, body, size);
    case cs::Give::kCmd:
      return OnGive(s, body, size);
    case cs::AcceptGift::kCmd:
      return OnGiftAnswer(s, true, body, size);
    case cs::RefuseGift::kCmd:
      return OnGiftAnswer(s, false, body, size);
    case cs::StoreKingdom::kCmd:
      return OnStoreKingdom(s, body, size);
    case cs::AskKingdom::kCmd:
      return OnAskKingdom(s, body, size);
    case cs::Quit::kCmd:
      return true;  // the client closes the connection next
    case cs::GroupInvite::kCmd:
    case cs::GroupAccept::kCmd:
    case cs::GroupConfirm::kCmd:
    case cs::GroupRecord::kCmd:
    case cs::GroupDissolve::kCmd:
    case cs::GroupExpel::kCmd:
    case cs::GroupHandOver::kCmd:
    case cs::GroupLeave::kCmd:
    case cs::AskGroupStatus::kCmd:
    case cs::AskGroupNames::kCmd:
      return OnGroupCommand(s, cmd, body, size);
    default:
      // Battles, groups, duels, the kingdom editor and rankings are not served yet:
      // the command is well-formed, so it is read and dropped.
      KV_DEBUG("game: command %d from %s ignored", cmd, s.conn->Peer().c_str());
      return true;
  }
}

// ---- Login ---------------------------------------------------------------------------------

bool CGameService::OnLogin(SSession& s, const uint8_t* body, size_t size) {
  cs::Login m;
  if (!DecodeBody(body, size, m)) return false;
  if (s.loggedIn) {
    Bad(s, m.kCmd, "a second login");
    return false;
  }
  std::string name = m.name.Str();
  std::string key = NameKey(name);
  // The game port hears only a name: it must belong to a login on the login port from
  // the same address a moment ago.
  if (!m_tickets.Valid(key, s.conn->PeerAddress(), MonotonicMs())) {
    KV_WARN("game: login as '%s' from %s without a login ticket; closing", Visible(name).c_str(),
            s.conn->Peer().c_str());
    s.conn->Close(nullptr);
    return false;
  }
  SAccount account;
  if (!m_accounts.Find(name, &account)) {
    s.conn->Close("game login of an unknown character");
    return false;
  }
  if (m_byName.count(key)) {
    s.pendingKey = key;
    sc::LoginAnswer a;
    a.id = 0;
    s.Send(a);
    return true;
  }
  FinishLogin(s, account);
  return true;
}

bool CGameService::OnDisconnectOther(SSession& s, const uint8_t* body, size_t size) {
  cs::DisconnectOther m;
  if (!DecodeBody(body, size, m)) return false;
  std::string key = NameKey(m.name.Str());
  if (s.loggedIn || key.empty() || key != s.pendingKey) {
    KV_WARN("game: %s asked to disconnect a login it was not told about", s.conn->Peer().c_str());
    return true;
  }
  if (!m_tickets.Valid(key, s.conn->PeerAddress(), MonotonicMs())) {
    s.conn->Close("disconnect request without a login ticket");
    return false;
  }
  auto it = m_byName.find(key);
  if (it != m_byName.end()) it->second->conn->Close("disconnected by a new login of the same character");
  return true;
}

void CGameService::FinishLogin(SSession& s, const SAccount& account) {
  uint16_t id = m_world.AllocatePlayerId();
  if (!id) {
    s.conn->Close("no player id free");
    return;
  }
  s.key = NameKey(account.name);
  m_tickets.Consume(s.key);
  s.loggedIn = true;
  s.pendingKey.clear();
  s.account = account;
  s.access = EffectiveAccess(account, m_cfg);
  s.obj.id = id;
  m_world.Register(s.obj);
  m_byName[s.key] = &s;
  s.hasRecord = LoadRecord(account.id, &s.view);
  s.record = s.view;
  RefreshLooks(s);
  m_accounts.TouchLogin(account.id);
  sc::LoginAnswer a;
  a.id = id;
  s.Send(a);
  KV_INFO("game: '%s' logged in from %s as id %u", Visible(account.name).c_str(), s.conn->Peer().c_str(), id);
}

// ---- Records -------------------------------------------------------------------------------

bool CGameService::LoadRecord(int64_t accountId, Record* out) {
  auto st = m_db.Prepare("SELECT record FROM characters WHERE account_id=?");
  st.Bind(1, accountId);
  if (!st.Step()) return false;
  auto blob = st.Blob(0);
  if (blob.size() != static_cast<size_t>(kRecordSize)) {
    KV_ERROR("game: stored record of account %lld has %zu bytes", static_cast<long long>(accountId),
             blob.size());
    return false;
  }
  std::memcpy(out->data(), blob.data(), kRecordSize);
  return true;
}

bool CGameService::WriteRecord(int64_t accountId, const Record& r) {
  auto st = m_db.Prepare(
      "INSERT INTO characters(account_id, record, updated) VALUES(?,?,?) "
      "ON CONFLICT(account_id) DO UPDATE SET record=excluded.record, updated=excluded.updated");
  st.Bind(1, accountId).BindBlob(2, r.data(), r.size()).Bind(3, static_cast<int64_t>(std::time(nullptr)));
  return st.Run();
}

void CGameService::SaveRecord(SSession& s) {
  if (s.saveDeferred) {
    s.dirty = true;
    return;
  }
  CTransaction tx(m_db);
  if (!tx.Ok() || !WriteRecord(s.account.id, s.record) || !tx.Commit()) {
    KV_ERROR("game: cannot store the record of '%s'", Visible(s.account.name).c_str());
    s.dirty = true;
    return;
  }
  s.dirty = false;
  s.hasRecord = true;
}

void CGameService::RefreshLooks(SSession& s) {
  uint32_t cls = rec::U32(s.record, rec::kClass);
  uint32_t speed = rec::U32(s.record, rec::kSpeed);
  uint8_t look = static_cast<uint8_t>(rec::U32(s.record, rec::kLook));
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
  if (width < 0 || m.code == 2 || (m.code >= 4 && m.code <= 6)) {
    // The client ends its game on a code it cannot read; such a question gets no answer.
    KV_DEBUG("game: record field %d asked by %s ignored", m.code, s.conn->Peer().c_str());
    return true;
  }
  const Record* r = nullptr;
  if (m.id == s.obj.id) {
    r = &s.record;
  } else if (SObject* o = m_world.Find(m.id)) {
    if (o->IsPlayer()) {
      auto* other = static_cast<SSession*>(o->conn->user);
      if (other) r = &other->record;
    } else if (o->tmpl) {
      r = &o->tmpl->record;
    }
  }
  if (!r) return true;  // nobody by that id
  sc::RecordField f;
  f.id = m.id;
  f.code = m.code;
  int off = RecordFieldOffset(m.code);
  switch (width) {
    case 2:
      f.number = rec::U16(*r, off);
      break;
    case 4:
      f.number = rec::U32(*r, off);
      break;
    case 12:
      std::memcpy(f.name.b, r->data(), 12);
      break;
    case 16:
      for (int i = 0; i < 8; ++i) f.items[i] = rec::Equipment(*r, i);
      break;
    case 200:
      for (int i = 0; i < 100; ++i) f.items[i] = rec::Inventory(*r, i);
      break;
    case 436:
      f.record.assign(r->begin(), r->end());
      break;
    default:
      break;
  }
  s.Send(f);
  return true;
}

bool CGameService::OnStoreRecordField(SSession& s, const uint8_t* body, size_t size) {
  cs::StoreRecordField m;
  if (!DecodeBody(body, size, m)) return false;
  Record before = s.view;
  if (!ApplyStore(s.view, m)) return false;
  if (m.code == 50) {
    // The name is the account's, whatever the record says: nobody plays under
    // another's name.
    std::memset(s.view.data(), 0, 12);
    std::memcpy(s.view.data(), s.account.name.data(), std::min<size_t>(12, s.account.name.size()));
    s.echoes.clear();
  } else {
    for (auto it = s.echoes.begin(); it != s.echoes.end(); ++it)
      if (Matches(*it, m, before)) {
        s.echoes.erase(it);
        break;
      }
  }
  s.Rebuild();
  SaveRecord(s);
  if (m.code == 50 || m.code == 3 || m.code == 22 || m.code == 23) RefreshLooks(s);
  return true;
}

// ---- Stage ---------------------------------------------------------------------------------

bool CGameService::OnEnterStage(SSession& s, const uint8_t* body, size_t size) {
  cs::EnterStage m;
  if (!DecodeBody(body, size, m)) return false;
  int stage = m.stage - 1;
  if (!CWorld::ValidStage(stage) || !m_world.InsideStage(stage, m.x, m.y)) {
    KV_WARN("game: %s asked to enter stage %d at (%u, %u)", s.conn->Peer().c_str(), m.stage, m.x, m.y);
    return false;
  }
  m_world.Enter(s.obj, stage, m.x, m.y);
  return true;
}

bool CGameService::OnWalk(SSession& s, const uint8_t* body, size_t size) {
  cs::Walk m;
  if (!DecodeBody(body, size, m)) return false;
  if (s.obj.stage < 0) return true;  // a step that raced the stage leave
  if (!m_world.InsideStage(s.obj.stage, m.x, m.y)) {
    KV_DEBUG("game: step of %s outside the stage ignored", s.conn->Peer().c_str());
    return true;
  }
  if (m.x == s.obj.x && m.y == s.obj.y) return true;
  m_world.Move(s.obj, m.x, m.y);
  return true;
}

// ---- Chat ----------------------------------------------------------------------------------

SSession* CGameService::FindByName(const std::string& name) {
  auto it = m_byName.find(NameKey(name));
  return it == m_byName.end() ? nullptr : it->second;
}

bool CGameService::OnChat(SSession& s, const uint8_t* body, size_t size) {
  cs::Chat m;
  if (!DecodeBody(body, size, m)) return false;
  if (m.text.empty() || m.text.back() != 0) m.text.push_back(0);
  // The sender is who this connection logged in as, not what the command claims.
  sc::Chat out;
  out.sender = s.obj.id;
  out.name.Set(s.account.name);
  out.mode = m.mode;
  out.text = m.text;
  std::vector<uint8_t> bytes;
  CByteWriter w(bytes);
  Encode(out, w);
  switch (m.mode) {
    case 0:
    case 2:  // normal and the apostrophe mode: everyone in the sender's known area
      if (s.obj.stage < 0) return true;
      m_world.ForObjectsOnStage(s.obj.stage, [&](SObject& q) {
        if (q.IsPlayer() && CWorld::Near(q.x, q.y, s.obj.x, s.obj.y))
          q.conn->Send(bytes.data(), bytes.size());
      });
      return true;
    case 1: {
      // The text starts with the target's name and a blank.
      size_t n = 0;
      while (n < m.text.size() && m.text[n] && m.text[n] != ' ') ++n;
      std::string target(reinterpret_cast<const char*>(m.text.data()), n);
      SSession* t = target.size() <= 12 ? FindByName(target) : nullptr;
      if (!t) {
        sc::Chat absent;
        absent.sender = 0;
        absent.name.Set(target);
        absent.mode = 101;
        absent.text = {0};
        s.Send(absent);
        return true;
      }
      t->conn->Send(bytes.data(), bytes.size());
      if (t != &s) s.conn->Send(bytes.data(), bytes.size());
      return true;
    }
    case 3:  // group mode: a player outside a group is a group of one
      if (const SGroup* g = GroupOf(s)) {
        for (uint16_t id : g->slots)
          if (SSession* t = Player(id)) t->conn->Send(bytes.data(), bytes.size());
      } else {
        s.conn->Send(bytes.data(), bytes.size());
      }
      return true;
    default:
      KV_DEBUG("game: chat mode %d from %s dropped", m.mode, s.conn->Peer().c_str());
      return true;
  }
}

bool CGameService::OnChatCommand(SSession& s, const uint8_t* body, size_t size) {
  cs::ChatCommand m;
  if (!DecodeBody(body, size, m)) return false;
  bool operatorRights = s.access >= m_cfg.accessOperator;
  size_t entries = std::min<size_t>(m.data.size() / 13, 32);
  sc::ChatReply reply;
  reply.kind = m.kind;
  switch (m.kind) {
    case 1: {  // wall
      if (!operatorRights) {
        KV_WARN("game: '%s' without operator rights tried /wall", Visible(s.account.name).c_str());
        return true;
      }
      if (m.data.empty() || m.data.back() != 0) m.data.push_back(0);
      reply.data = m.data;
      std::vector<uint8_t> bytes;
      CByteWriter w(bytes);
      Encode(reply, w);
      for (auto& [key, t] : m_byName) t->conn->Send(bytes.data(), bytes.size());
      return true;
    }
    case 2:    // who
    case 3: {  // where
      if (entries == 0) {
        reply.value = m.kind == 2 ? static_cast<uint16_t>(m_byName.size())
                                  : static_cast<uint16_t>(s.obj.stage >= 0 ? s.obj.stage + 1 : 0);
      } else {
        reply.value = 0;
        for (size_t i = 0; i < entries; ++i) {
          const uint8_t* e = m.data.data() + 13 * i;
          SSession* t = FindByName(EntryName(e));
          uint8_t flag = 0;
          if (t) flag = m.kind == 2 ? 1 : static_cast<uint8_t>(t->obj.stage >= 0 ? t->obj.stage + 1 : 0);
          reply.data.insert(reply.data.end(), e, e + 12);
          reply.data.push_back(flag);
        }
      }
      s.Send(reply);
      return true;
    }
    case 4:    // deluser
    case 5: {  // delghost
      if (!operatorRights) {
        KV_WARN("game: '%s' without operator rights tried an operator command",
                Visible(s.account.name).c_str());
        return true;
      }
      SSession* t = entries ? FindByName(EntryName(m.data.data())) : nullptr;
      reply.value = t ? 1 : 0;
      // The answer goes out first: the target may be the operator itself.
      s.Send(reply);
      if (t) {
        KV_INFO("game: operator '%s' removed '%s'", Visible(s.account.name).c_str(),
                Visible(t->account.name).c_str());
        if (m.kind == 4) {
          sc::ChatReply dismissed;
          dismissed.kind = 4;
          dismissed.value = 99;
          t->Send(dismissed);
        }
        // Never closed on the spot: this command may be the target's own.
        t->conn->CloseAfterFlush();
      }
      return true;
    }
    default:
      return true;
  }
}

// ---- Items ---------------------------------------------------------------------------------

bool CGameService::OnPickUp(SSession& s, const uint8_t* body, size_t size) {
  cs::PickUp m;
  if (!DecodeBody(body, size, m)) return false;
  int stage = s.obj.stage;
  uint16_t item = m_world.ItemAt(stage, m.x, m.y);
  const SItem* info = m_world.Data().Item(item);
  if (stage < 0 || !item || item != m.item || !info) {
    KV_DEBUG("game: %s reached for item %u at (%u, %u), where %u lies", s.conn->Peer().c_str(), m.item, m.x,
             m.y, item);
    return true;  // someone was quicker
  }
  if (std::abs(s.obj.x - m.x) > 1 || std::abs(s.obj.y - m.y) > 1) {
    KV_DEBUG("game: %s reached for an item out of reach", s.conn->Peer().c_str());
    return true;
  }
  // The client's carrying rules: it would not take the item into its inventory.
  if (InventoryCount(s.record) >= rec::kCarryLimit) {
    KV_DEBUG("game: %s carries too many items", s.conn->Peer().c_str());
    return true;
  }
  uint64_t weight = info->weight;
  for (int i = 0; i < rec::kInventorySlots; ++i)
    if (const SItem* it = m_world.Data().Item(rec::Inventory(s.record, i))) weight += it->weight;
  for (int i = 0; i < rec::kEquipmentSlots; ++i)
    if (const SItem* it = m_world.Data().Item(rec::Equipment(s.record, i))) weight += it->weight;
  if (weight > static_cast<uint64_t>(std::max(0, rec::CarryCapacity(s.record)))) {
    KV_DEBUG("game: %s carries too much weight", s.conn->Peer().c_str());
    return true;
  }

  // The ground and the record change together or not at all.
  s.echoes.push_back({true, item});
  s.Rebuild();
  CTransaction tx(m_db);
  bool ok = tx.Ok() && m_world.TakeGroundItem(stage, m.x, m.y);
  if (ok && !s.saveDeferred) ok = WriteRecord(s.account.id, s.record);
  if (!ok || !tx.Commit()) {
    if (m_world.ItemAt(stage, m.x, m.y) == 0) m_world.UndoGroundChange(stage, m.x, m.y, item);
    s.echoes.pop_back();
    s.Rebuild();
    KV_ERROR("game: cannot store a pick-up");
    return true;
  }
  if (s.saveDeferred) s.dirty = true;
  m_world.AnnounceTaken(stage, m.x, m.y, s.obj.id);
  return true;
}

bool CGameService::OnDrop(SSession& s, const uint8_t* body, size_t size) {
  cs::Drop m;
  if (!DecodeBody(body, size, m)) return false;
  int stage = s.obj.stage;
  const SItem* info = m_world.Data().Item(m.item);
  bool allowed = stage >= 0 && info && info->MayDrop() && HasItem(s.record, m.item) &&
                 CWorld::Near(s.obj.x, s.obj.y, m.x, m.y) && m_world.DropAllowed(stage, m.x, m.y);
  if (!allowed) {
    s.Send(sc::DropRefused{});
    return true;
  }
  s.echoes.push_back({false, m.item});
  s.Rebuild();
  CTransaction tx(m_db);
  bool ok = tx.Ok() && m_world.PutGroundItem(stage, m.x, m.y, m.item);
  if (ok && !s.saveDeferred) ok = WriteRecord(s.account.id, s.record);
  if (!ok || !tx.Commit()) {
    if (m_world.ItemAt(stage, m.x, m.y) == m.item) m_world.UndoGroundChange(stage, m.x, m.y, 0);
    s.echoes.pop_back();
    s.Rebuild();
    KV_ERROR("game: cannot store a drop");
    s.Send(sc::DropRefused{});
    return true;
  }
  if (s.saveDeferred) s.dirty = true;
  s.Send(sc::DropAccepted{});
  m_world.AnnounceItem(stage, m.x, m.y, m.item, &s.obj);
  return true;
}

bool CGameService::OnGive(SSession& s, const uint8_t* body, size_t size) {
  cs::Give m;
  if (!DecodeBody(body, size, m)) return false;
  const SItem* info = m_world.Data().Item(m.item);
  SObject* o = m_world.Find(m.receiver);
  SSession* t = o && o->IsPlayer() ? static_cast<SSession*>(o->conn->user) : nullptr;
  bool allowed = t && t != &s && t->loggedIn && !s.giftTo && !t->giftFrom && info && info->MayGive() &&
                 HasItem(s.record, m.item) && s.obj.stage >= 0 && t->obj.stage == s.obj.stage &&
                 CWorld::Near(s.obj.x, s.obj.y, t->obj.x, t->obj.y);
  if (!allowed) {
    s.Send(sc::GiftRefused{});
    return true;
  }
  s.giftTo = t->obj.id;
  s.giftItem = m.item;
  t->giftFrom = s.obj.id;
  t->giftFromItem = m.item;
  t->giftFromAccount = s.account.id;
  t->giftCountBefore = CountItem(t->record, m.item);
  t->giftSinceMs = MonotonicMs();
  // The receiver's client takes the item before it answers; its record is written
  // together with the giver's when the answer comes.
  t->saveDeferred = true;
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
  uint16_t item = s.giftFromItem;
  SObject* o = m_world.Find(s.giftFrom);
  SSession* g = o && o->IsPlayer() ? static_cast<SSession*>(o->conn->user) : nullptr;
  if (g && (g->giftTo != s.obj.id || g->account.id != s.giftFromAccount)) g = nullptr;
  bool done = false;
  if (accepted) {
    CTransaction tx(m_db);
    bool ok = tx.Ok();
    if (g) {
      g->echoes.push_back({false, item});
      g->Rebuild();
      ok = ok && WriteRecord(g->account.id, g->record);
    } else {
      // The giver has gone: take the item from the stored record.
      Record r{};
      ok =
          ok && LoadRecord(s.giftFromAccount, &r) && RemoveItem(r, item) && WriteRecord(s.giftFromAccount, r);
    }
    ok = ok && WriteRecord(s.account.id, s.record);
    done = ok && tx.Commit();
    if (!done) {
      KV_ERROR("game: cannot store a gift");
      if (g) {
        g->echoes.pop_back();
        g->Rebuild();
      }
    }
  }
  if (!done) {
    // Refused or not stored: whatever the receiver's client took does not count.
    if (CountItem(s.record, item) > s.giftCountBefore) {
      RemoveItem(s.view, item);
      s.Rebuild();
    }
  }
  if (g) {
    if (done)
      g->Send(sc::GiftAccepted{});
    else
      g->Send(sc::GiftRefused{});
    g->giftTo = g->giftItem = 0;
  }
  s.giftFrom = s.giftFromItem = 0;
  s.giftFromAccount = 0;
  s.saveDeferred = false;
  if (done)
    s.dirty = false, s.hasRecord = true;
  else
    SaveRecord(s);
  return true;
}

void CGameService::CancelGifts(SSession& s) {
  // As giver: the receiver's answer will find the stored record.
  s.giftTo = s.giftItem = 0;
  // As receiver: the offer counts as refused.
  if (s.giftFrom) {
    uint16_t giver = s.giftFrom;
    uint8_t body[2] = {static_cast<uint8_t>(giver), static_cast<uint8_t>(giver >> 8)};
    OnGiftAnswer(s, false, body, sizeof body);
  }
}

// ---- Groups --------------------------------------------------------------------------------

SSession* CGameService::Player(uint16_t id) const {
  SObject* o = id ? m_world.Find(id) : nullptr;
  auto* t = o && o->IsPlayer() ? static_cast<SSession*>(o->conn->user) : nullptr;
  return t && t->loggedIn ? t : nullptr;
}

CGameService::SGroup* CGameService::GroupOf(const SSession& s) {
  if (!s.groupLeader) return nullptr;
  auto it = m_groups.find(s.groupLeader);
  return it == m_groups.end() ? nullptr : &it->second;
}

template <class T>
void CGameService::SendToGroup(const SGroup& g, const T& msg, uint16_t except) {
  for (uint16_t id : g.slots)
    if (id != except)
      if (SSession* t = Player(id)) t->Send(msg);
}

void CGameService::LeaveGroup(SSession& s, bool expelled) {
  SGroup* g = GroupOf(s);
  s.groupLeader = 0;
  if (!g) return;
  uint16_t me = s.obj.id;
  for (auto& slot : g->slots)
    if (slot == me) slot = 0;
  SGroup group = *g;
  m_groups.erase(group.leader);
  int others = 0;
  for (uint16_t id : group.slots) others += id != 0;
  if (group.leader == me && others > 0) {
    // The first member in slot order leads from now on.
    uint16_t next = 0;
    for (uint16_t id : group.slots)
      if (id && !next) next = id;
    sc::GroupLeaderChanged changed;
    changed.leader = me;
    changed.newLeader = next;
    SendToGroup(group, changed, 0);
    group.leader = next;
  }
  if (!expelled) {
    sc::GroupMemberLeft left;
    left.member = me;
    SendToGroup(group, left, 0);
  }
  if (others <= 1) {
    // One player left is a group of one again.
    for (uint16_t id : group.slots)
      if (SSession* t = Player(id)) t->groupLeader = 0;
    return;
  }
  m_groups[group.leader] = group;
  for (uint16_t id : group.slots)
    if (SSession* t = Player(id)) t->groupLeader = group.leader;
}

bool CGameService::OnGroupCommand(SSession& s, int cmd, const uint8_t* body, size_t size) {
  uint16_t me = s.obj.id;
  SGroup* g = GroupOf(s);
  bool leader = !g || g->leader == me;
  auto member = [&](uint16_t id) { return g && id && std::find(g->slots, g->slots + 6, id) != g->slots + 6; };
  switch (cmd) {
    case cs::GroupInvite::kCmd: {
      cs::GroupInvite m;
      if (!DecodeBody(body, size, m)) return false;
      SSession* t = Player(m.target);
      bool room = !g || std::find(g->slots, g->slots + 6, 0) != g->slots + 6;
      if (!t || t == &s || !leader || !room || t->groupLeader) return true;
      t->invitedBy = me;
      sc::GroupInvite invite;
      invite.inviter = me;
      invite.name.Set(s.account.name);
      t->Send(invite);
      return true;
    }
    case cs::GroupAccept::kCmd: {
      cs::GroupAccept m;
      if (!DecodeBody(body, size, m)) return false;
      SSession* inviter = Player(m.inviter);
      if (!inviter || s.invitedBy != m.inviter || g) return true;
      s.invitedBy = 0;
      SGroup* ig = GroupOf(*inviter);
      if (ig && ig->leader != inviter->obj.id) return true;  // no longer the leader
      if (!ig) {
        SGroup fresh;
        fresh.leader = inviter->obj.id;
        fresh.slots[0] = inviter->obj.id;
        ig = &(m_groups[fresh.leader] = fresh);
        inviter->groupLeader = fresh.leader;
      }
      uint16_t* free = std::find(ig->slots, ig->slots + 6, 0);
      if (free == ig->slots + 6) return true;
      *free = me;
      s.groupLeader = ig->leader;
      sc::GroupJoined joined;
      joined.leader = ig->leader;
      std::copy(ig->slots, ig->slots + 6, joined.members);
      s.Send(joined);
      sc::GroupMemberJoinedLeader toLeader;
      toLeader.member = me;
      inviter->Send(toLeader);
      sc::GroupMemberJoined toOthers;
      toOthers.member = me;
      for (uint16_t id : ig->slots)
        if (id != me && id != ig->leader)
          if (SSession* t = Player(id)) t->Send(toOthers);
      return true;
    }
    case cs::GroupDissolve::kCmd: {
      if (!g || !leader) return true;
      SGroup group = *g;
      m_groups.erase(group.leader);
      sc::GroupDissolved d;
      d.leader = me;
      SendToGroup(group, d, me);
      for (uint16_t id : group.slots)
        if (SSession* t = Player(id)) t->groupLeader = 0;
      return true;
    }
    case cs::GroupExpel::kCmd: {
      cs::GroupExpel m;
      if (!DecodeBody(body, size, m)) return false;
      if (!leader || !member(m.member) || m.member == me) return true;
      sc::GroupExpelled e;
      e.leader = me;
      e.member = m.member;
      SendToGroup(*g, e, me);
      if (SSession* t = Player(m.member)) LeaveGroup(*t, true);
      return true;
    }
    case cs::GroupHandOver::kCmd: {
      cs::GroupHandOver m;
      if (!DecodeBody(body, size, m)) return false;
      if (!leader || !member(m.newLeader) || m.newLeader == me) return true;
      SGroup group = *g;
      m_groups.erase(group.leader);
      sc::GroupLeaderChanged c;
      c.leader = me;
      c.newLeader = m.newLeader;
      SendToGroup(group, c, me);
      group.leader = m.newLeader;
      m_groups[group.leader] = group;
      for (uint16_t id : group.slots)
        if (SSession* t = Player(id)) t->groupLeader = group.leader;
      return true;
    }
    case cs::GroupLeave::kCmd:
      if (g && !leader) LeaveGroup(s, false);
      return true;
    case cs::AskGroupStatus::kCmd: {
      cs::AskGroupStatus m;
      if (!DecodeBody(body, size, m)) return false;
      sc::GroupStatus out;
      auto u16 = [](const Record& r, int off) {
        return static_cast<uint16_t>(std::min<uint32_t>(rec::U32(r, off), 0xFFFF));
      };
      for (int i = 0; i < 5; ++i) {
        SSession* t = member(m.members[i]) ? Player(m.members[i]) : nullptr;
        if (!t) continue;
        auto& e = out.members[i];
        e.id = m.members[i];
        e.hp = u16(t->record, rec::kHp);
        e.mp = u16(t->record, rec::kMp);
        e.wisdom = u16(t->record, rec::kWisdom);
        e.strength = u16(t->record, rec::kStrength);
        e.sinew = u16(t->record, rec::kSinew);
        e.dexterity = u16(t->record, rec::kDexterity);
        e.brave = u16(t->record, rec::kBrave);
      }
      s.Send(out);
      return true;
    }
    case cs::AskGroupNames::kCmd: {
      cs::AskGroupNames m;
      if (!DecodeBody(body, size, m)) return false;
      sc::GroupNames out;
      for (int i = 0; i < 5; ++i) {
        SSession* t = member(m.members[i]) ? Player(m.members[i]) : nullptr;
        if (!t) continue;
        out.members[i].id = m.members[i];
        out.members[i].cls = static_cast<uint16_t>(rec::U32(t->record, rec::kClass));
        out.members[i].name.Set(t->account.name);
      }
      s.Send(out);
      return true;
    }
    default:
      // 64 (the leader's confirmation) and 66 (the client's own copy of the group)
      // carry nothing the server does not already know.
      return true;
  }
}

// ---- Kingdom data --------------------------------------------------------------------------

bool CGameService::KingdomExists(int64_t accountId) {
  auto st = m_db.Prepare("SELECT state IS NOT NULL FROM kingdoms WHERE account_id=?");
  st.Bind(1, accountId);
  return st.Step() && st.Int(0) != 0;
}

bool CGameService::OnStoreKingdom(SSession& s, const uint8_t* body, size_t size) {
  cs::StoreKingdom m;
  if (!DecodeBody(body, size, m)) return false;
  // Each part is kept as the bytes that follow its sub-command.
  std::vector<uint8_t> part(body + 1, body + size);
  static const char* const kSql[5] = {nullptr, "UPDATE kingdoms SET profile=? WHERE account_id=?",
                                      "UPDATE kingdoms SET state=? WHERE account_id=?",
                                      "UPDATE kingdoms SET objects=? WHERE account_id=?",
                                      "UPDATE kingdoms SET cubes=? WHERE account_id=?"};
  CTransaction tx(m_db);
  auto ins = m_db.Prepare("INSERT OR IGNORE INTO kingdoms(account_id) VALUES(?)");
  ins.Bind(1, s.account.id);
  auto up = m_db.Prepare(kSql[m.sub]);
  up.BindBlob(1, part).Bind(2, s.account.id);
  if (!tx.Ok() || !ins.Run() || !up.Run() || !tx.Commit()) KV_ERROR("game: cannot store kingdom data");
  return true;
}

bool CGameService::OnAskKingdom(SSession& s, const uint8_t* body, size_t size) {
  cs::AskKingdom m;
  if (!DecodeBody(body, size, m)) return false;
  SObject* o = m_world.Find(m.player);
  auto* t = o && o->IsPlayer() ? static_cast<SSession*>(o->conn->user) : nullptr;
  sc::KingdomData reply;
  reply.sub = m.kind;
  if (t && m.kind >= 1 && m.kind <= 4) {
    static const char* const kSql[5] = {nullptr, "SELECT profile FROM kingdoms WHERE account_id=?",
                                        "SELECT state FROM kingdoms WHERE account_id=?",
                                        "SELECT objects FROM kingdoms WHERE account_id=?",
                                        "SELECT cubes FROM kingdoms WHERE account_id=?"};
    auto st = m_db.Prepare(kSql[m.kind]);
    st.Bind(1, t->account.id);
    if (st.Step()) {
      // Stored as the bytes after the sub-command, which read back the same way.
      std::vector<uint8_t> bytes{m.kind};
      auto part = st.Blob(0);
      bytes.insert(bytes.end(), part.begin(), part.end());
      sc::KingdomData stored;
      if (DecodeBody(bytes.data(), bytes.size(), stored)) reply = stored;
    }
  }
  s.Send(reply);
  return true;
}

}  // namespace kv::server
