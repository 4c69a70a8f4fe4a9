// Arbitrary bytes as the login server's answers, and as the requests the login
// server decodes.
#include <cstdint>
#include <cstring>
#include <span>

#include "common/LoginRecords.h"
#include "launcher/LauncherReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);

  uint8_t record[kv::kHandOverSize];
  kv::ELoginReply kind = kv::ParseLoginReply(in, record);
  kv::SMessage msg = kv::LoginReplyMessage(kind);
  if (msg.text.empty()) __builtin_trap();
  if (kind == kv::ELoginReply::Accepted) {
    // What is handed over is the reply's first bytes, unchanged.
    size_t n = size < sizeof record ? size : sizeof record;
    if (std::memcmp(record, data, n) != 0) __builtin_trap();
    kv::CHandOverRecord ho;
    if (!kv::HandOverDecode(record, ho) || ho.name.size() > 17 || ho.personal.size() > 12) __builtin_trap();
  }
  (void)kv::SignUpReplyMessage(in);

  kv::CLoginRequest login;
  if (kv::LoginRequestDecode(in, login) && (login.name.size() > 17 || login.password.size() > 10))
    __builtin_trap();
  kv::CSignUpRecord signUp;
  if (kv::SignUpDecode(in, signUp) && signUp.address.size() > 62) __builtin_trap();
  return 0;
}
