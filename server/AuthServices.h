// The launcher's two services: sign-up (one 296-byte record, one reply letter) and
// login (one 35-byte request, a refusal tag or the hand-over record). Each connection
// carries one request and is closed after the reply.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/Accounts.h"
#include "server/Config.h"
#include "server/Reactor.h"
#include "server/WorkQueue.h"

namespace kv::server {

// The access level a character plays with: operators named in the settings get at
// least the operator level.
int EffectiveAccess(const SAccount& a, const SServerConfig& cfg);

// A login on the login port admits one game login of that character from the same
// address for a short time: the game port itself only hears a name.
class CLoginTickets {
 public:
  explicit CLoginTickets(uint64_t windowMs) : m_windowMs(windowMs) {}
  void Issue(const std::string& nameKey, uint32_t address, uint64_t nowMs);
  bool Valid(const std::string& nameKey, uint32_t address, uint64_t nowMs) const;
  void Consume(const std::string& nameKey);
  void Expire(uint64_t nowMs);
  size_t Count() const { return m_tickets.size(); }

 private:
  struct STicket {
    uint32_t address;
    uint64_t issuedMs;
  };
  uint64_t m_windowMs;
  std::unordered_map<std::string, STicket> m_tickets;
};

// The sign-up reply letter in words, for the log.
const char* SignUpLetterMeaning(char letter);

// Failed logins by address and by character. Up to FREE failures cost nothing; after
// that each attempt waits its turn: 1 s after the last, doubling with every further
// failure up to MAXDELAY. A success clears the character's count; an address's count
// is forgotten after a quiet while.
class CLoginLimiter {
 public:
  CLoginLimiter(int freeFailures, uint64_t maxDelayMs) : m_free(freeFailures), m_maxDelayMs(maxDelayMs) {}
  // 0 when an attempt may go ahead now (and the turn is taken); else the time at
  // which to ask again.
  uint64_t Admit(uint32_t address, const std::string& nameKey, uint64_t nowMs);
  void Failure(uint32_t address, const std::string& nameKey, uint64_t nowMs);
  void Success(const std::string& nameKey);
  void Expire(uint64_t nowMs);
  size_t Tracked() const { return m_byAddress.size() + m_byName.size(); }

 private:
  struct SEntry {
    int failures = 0;
    uint64_t nextMs = 0;  // the next attempt's turn
    uint64_t lastMs = 0;
  };
  uint64_t Delay(int failures) const;
  uint64_t m_free;
  uint64_t m_maxDelayMs;
  std::unordered_map<uint32_t, SEntry> m_byAddress;
  std::unordered_map<std::string, SEntry> m_byName;
};

// What both services share: the requests waiting for a reply, the password work
// queued for each address, and the cancellation of work whose client went away.
class CRequestService : public IService {
 public:
  CRequestService(CWorkQueue& work, const SServerConfig& cfg) : m_work(work), m_cfg(cfg) {}
  void OnClosed(CConnection& c) override;
  size_t Waiting() const { return m_open.size(); }

 protected:
  struct SRequest {
    CConnection* conn = nullptr;
    CancelFlag cancel;
    uint32_t address = 0;
    bool queued = false;  // counts in m_queued of its address
  };
  // Takes the request in: it has arrived whole, so only its answer is awaited now.
  SRequest& Open(CConnection& c);
  // Queues password work for an open request; false when the queue or the address's
  // share of it is full.
  bool Queue(uint64_t id, std::function<void()> work, std::function<void()> done);
  // The open request ID, taken out; null when the client went away meanwhile.
  CConnection* Take(uint64_t id);
  // One line now and then, however many requests the full queue turns away.
  void LogBusy(const char* what, const CConnection& c);

  CWorkQueue& m_work;
  const SServerConfig& m_cfg;
  std::unordered_map<uint64_t, SRequest> m_open;  // waiting for their reply
  std::unordered_map<uint32_t, int> m_queued;     // queued work by address
  uint64_t m_busy = 0, m_busyLogged = 0, m_busyLoggedMs = 0;
};

class CSignUpService : public CRequestService {
 public:
  CSignUpService(CAccounts& accounts, CWorkQueue& work, const CPasswordHasher& hasher, const SServerConfig& cfg)
      : CRequestService(work, cfg), m_accounts(accounts), m_hasher(hasher) {}
  void OnInput(CConnection& c) override;

 private:
  void Reply(uint64_t id, char letter);

  CAccounts& m_accounts;
  const CPasswordHasher& m_hasher;
};

class CLoginService : public CRequestService {
 public:
  CLoginService(CAccounts& accounts, CWorkQueue& work, CLoginTickets& tickets, const SServerConfig& cfg)
      : CRequestService(work, cfg),
        m_accounts(accounts),
        m_tickets(tickets),
        m_limiter(cfg.loginFreeFailures, static_cast<uint64_t>(cfg.loginMaxDelaySec) * 1000) {}
  void OnInput(CConnection& c) override;
  void OnClosed(CConnection& c) override;
  // Lets waiting logins go ahead whose turn has come.
  void Tick(uint64_t nowMs);
  const CLoginLimiter& Limiter() const { return m_limiter; }

 private:
  struct SHeld {
    uint64_t id;
    std::string name, password;
    uint64_t dueMs;
  };
  void Start(CConnection& c, const std::string& name, const std::string& password);
  void Finish(uint64_t id, const SAccount& account, bool passwordOk);
  void Refuse(CConnection& c, std::string_view tag);

  CAccounts& m_accounts;
  CLoginTickets& m_tickets;
  CLoginLimiter m_limiter;
  std::vector<SHeld> m_held;  // waiting for their turn, oldest first
};

}  // namespace kv::server
