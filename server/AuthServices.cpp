#include "server/AuthServices.h"

#include <memory>

#include "common/Log.h"
#include "common/LoginRecords.h"
#include "common/TextCode.h"

namespace kv::server {

void CLoginTickets::Issue(const std::string& nameKey, uint32_t address, uint64_t nowMs) {
  m_tickets[nameKey] = {address, nowMs};
}

bool CLoginTickets::Valid(const std::string& nameKey, uint32_t address, uint64_t nowMs) const {
  auto it = m_tickets.find(nameKey);
  return it != m_tickets.end() && it->second.address == address && nowMs - it->second.issuedMs <= m_windowMs;
}

void CLoginTickets::Consume(const std::string& nameKey) {
  m_tickets.erase(nameKey);
}

void CLoginTickets::Expire(uint64_t nowMs) {
  for (auto it = m_tickets.begin(); it != m_tickets.end();) {
    if (nowMs - it->second.issuedMs > m_windowMs)
      it = m_tickets.erase(it);
    else
      ++it;
  }
}

// ---- Sign-up ------------------------------------------------------------------------------

void CSignUpService::OnInput(CConnection& c) {
  if (m_open.count(c.Id())) {
    c.Consume(c.Input().size());  // one request per connection; the rest is ignored
    return;
  }
  if (c.Input().size() < kSignUpSize) return;
  CSignUpRecord rec;
  SignUpDecode(std::span<const uint8_t>(c.Input().data(), c.Input().size()), rec);
  c.Consume(c.Input().size());
  m_open[c.Id()] = &c;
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
  if (char refused = m_accounts.Precheck(*form, residentKey.get())) {
    KV_INFO("sign-up from %s refused: %c", c.Peer().c_str(), refused);
    Reply(c.Id(), refused);
    return;
  }
  auto hash = std::make_shared<std::string>();
  uint64_t id = c.Id();
  const CPasswordHasher* hasher = &m_hasher;
  m_work.Submit([form, hash, hasher] { *hash = hasher->Hash(form->password); },
                [this, id, form, hash, residentKey] {
                  char letter = m_accounts.Register(*form, *hash, *residentKey);
                  if (letter == 'P')
                    KV_INFO("sign-up: character '%s' registered", Cp949ToUtf8(form->name).c_str());
                  else
                    KV_INFO("sign-up refused: %c", letter);
                  Reply(id, letter);
                });
}

void CSignUpService::Reply(uint64_t id, char letter) {
  auto it = m_open.find(id);
  if (it == m_open.end()) return;  // the launcher went away meanwhile
  CConnection* c = it->second;
  c->Send(&letter, 1);
  c->CloseAfterFlush();
}

// ---- Login -------------------------------------------------------------------------------

int EffectiveAccess(const SAccount& a, const SServerConfig& cfg) {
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
  bool ok = LoginRequestDecode(std::span<const uint8_t>(c.Input().data(), c.Input().size()), req);
  c.Consume(c.Input().size());
  if (!ok) {
    c.Close("login request without its tag");
    return;
  }
  m_open[c.Id()] = &c;
  uint64_t id = c.Id();
  auto account = std::make_shared<SAccount>();
  if (!m_accounts.Find(req.name, account.get())) {
    KV_INFO("login from %s: unknown character", c.Peer().c_str());
    c.Send(kLoginRefuseUnknown.data(), kLoginRefuseUnknown.size());
    c.CloseAfterFlush();
    return;
  }
  auto passwordOk = std::make_shared<bool>(false);
  auto password = std::make_shared<std::string>(req.password);
  m_work.Submit([account, password,
                 passwordOk] { *passwordOk = CPasswordHasher::Verify(account->passwordHash, *password); },
                [this, id, account, passwordOk] { Finish(id, *account, *passwordOk); });
}

void CLoginService::Finish(uint64_t id, const SAccount& account, bool passwordOk) {
  auto it = m_open.find(id);
  if (it == m_open.end()) return;
  CConnection& c = *it->second;
  std::string who = Cp949ToUtf8(account.name);
  int access = EffectiveAccess(account, m_cfg);
  std::string_view refusal;
  if (!passwordOk)
    refusal = kLoginRefusePassword;
  else if (account.suspended)
    refusal = kLoginRefuseStopped;
  else if (access < m_cfg.accessLoginMin)
    refusal = kLoginRefuseLevel;
  if (!refusal.empty()) {
    KV_INFO("login of '%s' from %s refused: %.*s", who.c_str(), c.Peer().c_str(),
            static_cast<int>(refusal.size()), refusal.data());
    c.Send(refusal.data(), refusal.size());
    c.CloseAfterFlush();
    return;
  }
  CHandOverRecord rec;
  rec.name = account.name;
  rec.personal = account.personal;
  rec.access = static_cast<int16_t>(access);
  uint8_t out[kHandOverSize];
  HandOverEncode(rec, out);
  m_tickets.Issue(NameKey(account.name), c.PeerAddress(), MonotonicMs());
  KV_INFO("login of '%s' from %s (access %d)", who.c_str(), c.Peer().c_str(), access);
  c.Send(out, sizeof out);
  c.CloseAfterFlush();
}

}  // namespace kv::server
