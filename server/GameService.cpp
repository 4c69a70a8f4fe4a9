/*
 * Serves the game port. Each connection gets a session; OnInput cuts its input into whole
 * commands, and Dispatch hands each one to the login, stage, walk, chat, group, kingdom or battle
 * code. A game login is taken only when a ticket from the login port matches the name and the
 * address; then the session gets a player id, joins the world and is listed by its name key.
 * Sessions belong to m_sessions, keyed by connection id, while m_byName, the connection's user
 * pointer and the world object point into them until OnClosed clears them. Groups live in
 * m_groups, keyed by leader id, and every member's groupLeader must hold that key.
 */
#include "server/GameService.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/Log.h"
#include "server/game/Session.h"

namespace kv::server {

using namespace proto;

namespace {

// A name entry of the chat commands: 12 bytes of name and one byte the server fills.
std::string EntryName(const uint8_t* p) {
  // Stops at the first zero byte or after 12 bytes, so the 13th byte of an entry is never part of
  // the name; a 12-byte name needs no terminator.
  size_t n = 0;
  while (n < 12 && p[n]) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

CGameService::CGameService(CDatabase& db, CAccounts& accounts, CLoginTickets& tickets, CWorld& world,
                           const SServerConfig& cfg)
    : m_db(db),
      m_accounts(accounts),
      m_tickets(tickets),
      m_world(world),
      m_cfg(cfg),
      m_ledger(db, world.Data()),
      m_battles(world, m_ledger, *this, std::random_device{}()) {
  // The hook captures this; the destructor clears it, so the world never calls into a destroyed
  // service.
  m_world.SetTickHook([this](uint64_t nowMs) { m_battles.Tick(nowMs); });
}

CGameService::~CGameService() {
  m_world.SetTickHook(nullptr);
}

void CGameService::LooksChanged(SSession& s) {
  SaveRecord(s);
  RefreshLooks(s);
}

// With the default accessOperator of 70, access 69 is a player and 70 or more is an operator.
bool CGameService::IsOperator(const SSession& s) const {
  return s.access >= m_cfg.accessOperator;
}

// The session starts logged out, with a deadline that Housekeeping enforces; c.user is how OnInput
// finds the session again.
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
  // Only a logged-in session has battle, gift, group, world and name state to undo. The group is
  // left as not expelled, so the others are told the member left.
  if (s.loggedIn) {
    m_battles.Gone(s);
    CancelGifts(s);
    LeaveGroup(s, false);
    m_world.Unregister(s.obj);
    // Whatever is stored is the last balanced record; a half move is forgotten unless
    // it was a script's takeitem, which no later report would have closed.
    if (s.book.halfOpen && m_ledger.AbandonHalf(s.book, s.account.name).store) s.dirty = true;
    if (s.dirty) SaveRecord(s);
    // The name entry is removed only when it points at this session, so another session under the
    // same key stays listed.
    auto n = m_byName.find(s.key);
    if (n != m_byName.end() && n->second == &s) m_byName.erase(n);
    KV_INFO("game: '%s' (id %u) left", Visible(s.account.name).c_str(), s.obj.id);
  }
  // Both back pointers are cleared before the session is destroyed, so neither the object nor the
  // connection keeps a dangling pointer.
  s.obj.conn = nullptr;
  c.user = nullptr;
  m_sessions.erase(it);
}

void CGameService::Housekeeping(uint64_t nowMs) {
  // Late sessions are collected first and closed afterwards, so no close happens while m_sessions
  // is being walked.
  std::vector<SSession*> late;
  for (auto& [id, s] : m_sessions) {
    if (!s->loggedIn && nowMs > s->deadlineMs) late.push_back(s.get());
  }
  for (auto* s : late) s->conn->Close("no game login in time");
  ExpireGifts(nowMs);
  // A record whose write failed earlier is tried again.
  for (auto& [id, s] : m_sessions)
    if (s->loggedIn && s->dirty) SaveRecord(*s);
}

void CGameService::Bad(SSession& s, int cmd, const char* why) {
  // Logs the previous command too, because a malformed command is often explained by what came
  // just before it.
  KV_WARN("game: %s sent %s (command %d, previous %d); closing", s.conn->Peer().c_str(), why, cmd, s.lastCmd);
  s.conn->Close(nullptr);
}

// Longest variable part accepted per command; the framing allows 65535 everywhere.
static size_t VariableLimit(int cmd, const SServerConfig& cfg) {
  // Command 7 is held to maxChatBytes. Command 8 takes at least 416 bytes, 32 entries of 13: with
  // maxChatBytes 512 both limits are 512, and with 100 they are 100 and 416.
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

// Only whole commands are handled; an incomplete one breaks the loop, and Consume drops just the
// bytes before it, so the rest waits for more input. The early returns after Bad skip Consume,
// because the connection is closed by then.
void CGameService::OnInput(CConnection& c) {
  auto* s = static_cast<SSession*>(c.user);
  if (!s) return;
  const std::vector<uint8_t>& in = c.Input();
  size_t pos = 0;
  while (!c.Closed() && pos < in.size()) {
    int cmd = in[pos];
    // Before the login only its own commands are taken, so nothing else waits here whole.
    if (!s->loggedIn && cmd != cs::AskVersion::kCmd && cmd != cs::Login::kCmd &&
        cmd != cs::DisconnectOther::kCmd)
      return Bad(*s, cmd, "a command before logging in");
    // A negative fixed length means the command byte is unknown in this direction.
    int fixed = FixedBodyLength(EDir::ToServer, cmd);
    if (fixed < 0) return Bad(*s, cmd, "an invalid command");
    // Not enough bytes yet for the fixed part, from which the variable length is read.
    if (in.size() - pos < 1 + static_cast<size_t>(fixed)) break;
    int var = VariableBodyLength(EDir::ToServer, cmd, in.data() + pos + 1);
    if (var < 0) return Bad(*s, cmd, "a length without a rule");
    // The declared length is checked before the body is waited for, so a huge length is refused
    // without being buffered. Example: fixed 4 and variable 10 make a total of 15 bytes with the
    // command byte.
    if (static_cast<size_t>(var) > VariableLimit(cmd, m_cfg)) return Bad(*s, cmd, "an oversized command");
    size_t total = 1 + static_cast<size_t>(fixed) + static_cast<size_t>(var);
    if (in.size() - pos < total) break;
    ++m_commands;
    // The handler gets the bytes after the command byte. False means malformed, unless the handler
    // already closed the connection itself.
    if (!Dispatch(*s, cmd, in.data() + pos + 1, total - 1)) {
      if (!c.Closed()) Bad(*s, cmd, "a malformed command");
      return;
    }
    if (c.Closed()) return;
    // Only a command that went through becomes lastCmd, which Bad reports.
    s->lastCmd = cmd;
    pos += total;
  }
  c.Consume(pos);
}

bool CGameService::Dispatch(SSession& s, int cmd, const uint8_t* body, size_t size) {
  // Repeats the check of OnInput, so the rule holds for any caller.
  if (!s.loggedIn && cmd != cs::AskVersion::kCmd && cmd != cs::Login::kCmd &&
      cmd != cs::DisconnectOther::kCmd) {
    Bad(s, cmd, "a command before logging in");
    return false;
  }
  // Set once a logged-in player has been in a battle and cleared on the next stage entry;
  // EntryAllowed then admits an entry near the battle square.
  if (s.loggedIn && !s.fought && m_battles.InBattle(s)) s.fought = true;
  // The client sends the two reports of a move back to back.
  if (s.book.halfOpen && cmd != cs::StoreRecordField::kCmd)
    Settle(s, m_ledger.AbandonHalf(s.book, s.account.name));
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
      a.answer = s.book.hasRecord ? 1 : 0;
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
    // Nothing to answer or store.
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
    case cs::AttackStart::kCmd:
      return m_battles.OnAttackStart(s, body, size);
    case cs::Strike::kCmd:
      return m_battles.OnStrike(s, body, size);
    case cs::Confront::kCmd:
      return m_battles.OnConfront(s, body, size);
    case cs::TakeUpFight::kCmd:
      return m_battles.OnTakeUpFight(s, body, size);
    case cs::JoinBattle::kCmd:
      return m_battles.OnJoin(s, body, size);
    case cs::Relay::kCmd:
      return m_battles.OnRelay(s, body, size);
    case cs::MonsterAction::kCmd:
      return m_battles.OnMonsterAction(s, body, size);
    case cs::BattleWalk::kCmd:
      return m_battles.OnWalk(s, body, size);
    case cs::LeaveBattle::kCmd:
      return m_battles.OnLeave(s, body, size);
    case cs::DuelChallenge::kCmd:
      return m_battles.OnDuelChallenge(s, body, size);
    default:
      // The kingdom editor, abilities and rankings are not served yet: the command is
      // well-formed, so it is read and dropped.
      KV_DEBUG("game: command %d from %s ignored", cmd, s.conn->Peer().c_str());
      return true;
  }
}

// ---- Login ---------------------------------------------------------------------------------

bool CGameService::OnLogin(SSession& s, const uint8_t* body, size_t size) {
  cs::Login m;
  if (!DecodeBody(body, size, m)) return false;
  // One login per connection; a second one closes it.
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
  // The character is already playing: the answer id 0 tells the client so, and pendingKey records
  // the one name this connection may then ask to disconnect.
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
  // A request without a matching id 0 answer is logged and ignored, and the connection stays open.
  if (s.loggedIn || key.empty() || key != s.pendingKey) {
    KV_WARN("game: %s asked to disconnect a login it was not told about", s.conn->Peer().c_str());
    return true;
  }
  // Checked again because the ticket may have expired since the login attempt.
  if (!m_tickets.Valid(key, s.conn->PeerAddress(), MonotonicMs())) {
    s.conn->Close("disconnect request without a login ticket");
    return false;
  }
  auto it = m_byName.find(key);
  // Only the other session is closed; this one stays logged out and has to send Login again once
  // the name is free.
  if (it != m_byName.end()) it->second->conn->Close("disconnected by a new login of the same character");
  return true;
}

void CGameService::FinishLogin(SSession& s, const SAccount& account) {
  uint16_t id = m_world.AllocatePlayerId();
  // An id of 0 means none is free; the session stays logged out and is closed.
  if (!id) {
    s.conn->Close("no player id free");
    return;
  }
  s.key = NameKey(account.name);
  // Consuming the ticket makes each login on the login port admit at most one game login.
  m_tickets.Consume(s.key);
  s.loggedIn = true;
  s.pendingKey.clear();
  s.account = account;
  s.access = EffectiveAccess(account, m_cfg);
  s.obj.id = id;
  m_world.Register(s.obj);
  m_byName[s.key] = &s;
  // The ledger is opened whether or not a record exists; AskStoredCharacter later reports
  // book.hasRecord.
  Record stored{};
  bool hasRecord = m_ledger.Load(account.id, &stored);
  CLedger::Open(s.book, hasRecord, stored);
  RefreshLooks(s);
  m_accounts.TouchLogin(account.id);
  sc::LoginAnswer a;
  a.id = id;
  s.Send(a);
  KV_INFO("game: '%s' logged in from %s as id %u", Visible(account.name).c_str(), s.conn->Peer().c_str(), id);
}

// ---- Stage ---------------------------------------------------------------------------------

namespace {

// Where the client enters a stage by itself: the start after login, the hospital after a
// lost battle, the way back from the kingdom simulation.
constexpr int kFixedPlaces[][3] = {{0, 175, 298}, {0, 184, 274}, {0, 219, 314}};

// Stage exits: the area (inclusive) on the stage a player leaves by, and the arrival.
struct SExit {
  int stage, x0, x1, y0, y1;
  int toStage, toX, toY;
};
constexpr SExit kExits[] = {
    {0, 185, 187, 374, 376, 1, 163, 136}, {0, 318, 320, 291, 293, 2, 85, 117},
    {1, 161, 163, 111, 113, 0, 188, 361}, {1, 177, 179, 384, 384, 4, 28, 216},
    {2, 67, 72, 106, 108, 0, 303, 287},   {4, 26, 32, 228, 229, 1, 177, 366},
};

// The larger of the two axis distances: (10, 10) to (13, 11) gives 3.
int Chebyshev(int ax, int ay, int bx, int by) {
  return std::max(std::abs(ax - bx), std::abs(ay - by));
}

}  // namespace

bool CGameService::EntryAllowed(const SSession& s, int stage, int x, int y) const {
  for (const auto& f : kFixedPlaces)
    if (stage == f[0] && x == f[1] && y == f[2]) return true;
  // A session that has not entered a stage yet may enter only at a fixed place.
  if (s.placeStage < 0) return false;
  if (stage == s.placeStage && x == s.obj.x && y == s.obj.y) return true;
  // Back from a battle: the client stands where it was in the battle square.
  if (s.fought && stage == s.placeStage && Chebyshev(x, y, s.obj.x, s.obj.y) <= 2 * kBattleHalfSize + 1)
    return true;
  // An exit: the last step reached its area (or one short of it, a step still on its way).
  for (const SExit& e : kExits)
    if (e.toStage == stage && e.toX == x && e.toY == y && e.stage == s.placeStage &&
        s.obj.x >= e.x0 - 1 && s.obj.x <= e.x1 + 1 && s.obj.y >= e.y0 - 1 && s.obj.y <= e.y1 + 1)
      return true;
  return false;
}

bool CGameService::OnEnterStage(SSession& s, const uint8_t* body, size_t size) {
  cs::EnterStage m;
  if (!DecodeBody(body, size, m)) return false;
  // The command counts stages from 1 and the world from 0, so stage 0 on the wire becomes -1 and
  // fails ValidStage.
  int stage = m.stage - 1;
  if (!CWorld::ValidStage(stage) || !m_world.InsideStage(stage, m.x, m.y)) {
    KV_WARN("game: %s asked to enter stage %d at (%u, %u)", s.conn->Peer().c_str(), m.stage, m.x, m.y);
    return false;
  }
  int x = m.x, y = m.y;
  // With checkMoves off any entry inside the stage bounds is taken as asked.
  if (m_cfg.checkMoves && !EntryAllowed(s, stage, x, y)) {
    KV_WARN("game: '%s' asked to enter stage %d at (%d, %d), away from (%d, %d) of stage %d",
            Visible(s.account.name).c_str(), m.stage, x, y, s.obj.x, s.obj.y, s.placeStage + 1);
    // The client takes any stage entry as done: on the same stage it is put where the
    // server has it, anywhere else there is nothing it could be told.
    if (stage != s.placeStage) {
      s.conn->Close(nullptr);
      return false;
    }
    x = s.obj.x;
    y = s.obj.y;
  }
  // BeforeStageEntry runs before the world move and AfterStageEntry after it. placeStage, fought
  // and walkDueMs are reset only once the entry is done.
  CLedger::StageEntered(s.book);
  // Entering a stage is how a client comes back from a battle.
  m_battles.BeforeStageEntry(s);
  m_world.Enter(s.obj, stage, x, y);
  m_battles.AfterStageEntry(s);
  s.placeStage = stage;
  s.fought = false;
  // Zero makes the next StepAllowed clamp the pace to now minus the slack, so no old debt carries
  // over.
  s.walkDueMs = 0;
  return true;
}

bool CGameService::StepAllowed(SSession& s, int x, int y, uint64_t nowMs) {
  // The rate limit is taken first and holds even with checkMoves off; every step tried spends from
  // it, including those refused below.
  if (!s.walkPace.Take(nowMs, m_cfg.walksPerSecond, m_cfg.walkBurst)) return false;
  if (!m_cfg.checkMoves) return true;
  int dx = x - s.obj.x, dy = y - s.obj.y;
  if (std::abs(dx) > 1 || std::abs(dy) > 1) return false;
  // A step takes 16 - speed frames, twice that to a horizontal neighbour; an operator's
  // client may switch to the fastest speed.
  int speed = IsOperator(s) ? 12 : static_cast<int>(std::min<uint32_t>(rec::U32(s.Rec(), rec::kSpeed), 12));
  // Speed is capped at 12, and operators always count as 12. The steps where dx and dy have
  // opposite signs take double. Example: speed 10 with dx 1 and dy -1 gives (16 - 10) * 2 = 12
  // frames.
  uint64_t frames = static_cast<uint64_t>(16 - speed) * ((dx == 1 && dy == -1) || (dx == -1 && dy == 1) ? 2 : 1);
  uint64_t slack = static_cast<uint64_t>(m_cfg.walkSlackMs);
  // walkDueMs may not lag more than walkSlackMs behind now, so at most that much time is banked.
  // Example: slack 1000, now 5000, due 0 gives a due time of 4000; the step passes, and the next
  // is due 4000 + frames * kFrameMs.
  uint64_t earliest = nowMs > slack ? nowMs - slack : 0;
  if (s.walkDueMs < earliest) s.walkDueMs = earliest;
  // The banked time is used up; the step comes too soon.
  if (s.walkDueMs > nowMs) return false;
  s.walkDueMs += frames * kFrameMs;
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
  // A step to the cell the server already has costs no rate and is not relayed.
  if (m.x == s.obj.x && m.y == s.obj.y) return true;
  if (!StepAllowed(s, m.x, m.y, MonotonicMs())) {
    // Not relayed: the player walks back to where the server has him.
    KV_DEBUG("game: step of %s to (%u, %u) from (%d, %d) refused", s.conn->Peer().c_str(), m.x, m.y, s.obj.x,
             s.obj.y);
    // Sends the server's own position back, so the client snaps back to it.
    sc::ObjectMove back;
    back.entry = s.obj.Entry();
    s.Send(back);
    return true;
  }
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
  // Guarantees a zero terminator on the text sent on.
  if (m.text.empty() || m.text.back() != 0) m.text.push_back(0);
  // A flood costs its sender the excess, never the receivers their connections.
  SPace& pace = m.mode == 1 ? s.whisperPace : s.chatPace;
  if (!pace.Take(MonotonicMs(), m_cfg.chatPerSecond, m_cfg.chatBurst)) {
    KV_DEBUG("game: chat of %s over the rate dropped", s.conn->Peer().c_str());
    return true;
  }
  // The sender is who this connection logged in as, not what the command claims.
  sc::Chat out;
  out.sender = s.obj.id;
  out.name.Set(s.account.name);
  out.mode = m.mode;
  out.text = m.text;
  // Encoded once; the same bytes go to every receiver.
  std::vector<uint8_t> bytes;
  CByteWriter w(bytes);
  Encode(out, w);
  switch (m.mode) {
    case 0:
    case 2:  // normal and the apostrophe mode: everyone in the sender's known area
      if (s.obj.stage < 0) return true;
      // The sender is included, since it passes the Near test for its own cell.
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
      // A name longer than 12 bytes cannot be a player and is not looked up.
      SSession* t = target.size() <= 12 ? FindByName(target) : nullptr;
      if (!t) {
        sc::Chat absent;
        absent.sender = 0;
        absent.name.Set(target);
        // Mode 101 with empty text and the target's name tells the sender that nobody by that name
        // is online.
        absent.mode = 101;
        absent.text = {0};
        s.Send(absent);
        return true;
      }
      t->conn->Send(bytes.data(), bytes.size());
      // The sender gets its own copy, but only one when whispering to itself.
      if (t != &s) s.conn->Send(bytes.data(), bytes.size());
      return true;
    }
    case 3:  // group mode: a player outside a group is a group of one
      // Each logged-in member in the group's slots gets a copy, the sender included.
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
  bool operatorRights = IsOperator(s);
  // Whole 13-byte entries only, at most 32; a trailing partial entry is ignored. Example: 30 bytes
  // make 2 entries.
  size_t entries = std::min<size_t>(m.data.size() / 13, 32);
  sc::ChatReply reply;
  reply.kind = m.kind;
  switch (m.kind) {
    case 1: {  // wall
      // A non-operator gets no reply at all.
      if (!operatorRights) {
        KV_WARN("game: '%s' without operator rights tried /wall", Visible(s.account.name).c_str());
        return true;
      }
      if (m.data.empty() || m.data.back() != 0) m.data.push_back(0);
      reply.data = m.data;
      std::vector<uint8_t> bytes;
      CByteWriter w(bytes);
      Encode(reply, w);
      // Goes to every player in the game, the operator included.
      for (auto& [key, t] : m_byName) t->conn->Send(bytes.data(), bytes.size());
      return true;
    }
    case 2:    // who
    case 3: {  // where
      // Without entries the answer is the number of players in the game (who) or the asker's own
      // stage from 1, or 0 when off stage (where).
      if (entries == 0) {
        reply.value = m.kind == 2 ? static_cast<uint16_t>(m_byName.size())
                                  : static_cast<uint16_t>(s.obj.stage >= 0 ? s.obj.stage + 1 : 0);
      } else {
        reply.value = 0;
        // Each entry is echoed with its 12 name bytes and a filled 13th byte: 1 or 0 for who, or
        // the player's stage from 1 (0 when absent or off stage) for where.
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
      // Only the first entry names the target.
      SSession* t = entries ? FindByName(EntryName(m.data.data())) : nullptr;
      reply.value = t ? 1 : 0;
      // The answer goes out first: the target may be the operator itself.
      s.Send(reply);
      if (t) {
        KV_INFO("game: operator '%s' removed '%s'", Visible(s.account.name).c_str(),
                Visible(t->account.name).c_str());
        // deluser also tells the target, with value 99, before its connection closes.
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

// ---- Groups --------------------------------------------------------------------------------

SSession* CGameService::Player(uint16_t id) const {
  // Id 0 and players not yet logged in give null, so callers skip empty slots.
  SObject* o = id ? m_world.Find(id) : nullptr;
  auto* t = o && o->IsPlayer() ? static_cast<SSession*>(o->conn->user) : nullptr;
  return t && t->loggedIn ? t : nullptr;
}

CGameService::SGroup* CGameService::GroupOf(const SSession& s) {
  // A groupLeader with no group under that key in m_groups counts as no group.
  if (!s.groupLeader) return nullptr;
  auto it = m_groups.find(s.groupLeader);
  return it == m_groups.end() ? nullptr : &it->second;
}

template <class T>
void CGameService::SendToGroup(const SGroup& g, const T& msg, uint16_t except) {
  // Skips empty slots, members not logged in and the except id; except 0 leaves nobody out.
  for (uint16_t id : g.slots)
    if (id != except)
      if (SSession* t = Player(id)) t->Send(msg);
}

void CGameService::LeaveGroup(SSession& s, bool expelled) {
  SGroup* g = GroupOf(s);
  // Cleared before anything else, so the leaving player is outside the group whatever follows.
  s.groupLeader = 0;
  if (!g) return;
  uint16_t me = s.obj.id;
  for (auto& slot : g->slots)
    if (slot == me) slot = 0;
  // Worked on as a copy and erased from m_groups, because a new leader means a new key.
  SGroup group = *g;
  m_groups.erase(group.leader);
  int others = 0;
  for (uint16_t id : group.slots) others += id != 0;
  // The first nonzero slot leads next. Example: slots {5, 0, 9, 12, 0, 0} with leader 5 leaving
  // give {0, 0, 9, 12, 0, 0} and leader 9.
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
  // An expelled member's removal was announced by the expel message already.
  if (!expelled) {
    sc::GroupMemberLeft left;
    left.member = me;
    SendToGroup(group, left, 0);
  }
  // With one member or none left the group is gone, and the last member gets groupLeader 0.
  if (others <= 1) {
    // One player left is a group of one again.
    for (uint16_t id : group.slots)
      if (SSession* t = Player(id)) t->groupLeader = 0;
    return;
  }
  // Put back under the leader's id, which may be new, and every member is pointed at that key.
  m_groups[group.leader] = group;
  for (uint16_t id : group.slots)
    if (SSession* t = Player(id)) t->groupLeader = group.leader;
}

bool CGameService::OnGroupCommand(SSession& s, int cmd, const uint8_t* body, size_t size) {
  uint16_t me = s.obj.id;
  SGroup* g = GroupOf(s);
  // A player outside any group counts as a leader, so it may invite and found a group.
  bool leader = !g || g->leader == me;
  // Whether ID sits in one of the six slots of the asker's group; always false outside a group or
  // for id 0.
  auto member = [&](uint16_t id) { return g && id && std::find(g->slots, g->slots + 6, id) != g->slots + 6; };
  switch (cmd) {
    case cs::GroupInvite::kCmd: {
      cs::GroupInvite m;
      if (!DecodeBody(body, size, m)) return false;
      SSession* t = Player(m.target);
      bool room = !g || std::find(g->slots, g->slots + 6, 0) != g->slots + 6;
      // An invitation needs a logged-in target other than the asker and outside any group, a
      // leader and a free slot; otherwise it is dropped without an answer.
      if (!t || t == &s || !leader || !room || t->groupLeader) return true;
      // Only the latest invitation is remembered; an earlier one can no longer be accepted.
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
      // The inviter has joined someone else's group since the invitation.
      if (ig && ig->leader != inviter->obj.id) return true;  // no longer the leader
      // The group exists only once someone accepts; the inviter takes slot 0.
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
      // The new member gets all six slots, itself included; the leader and the other members get
      // their own messages below.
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
      // Everyone but the leader is told; all, the leader too, lose their groupLeader.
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
      // Sent to every member but the leader, the expelled one included, before LeaveGroup removes
      // it.
      SendToGroup(*g, e, me);
      if (SSession* t = Player(m.member)) LeaveGroup(*t, true);
      return true;
    }
    case cs::GroupHandOver::kCmd: {
      cs::GroupHandOver m;
      if (!DecodeBody(body, size, m)) return false;
      if (!leader || !member(m.newLeader) || m.newLeader == me) return true;
      SGroup group = *g;
      // The group moves to the new leader's key, and every member's groupLeader follows.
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
      // A leader cannot simply leave; it must dissolve the group or hand it over.
      if (g && !leader) LeaveGroup(s, false);
      return true;
    case cs::AskGroupStatus::kCmd: {
      cs::AskGroupStatus m;
      if (!DecodeBody(body, size, m)) return false;
      sc::GroupStatus out;
      // Record values above 65535 are reported as 65535.
      auto u16 = [](const Record& r, int off) {
        return static_cast<uint16_t>(std::min<uint32_t>(rec::U32(r, off), 0xFFFF));
      };
      // Five ids are asked about; an id outside the asker's group leaves its entry at the default.
      for (int i = 0; i < 5; ++i) {
        SSession* t = member(m.members[i]) ? Player(m.members[i]) : nullptr;
        if (!t) continue;
        auto& e = out.members[i];
        e.id = m.members[i];
        e.hp = u16(t->Rec(), rec::kHp);
        e.mp = u16(t->Rec(), rec::kMp);
        e.wisdom = u16(t->Rec(), rec::kWisdom);
        e.strength = u16(t->Rec(), rec::kStrength);
        e.sinew = u16(t->Rec(), rec::kSinew);
        e.dexterity = u16(t->Rec(), rec::kDexterity);
        e.brave = u16(t->Rec(), rec::kBrave);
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
        out.members[i].cls = static_cast<uint16_t>(rec::U32(t->Rec(), rec::kClass));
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
  // The row is created if missing and then updated inside one transaction. A failure is only
  // logged; the client gets no answer and stays connected.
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
  // Any other kind, an unknown player or a missing row is answered with just the sub-command.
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
