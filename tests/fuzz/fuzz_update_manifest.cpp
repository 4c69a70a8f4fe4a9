// Arbitrary bytes as release.sig: the parser and the signature check never read past
// the input, and a parsed manifest holds only what the bytes say.
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/Release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint8_t pub[kv::kReleasePublicKeySize];
  static uint8_t sec[kv::kReleaseSecretKeySize];
  static bool ready = [] {
    kv::ReleaseCryptoReady();
    uint8_t seed[32] = {1, 2, 3};
    crypto_sign_seed_keypair(pub, sec, seed);
    return true;
  }();
  (void)ready;
  kv::SReleaseManifest m;
  bool parsed = kv::ReleaseParse(data, size, &m);
  if (parsed) {
    if (m.entries.size() > kv::kReleaseMaxEntries) __builtin_trap();
    for (const auto& e : m.entries)
      if (e.name[20] != 0 || e.name[0] == 0) __builtin_trap();
    // Re-encoding gives back the signed part.
    std::vector<uint8_t> body = kv::ReleaseEncode(m);
    if (body.size() + kv::kReleaseSignatureSize != size || std::memcmp(body.data(), data, body.size()) != 0)
      __builtin_trap();
  }
  kv::EReleaseCheck c = kv::ReleaseVerify(data, size, pub, nullptr);
  if (c == kv::EReleaseCheck::Ok && !parsed) __builtin_trap();
  return 0;
}
