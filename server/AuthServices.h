// The launcher's two services: sign-up (one 296-byte record, one reply letter) and
// login (one 35-byte request, a refusal tag or the hand-over record). Each connection
// carries one request and is closed after the reply.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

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

class CSignUpService : public IService {
 public:
  CSignUpService(CAccounts& accounts, CWorkQueue& work, const CPasswordHasher& hasher)
      : m_accounts(accounts), m_work(work), m_hasher(hasher) {}
  void OnInput(CConnection& c) override;
  void OnClosed(CConnection& c) override { m_open.erase(c.Id()); }

 private:
  void Reply(uint64_t id, char letter);

  CAccounts& m_accounts;
  CWorkQueue& m_work;
  const CPasswordHasher& m_hasher;
  std::unordered_map<uint64_t, CConnection*> m_open;  // waiting for their reply
};

class CLoginService : public IService {
 public:
  CLoginService(CAccounts& accounts, CWorkQueue& work, CLoginTickets& tickets, const SServerConfig& cfg)
      : m_accounts(accounts), m_work(work), m_tickets(tickets), m_cfg(cfg) {}
  void OnInput(CConnection& c) override;
  void OnClosed(CConnection& c) override { m_open.erase(c.Id()); }

 private:
  void Finish(uint64_t id, const SAccount& account, bool passwordOk);

  CAccounts& m_accounts;
  CWorkQueue& m_work;
  CLoginTickets& m_tickets;
  const SServerConfig& m_cfg;
  std::unordered_map<uint64_t, CConnection*> m_open;
};

}  // namespace kv::server
