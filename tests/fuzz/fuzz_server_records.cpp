// What the sign-up and login services and the world loader read from outside: the
// 296-byte sign-up record and the 35-byte login request (through the account checks),
// and the object files and stage maps of a resource pack.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/Log.h"
#include "common/LoginRecords.h"
#include "server/Accounts.h"
#include "server/Database.h"
#include "server/WorldData.h"

namespace {

using namespace kv::server;

struct SAccountsHarness {
  CDatabase db;
  std::array<uint8_t, 32> key{};
  CResidentHasher resident{key};
  std::unique_ptr<CAccounts> accounts;
  SAccountsHarness() {
    kv::LogSetLevel(kv::LogLevel::Off);
    std::string err;
    db.Open(":memory:", false, &err);
    accounts = std::make_unique<CAccounts>(db, resident, std::vector<std::string>{"admin"}, 1);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SAccountsHarness* h = new SAccountsHarness();
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  size_t n = size - 1;
  switch (data[0] % 4) {
    case 0: {
      kv::CSignUpRecord rec;
      if (!kv::SignUpDecode(std::span<const uint8_t>(body, n), rec)) return 0;
      SSignUp f{rec.name,  rec.personal, rec.password, rec.resident,
                rec.birth, rec.address,  rec.phone,    rec.email};
      std::vector<uint8_t> key;
      if (h->accounts->Precheck(f, &key) == 0) h->accounts->Register(f, "$argon2id$x", key);
      return 0;
    }
    case 1: {
      kv::CLoginRequest req;
      if (!kv::LoginRequestDecode(std::span<const uint8_t>(body, n), req)) return 0;
      SAccount a;
      if (h->accounts->Find(req.name, &a)) CPasswordHasher::Verify(a.passwordHash, req.password);
      return 0;
    }
    case 2: {
      CWorldData w;
      ParseObjectFile(body, n, w);
      for (auto& t : w.templates) (void)rec::CarryCapacity(t.record);
      return 0;
    }
    default: {
      SStageMap m;
      if (ParseStageMap(body, n, m) == 0)
        for (int y = 0; y < m.height; y += 7) (void)m.Open(m.width / 2, y);
      return 0;
    }
  }
}
