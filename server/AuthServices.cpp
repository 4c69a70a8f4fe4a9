/*
 * Serves the launcher's sign-up and login connections on the event loop and pushes password
 * hashing to worker threads. CRequestService tracks each open request by connection id, limits how
 * many per address may wait for a worker, and cancels the work when the client disconnects. Logins
 * pass through CLoginLimiter, which delays repeated failures per address and per name. A
 * successful login sends a hand-over record and issues a ticket tied to the name and address for a
 * limited window.
 */
#include "server/AuthServices.h"

#include <algorithm>
#include <memory>

#include "common/Log.h"
#include "common/LoginRecords.h"
#include "common/TextCode.h"

namespace kv::server {

// A new ticket for the same name replaces the old one.
void CLoginTickets::Issue(const std::string& nameKey, uint32_t address, uint64_t nowMs) {
  m_tickets[nameKey] = {address, nowMs};
}

bool CLoginTickets::Valid(const std::string& nameKey, uint32_t address, uint64_t nowMs) const {
  auto it = m_tickets.find(nameKey);
  // Needs the same address as at issue and an age, now minus issue time, within the window.
  return it != m_tickets.end() && it->second.address == address && nowMs - it->second.issuedMs <= m_windowMs;
}

void CLoginTickets::Consume(const std::string& nameKey) {
  m_tickets.erase(nameKey);
}

// Drops tickets older than the window. Valid applies the same test, so expiry only frees memory.
void CLoginTickets::Expire(uint64_t nowMs) {
  for (auto it = m_tickets.begin(); it != m_tickets.end();) {
    if (nowMs - it->second.issuedMs > m_windowMs)
      it = m_tickets.erase(it);
    else
      ++it;
  }
}

// ---- Failed logins -----------------------------------------------------------------------

namespace {
// An address or a name that has not failed for this long starts again with a clean slate.
constexpr uint64_t kForgetMs = 15 * 60 * 1000;
}  // namespace

// With m_free at 3, failures up to 3 cost nothing; the 4th waits 1 s, the 5th 2 s, the 6th 4 s,
// doubling up to m_maxDelayMs. Steps of 30 or more go straight to the cap so the shift cannot
// overflow.
uint64_t CLoginLimiter::Delay(int failures) const {
  if (static_cast<uint64_t>(failures) <= m_free) return 0;
  uint64_t steps = static_cast<uint64_t>(failures) - m_free - 1;
  uint64_t d = steps >= 30 ? m_maxDelayMs : uint64_t{1000} << steps;
  return d < m_maxDelayMs ? d : m_maxDelayMs;
}

// Returns 0 when the attempt may go ahead, otherwise the later of the address's and the name's
// next allowed times. Entries are only looked up here, never created, so clients with no failures
// pass without bookkeeping; an empty name checks the address alone.
uint64_t CLoginLimiter::Admit(uint32_t address, const std::string& nameKey, uint64_t nowMs) {
  SEntry* entries[2] = {nullptr, nullptr};
  if (auto a = m_byAddress.find(address); a != m_byAddress.end()) entries[0] = &a->second;
  if (auto n = m_byName.find(nameKey); !nameKey.empty() && n != m_byName.end()) entries[1] = &n->second;
  uint64_t due = 0;
  for (SEntry* e : entries)
    if (e && e->nextMs > nowMs && e->nextMs > due) due = e->nextMs;
  if (due) return due;
  // This attempt takes the turn; the next one of the same address or name waits.
  for (SEntry* e : entries)
    if (e) e->nextMs = nowMs + Delay(e->failures);
  return 0;
}

// A failure is recorded under the address and, when a name is given, under the name; operator[]
// creates the entries. nextMs never moves earlier.
void CLoginLimiter::Failure(uint32_t address, const std::string& nameKey, uint64_t nowMs) {
  auto note = [&](SEntry& e) {
    ++e.failures;
    e.lastMs = nowMs;
    e.nextMs = std::max(e.nextMs, nowMs + Delay(e.failures));
    // True exactly once per entry, at the first failure that brings a wait.
    return static_cast<uint64_t>(e.failures) == m_free + 1;
  };
  // One line when an address or a name starts to wait, not one per attempt.
  if (note(m_byAddress[address]))
    KV_WARN("login: %u failures from one address; its further attempts wait", static_cast<unsigned>(m_free + 1));
  if (!nameKey.empty() && note(m_byName[nameKey]))
    KV_WARN("login: %u failures for one character; its further attempts wait", static_cast<unsigned>(m_free + 1));
}

// Only the name's record is cleared; the address keeps its failures until Expire forgets them.
void CLoginLimiter::Success(const std::string& nameKey) {
  m_byName.erase(nameKey);
}

void CLoginLimiter::Expire(uint64_t nowMs) {
  // Entries idle for more than 15 minutes are dropped, which resets their failure counts.
  std::erase_if(m_byAddress, [&](const auto& kv) { return nowMs - kv.second.lastMs > kForgetMs; });
  std::erase_if(m_byName, [&](const auto& kv) { return nowMs - kv.second.lastMs > kForgetMs; });
}

// ---- Requests ------------------------------------------------------------------------------

CRequestService::SRequest& CRequestService::Open(CConnection& c) {
  // The request is in. Waiting for a worker or for its turn is the server's time, not
  // the client's: no deadline and no idle limit from here on.
  c.ClearDeadline();
  c.SetIdleLimit(0);
  // operator[] creates the entry keyed by connection id. The cancel flag is shared with the worker
  // pool so that a close can stop queued work.
  SRequest& r = m_open[c.Id()];
  r.conn = &c;
  r.cancel = MakeCancelFlag();
  r.address = c.PeerAddress();
  return r;
}

void CRequestService::OnClosed(CConnection& c) {
  auto it = m_open.find(c.Id());
  if (it == m_open.end()) return;
  // Cancels the worker job and gives back the address's queue place, removing the counter once it
  // reaches zero.
  it->second.cancel->store(true);
  if (it->second.queued && --m_queued[it->second.address] <= 0) m_queued.erase(it->second.address);
  m_open.erase(it);
}

bool CRequestService::Queue(uint64_t id, std::function<void()> work, std::function<void()> done) {
  auto it = m_open.find(id);
  if (it == m_open.end()) return false;
  SRequest& r = it->second;
  auto q = m_queued.find(r.address);
  // Refuses when the address already has queuePerAddress requests waiting. A failed Submit also
  // refuses; in both cases nothing is counted.
  if (q != m_queued.end() && q->second >= m_cfg.queuePerAddress) return false;
  // finish looks the request up again by id because the connection may have closed while the work
  // ran. It frees the queue place before calling done, which then replies.
  auto finish = [this, id, done = std::move(done)] {
    auto it = m_open.find(id);
    if (it == m_open.end()) return;  // the client went away meanwhile
    SRequest& r = it->second;
    if (r.queued && --m_queued[r.address] <= 0) m_queued.erase(r.address);
    r.queued = false;
    done();
  };
  if (!m_work.Submit(std::move(work), std::move(finish), r.cancel)) return false;
  r.queued = true;
  ++m_queued[r.address];
  return true;
}

// Ends the tracking of a request and hands back its connection; null if the client already closed.
// After Take, OnClosed finds nothing to cancel.
CConnection* CRequestService::Take(uint64_t id) {
  auto it = m_open.find(id);
  if (it == m_open.end()) return nullptr;
  CConnection* c = it->second.conn;
  if (it->second.queued && --m_queued[it->second.address] <= 0) m_queued.erase(it->second.address);
  m_open.erase(it);
  return c;
}

void CRequestService::LogBusy(const char* what, const CConnection& c) {
  ++m_busy;
  uint64_t now = MonotonicMs();
  // Logs at most one warning every 10 s, but every refusal is counted in the total.
  if (m_busyLoggedMs && now - m_busyLoggedMs < 10000) return;
  KV_WARN("%s from %s refused: too much password work waiting (%llu refused in all)", what, c.Peer().c_str(),
          static_cast<unsigned long long>(m_busy));
  m_busyLoggedMs = now;
}

// ---- Sign-up ------------------------------------------------------------------------------

const char* SignUpLetterMeaning(char letter) {
  switch (letter) {
    case kSignUpNameTaken:
      return "name taken";
    case kSignUpDone:
      return "registered";
    case kSignUpServerError:
      return "server error";
    case kSignUpNameRefused:
      return "name not allowed";
    case kSignUpNameSpace:
      return "blank in the name";
    case kSignUpNameSpecial:
      return "special character in the name";
    case kSignUpResidentTaken:
      return "resident number in use";
    case kSignUpResidentInvalid:
      return "invalid resident number";
    default:
      return "unknown answer";
  }
}

void CSignUpService::OnInput(CConnection& c) {
  // A connection carries one request; bytes after it, or bytes that arrive while it waits, are
  // discarded.
  if (m_open.count(c.Id())) {
    c.Consume(c.Input().size());  // one request per connection; the rest is ignored
    return;
  }
  // Waits until a whole record is buffered. Then all input is consumed, so extra bytes from the
  // same read are dropped.
  if (c.Input().size() < kSignUpSize) return;
  CSignUpRecord rec;
  SignUpDecode(std::span<const uint8_t>(c.Input().data(), c.Input().size()), rec);
  c.Consume(c.Input().size());
  Open(c);
  auto form = std::make_shared<SSignUp>();
  form->name = rec.name;
  form->personal = rec.personal;
  form->password = rec.password;
  form->resident = rec.resident;
  form->birth = rec.birth;
  form->address = rec.address;
  form->phone = rec.phone;
  form->email = rec.email;
  auto residentKey = std::make_shared<std::vector<uint8_t>>();
  // The cheap checks run here on the event loop; only the slow password hash goes to a worker.
  if (char refused = m_accounts.Precheck(*form, residentKey.get())) {
    KV_INFO("sign-up from %s refused: %s", c.Peer().c_str(), SignUpLetterMeaning(refused));
    Reply(c.Id(), refused);
    return;
  }
  // Shared pointers let the worker job and the completion share the form, hash and key, whichever
  // of them runs last and even if the request is cancelled.
  auto hash = std::make_shared<std::string>();
  uint64_t id = c.Id();
  std::string peer = c.Peer();
  const CPasswordHasher* hasher = &m_hasher;
  bool queued = Queue(
      id, [form, hash, hasher] { *hash = hasher->Hash(form->password); },
      [this, id, form, hash, residentKey, peer] {
        // Register re-checks the name and resident key in its transaction, so a duplicate that
        // slipped in during hashing still gets 'O' or 'U'.
        char letter = m_accounts.Register(*form, *hash, *residentKey);
        if (letter == kSignUpDone)
          KV_INFO("sign-up: character '%s' registered", Cp949ToUtf8(form->name).c_str());
        else
          KV_INFO("sign-up from %s refused: %s", peer.c_str(), SignUpLetterMeaning(letter));
        Reply(id, letter);
      });
  // A refused queue answers with the server-error letter.
  if (!queued) {
    LogBusy("sign-up", c);
    Reply(id, kSignUpServerError);
  }
}

void CSignUpService::Reply(uint64_t id, char letter) {
  CConnection* c = Take(id);
  if (!c) return;  // the launcher went away meanwhile
  c->Send(&letter, 1);
  c->CloseAfterFlush();
}

// ---- Login -------------------------------------------------------------------------------

int EffectiveAccess(const SAccount& a, const SServerConfig& cfg) {
  // Never lowers access: a name in cfg.operators, compared through NameKey, is raised to
  // accessOperator when below it.
  int access = a.access;
  std::string key = NameKey(a.name);
  for (const auto& op : cfg.operators)
    if (NameKey(op) == key && access < cfg.accessOperator) access = cfg.accessOperator;
  return access;
}

void CLoginService::OnInput(CConnection& c) {
  if (m_open.count(c.Id())) {
    c.Consume(c.Input().size());
    return;
  }
  if (c.Input().size() < kLoginRequestSize) return;
  CLoginRequest req;
  // A record of full size that fails to decode closes the connection with no reply.
  bool ok = LoginRequestDecode(std::span<const uint8_t>(c.Input().data(), c.Input().size()), req);
  c.Consume(c.Input().size());
  if (!ok) {
    c.Close("login request without its tag");
    return;
  }
  Open(c);
  Start(c, req.name, req.password);
}

void CLoginService::OnClosed(CConnection& c) {
  CRequestService::OnClosed(c);
  std::erase_if(m_held, [&](const SHeld& h) { return h.id == c.Id(); });
}

// Take stops the tracking first, so the connection's later close finds no request.
void CLoginService::Refuse(CConnection& c, std::string_view tag) {
  Take(c.Id());
  c.Send(tag.data(), tag.size());
  c.CloseAfterFlush();
}

void CLoginService::Start(CConnection& c, const std::string& name, const std::string& password) {
  uint64_t now = MonotonicMs();
  std::string key = NameKey(name);
  // A login that must wait is parked in m_held with its password, and Tick retries it at the due
  // time; the connection stays open meanwhile.
  if (uint64_t due = m_limiter.Admit(c.PeerAddress(), key, now)) {
    KV_DEBUG("login from %s waits %llu ms for its turn", c.Peer().c_str(),
             static_cast<unsigned long long>(due - now));
    m_held.push_back({c.Id(), name, password, due});
    return;
  }
  auto account = std::make_shared<SAccount>();
  if (!m_accounts.Find(name, account.get())) {
    KV_INFO("login from %s: unknown character", c.Peer().c_str());
    // An unknown name counts only against the address, so names that do not exist gain no records.
    m_limiter.Failure(c.PeerAddress(), std::string(), now);
    Refuse(c, kLoginRefuseUnknown);
    return;
  }
  uint64_t id = c.Id();
  auto passwordOk = std::make_shared<bool>(false);
  auto pw = std::make_shared<std::string>(password);
  if (!Queue(
          id, [account, pw, passwordOk] { *passwordOk = CPasswordHasher::Verify(account->passwordHash, *pw); },
          [this, id, account, passwordOk] { Finish(id, *account, *passwordOk); })) {
    // The launcher shows a connection that ends without a reply as the server's fault.
    LogBusy("login", c);
    Take(id);
    c.CloseAfterFlush();
  }
}

// Due entries are moved out of m_held before Start runs them, since Start may park the request
// again and append to m_held. Requests whose connection has closed are skipped.
void CLoginService::Tick(uint64_t nowMs) {
  m_limiter.Expire(nowMs);
  std::vector<SHeld> due;
  std::erase_if(m_held, [&](SHeld& h) {
    if (h.dueMs > nowMs) return false;
    due.push_back(std::move(h));
    return true;
  });
  for (auto& h : due) {
    auto it = m_open.find(h.id);
    if (it == m_open.end()) continue;
    Start(*it->second.conn, h.name, h.password);
  }
}

void CLoginService::Finish(uint64_t id, const SAccount& account, bool passwordOk) {
  auto it = m_open.find(id);
  if (it == m_open.end()) return;
  CConnection& c = *it->second.conn;
  std::string who = Cp949ToUtf8(account.name);
  int access = EffectiveAccess(account, m_cfg);
  std::string_view refusal;
  // A wrong password counts against both the address and the name. A right one clears the name's
  // record even when suspension or access level then refuses the login.
  if (!passwordOk) {
    refusal = kLoginRefusePassword;
    m_limiter.Failure(c.PeerAddress(), NameKey(account.name), MonotonicMs());
  } else {
    m_limiter.Success(NameKey(account.name));
    if (account.suspended)
      refusal = kLoginRefuseStopped;
    else if (access < m_cfg.accessLoginMin)
      refusal = kLoginRefuseLevel;
  }
  if (!refusal.empty()) {
    KV_INFO("login of '%s' from %s refused: %.*s", who.c_str(), c.Peer().c_str(),
            static_cast<int>(refusal.size()), refusal.data());
    Refuse(c, refusal);
    return;
  }
  // Take comes before Send, so the request is no longer tracked once the reply is out.
  Take(id);
  CHandOverRecord rec;
  rec.name = account.name;
  rec.personal = account.personal;
  rec.access = static_cast<int16_t>(access);
  uint8_t out[kHandOverSize];
  HandOverEncode(rec, out);
  // The ticket binds the name key to this address for the window that Valid checks.
  m_tickets.Issue(NameKey(account.name), c.PeerAddress(), MonotonicMs());
  KV_INFO("login of '%s' from %s (access %d)", who.c_str(), c.Peer().c_str(), access);
  c.Send(out, sizeof out);
  c.CloseAfterFlush();
}

}  // namespace kv::server
