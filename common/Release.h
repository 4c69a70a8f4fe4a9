// Signed releases. A release names its serial, the key that signed it, the launcher's
// and the client's versions, and the size and BLAKE2b-256 hash of both programs and of
// every pack entry; an Ed25519 signature covers all of it. It travels to the updater as
// the pack entry "release.sig", and the installation pins the public key in
// "release.pub".
//
// release.sig (little-endian): "KVRELSIG", u32 format (1), u64 serial, 8-byte key id,
// u32 launcher version, u32 client version, launcher u32 size + 32-byte hash, client
// u32 size + hash, u32 entry count, then per entry 21 bytes of NUL-terminated name,
// u32 size, two u32 stamp words, 32-byte hash; then the 64-byte signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

constexpr char kReleaseEntryName[] = "release.sig";
constexpr char kReleasePubFile[] = "release.pub";
constexpr char kReleaseKeyFile[] = "release.key";
constexpr size_t kReleaseHashSize = 32;
constexpr size_t kReleasePublicKeySize = 32;
constexpr size_t kReleaseSecretKeySize = 64;
constexpr size_t kReleaseSignatureSize = 64;
constexpr size_t kReleaseKeyIdSize = 8;
constexpr uint32_t kReleaseMaxEntries = 3000;

struct SReleaseFile {
  uint32_t size = 0;
  uint8_t hash[kReleaseHashSize] = {};
};

struct SReleaseEntry {
  char name[21] = {};
  uint32_t size = 0;
  uint32_t stamp[2] = {0, 0};
  uint8_t hash[kReleaseHashSize] = {};
};

struct SReleaseManifest {
  uint64_t serial = 0;
  uint8_t keyId[kReleaseKeyIdSize] = {};
  uint32_t launcherVersion = 0;
  uint32_t clientVersion = 0;
  SReleaseFile launcher;
  SReleaseFile client;
  std::vector<SReleaseEntry> entries;

  // The entry of NAME, compared ignoring case; nullptr when absent.
  const SReleaseEntry* Find(const char* name) const;
};

// The signed bytes of MANIFEST (everything but the signature).
std::vector<uint8_t> ReleaseEncode(const SReleaseManifest& manifest);
// The body followed by its signature with SECRET (which also fixes the key id).
std::vector<uint8_t> ReleaseSign(SReleaseManifest manifest, const uint8_t secret[kReleaseSecretKeySize]);

// Decodes without checking the signature (kvtool's "show", fuzzing). False for a
// wrong magic or format, a short or long file, more than 3000 entries, a name that is
// empty or not terminated, or two names equal ignoring case.
bool ReleaseParse(const uint8_t* data, size_t size, SReleaseManifest* out);

enum class EReleaseCheck { Ok, Malformed, OtherKey, BadSignature };
// Decodes and checks the signature against PUBLIC.
EReleaseCheck ReleaseVerify(const uint8_t* data, size_t size, const uint8_t publicKey[kReleasePublicKeySize],
                            SReleaseManifest* out);
const char* ReleaseCheckText(EReleaseCheck check);

void ReleaseKeyId(const uint8_t publicKey[kReleasePublicKeySize], uint8_t id[kReleaseKeyIdSize]);

// BLAKE2b-256 over data given in pieces.
class CReleaseHasher {
 public:
  CReleaseHasher();
  void Update(const void* data, size_t size);
  void Final(uint8_t out[kReleaseHashSize]);

 private:
  alignas(64) unsigned char m_state[384];
};

// Size and hash of a whole file; false when it cannot be read or passes 4 GiB.
bool ReleaseHashFile(const std::string& path, uint32_t* size, uint8_t hash[kReleaseHashSize]);

// Key files: one line of text each, "kvrelease-pub HEX" and "kvrelease-key HEX".
// The secret key file is created with mode 0600 and never replaces an existing one.
bool ReleaseKeygen(const std::string& keyPath, const std::string& pubPath, std::string* error);
bool ReleaseReadPublicKey(const std::string& path, uint8_t key[kReleasePublicKeySize], std::string* error);
bool ReleaseReadSecretKey(const std::string& path, uint8_t key[kReleaseSecretKeySize], std::string* error);

std::string ReleaseHex(const uint8_t* data, size_t size);
// Whether the libsodium functions can be used (initialises the library once).
bool ReleaseCryptoReady();

}  // namespace kv
