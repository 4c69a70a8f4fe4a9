/*
 * Builds, signs, parses and checks release manifests with libsodium, and also hashes files and
 * reads and writes key files. ReleaseSign derives the public key and its key id from the secret
 * key, encodes the manifest with ReleaseEncode and appends an Ed25519 detached signature.
 * ReleaseVerify first runs ReleaseParse, then compares the key id, then checks the signature over
 * every byte before the last 64. Each entry point that uses libsodium calls ReleaseCryptoReady
 * first, so sodium_init has run. Key files hold one line each, a tag followed by hex.
 */
#include "common/Release.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "common/ByteReader.h"
#include "common/ResFile.h"

namespace kv {

namespace {

constexpr char kMagic[8] = {'K', 'V', 'R', 'E', 'L', 'S', 'I', 'G'};
constexpr uint32_t kFormat = 1;
// The header is 8 + 4 + 8 + 8 + 4 + 4 + 2 × (4 + 32) + 4 = 112 bytes.
constexpr size_t kHeadSize = 8 + 4 + 8 + kReleaseKeyIdSize + 4 + 4 + 2 * (4 + kReleaseHashSize) + 4;
// Each entry is 21 name bytes, a 4-byte size, 8 bytes of two stamp words and a 32-byte hash: 65
// bytes.
constexpr size_t kEntrySize = 21 + 4 + 8 + kReleaseHashSize;
constexpr char kPubTag[] = "kvrelease-pub ";
constexpr char kKeyTag[] = "kvrelease-key ";

// CReleaseHasher keeps the state in a 384-byte member, so the casts below need the state type to
// fit in it.
static_assert(sizeof(crypto_generichash_state) <= 384, "hash state does not fit");

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  // Writes the lowest byte first, which is the little-endian order the format uses.
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void PutBytes(std::vector<uint8_t>& out, const void* p, size_t n) {
  out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
}

bool FromHex(const std::string& text, uint8_t* out, size_t n) {
  // sodium_hex2bin gets no output-length pointer, so requiring exactly 2N characters is what
  // guarantees that all N bytes are filled.
  if (text.size() != 2 * n) return false;
  return sodium_hex2bin(out, n, text.data(), text.size(), nullptr, nullptr, nullptr) == 0;
}

bool ReadKeyLine(const std::string& path, const char* tag, uint8_t* out, size_t n, std::string* error) {
  std::ifstream in(path);
  std::string line;
  // Only the first line of the file is read.
  if (!in || !std::getline(in, line)) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  size_t t = std::strlen(tag);
  // The tag includes its trailing space; a public key line is "kvrelease-pub " followed by 64 hex
  // characters.
  if (line.compare(0, t, tag) != 0 || !FromHex(line.substr(t), out, n)) {
    if (error) *error = path + " is not a release key file";
    return false;
  }
  return true;
}

}  // namespace

bool ReleaseCryptoReady() {
  // A function-local static runs sodium_init once and caches the result, including a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

const SReleaseEntry* SReleaseManifest::Find(const char* name) const {
  for (const auto& e : entries)
    if (PackNameCompare(e.name, name) == 0) return &e;
  return nullptr;
}

std::vector<uint8_t> ReleaseEncode(const SReleaseManifest& m) {
  std::vector<uint8_t> out;
  // The reserve also counts the signature, which ReleaseSign appends to this same vector.
  out.reserve(kHeadSize + m.entries.size() * kEntrySize + kReleaseSignatureSize);
  PutBytes(out, kMagic, sizeof kMagic);
  Put32(out, kFormat);
  Put64(out, m.serial);
  PutBytes(out, m.keyId, sizeof m.keyId);
  Put32(out, m.launcherVersion);
  Put32(out, m.clientVersion);
  // The launcher always comes before the client, both here and in ReleaseParse.
  for (const SReleaseFile* f : {&m.launcher, &m.client}) {
    Put32(out, f->size);
    PutBytes(out, f->hash, sizeof f->hash);
  }
  Put32(out, uint32_t(m.entries.size()));
  for (const auto& e : m.entries) {
    // The buffer is zeroed and strncpy copies at most 20 bytes, so byte 20 is always NUL and
    // shorter names are NUL-padded, which is the form ReleaseParse requires.
    char name[21] = {};
    std::strncpy(name, e.name, 20);
    PutBytes(out, name, sizeof name);
    Put32(out, e.size);
    Put32(out, e.stamp[0]);
    Put32(out, e.stamp[1]);
    PutBytes(out, e.hash, sizeof e.hash);
  }
  return out;
}

void ReleaseKeyId(const uint8_t publicKey[kReleasePublicKeySize], uint8_t id[kReleaseKeyIdSize]) {
  ReleaseCryptoReady();
  uint8_t h[kReleaseHashSize];
  crypto_generichash(h, sizeof h, publicKey, kReleasePublicKeySize, nullptr, 0);
  std::memcpy(id, h, kReleaseKeyIdSize);
}

std::vector<uint8_t> ReleaseSign(SReleaseManifest m, const uint8_t secret[kReleaseSecretKeySize]) {
  ReleaseCryptoReady();
  uint8_t pub[kReleasePublicKeySize];
  // The public key and key id are derived from the secret key, so the id always matches the
  // signing key; m is a by-value copy, so the caller's manifest is not changed.
  crypto_sign_ed25519_sk_to_pk(pub, secret);
  ReleaseKeyId(pub, m.keyId);
  std::vector<uint8_t> body = ReleaseEncode(m);
  uint8_t sig[kReleaseSignatureSize];
  crypto_sign_detached(sig, nullptr, body.data(), body.size(), secret);
  PutBytes(body, sig, sizeof sig);
  return body;
}

bool ReleaseParse(const uint8_t* data, size_t size, SReleaseManifest* out) {
  // The reader is limited to the body, so the signature bytes are never read as fields.
  if (!data || size < kHeadSize + kReleaseSignatureSize) return false;
  CByteReader r(data, size - kReleaseSignatureSize);
  char magic[8];
  r.Bytes(magic, sizeof magic);
  if (!r.Ok() || std::memcmp(magic, kMagic, sizeof magic) != 0 || r.U32() != kFormat) return false;
  SReleaseManifest m;
  uint32_t lo = r.U32(), hi = r.U32();
  // The serial is stored as two 32-bit halves, low half first.
  m.serial = uint64_t(lo) | (uint64_t(hi) << 32);
  r.Bytes(m.keyId, sizeof m.keyId);
  m.launcherVersion = r.U32();
  m.clientVersion = r.U32();
  for (SReleaseFile* f : {&m.launcher, &m.client}) {
    f->size = r.U32();
    r.Bytes(f->hash, sizeof f->hash);
  }
  uint32_t count = r.U32();
  // The count is outside input: it must match the bytes that are there.
  if (!r.Ok() || count > kReleaseMaxEntries || r.Remaining() != size_t(count) * kEntrySize) return false;
  m.entries.resize(count);
  std::set<std::string> seen;
  for (auto& e : m.entries) {
    r.Bytes(e.name, sizeof e.name);
    // Byte 20 must be NUL and the name must not be empty.
    if (e.name[20] != 0 || e.name[0] == 0) return false;
    // NUL-padded, so that every manifest has one encoding.
    for (size_t k = std::strlen(e.name); k < sizeof e.name; ++k)
      if (e.name[k] != 0) return false;
    e.size = r.U32();
    e.stamp[0] = r.U32();
    e.stamp[1] = r.U32();
    r.Bytes(e.hash, sizeof e.hash);
    // Case is folded for ASCII letters only; "Item.obr" after "ITEM.OBR" is rejected as a
    // duplicate.
    std::string lower = e.name;
    for (auto& c : lower)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (!seen.insert(lower).second) return false;
  }
  if (!r.Ok() || !r.AtEnd()) return false;
  // out is written only on success, and a null out just validates.
  if (out) *out = std::move(m);
  return true;
}

EReleaseCheck ReleaseVerify(const uint8_t* data, size_t size, const uint8_t publicKey[kReleasePublicKeySize],
                            SReleaseManifest* out) {
  SReleaseManifest m;
  // Parsing first guarantees that size covers the signature before the subtraction below.
  if (!ReleaseParse(data, size, &m)) return EReleaseCheck::Malformed;
  uint8_t id[kReleaseKeyIdSize];
  ReleaseKeyId(publicKey, id);
  // The key id is compared before the signature, so a manifest signed by another key reports
  // OtherKey rather than BadSignature.
  if (std::memcmp(id, m.keyId, sizeof id) != 0) return EReleaseCheck::OtherKey;
  size_t body = size - kReleaseSignatureSize;
  // The signature is the last 64 bytes and covers data[0] up to the body length.
  if (crypto_sign_verify_detached(data + body, data, body, publicKey) != 0) return EReleaseCheck::BadSignature;
  if (out) *out = std::move(m);
  return EReleaseCheck::Ok;
}

const char* ReleaseCheckText(EReleaseCheck check) {
  switch (check) {
    case EReleaseCheck::Ok: return "good signature";
    case EReleaseCheck::Malformed: return "not a release file";
    case EReleaseCheck::OtherKey: return "signed with another key";
    case EReleaseCheck::BadSignature: return "bad signature";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

CReleaseHasher::CReleaseHasher() {
  ReleaseCryptoReady();
  // No key and a 32-byte output make this unkeyed BLAKE2b-256.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(m_state), nullptr, 0, kReleaseHashSize);
}

void CReleaseHasher::Update(const void* data, size_t size) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(m_state),
                            static_cast<const unsigned char*>(data), size);
}

void CReleaseHasher::Final(uint8_t out[kReleaseHashSize]) {
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(m_state), out, kReleaseHashSize);
}

bool ReleaseHashFile(const std::string& path, uint32_t* size, uint8_t hash[kReleaseHashSize]) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  CReleaseHasher h;
  uint64_t total = 0;
  // The file is read in 64 KiB pieces.
  std::vector<uint8_t> buf(1 << 16);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // A read interrupted by a signal is retried rather than treated as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    h.Update(buf.data(), size_t(n));
    total += uint64_t(n);
  }
  ::close(fd);
  // The size must fit the u32 that the manifest stores; on failure the hash is not finalised and
  // size is left untouched.
  if (!ok || total > 0xFFFFFFFFull) return false;
  *size = uint32_t(total);
  h.Final(hash);
  return true;
}

std::string ReleaseHex(const uint8_t* data, size_t size) {
  // Lowercase hex, two characters per byte, high nibble first.
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < size; ++i) {
    s += d[data[i] >> 4];
    s += d[data[i] & 15];
  }
  return s;
}

bool ReleaseKeygen(const std::string& keyPath, const std::string& pubPath, std::string* error) {
  if (!ReleaseCryptoReady()) {
    if (error) *error = "libsodium cannot start";
    return false;
  }
  uint8_t pub[kReleasePublicKeySize], sec[kReleaseSecretKeySize];
  crypto_sign_keypair(pub, sec);
  // O_EXCL makes the open fail when the file exists, so an existing secret key is never
  // overwritten; the new file gets mode 0600.
  int fd = ::open(keyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = keyPath + ": " + std::strerror(errno);
    // The secret is wiped on every path, and the hex line copy is wiped after writing.
    sodium_memzero(sec, sizeof sec);
    return false;
  }
  std::string line = kKeyTag + ReleaseHex(sec, sizeof sec) + "\n";
  sodium_memzero(sec, sizeof sec);
  // fsync makes sure the secret key is on disk before the public file is written.
  bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size()) && ::fsync(fd) == 0;
  sodium_memzero(line.data(), line.size());
  // close is always attempted, and ok keeps any earlier failure.
  ok = ::close(fd) == 0 && ok;
  std::string pubLine = kPubTag + ReleaseHex(pub, sizeof pub) + "\n";
  // The public file is written only after the secret file succeeded; opened with "w", it replaces
  // an existing file.
  std::FILE* f = ok ? std::fopen(pubPath.c_str(), "w") : nullptr;
  ok = f && std::fputs(pubLine.c_str(), f) >= 0;
  if (f) ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    // The secret key file is removed on failure, so no secret key is left without its public file.
    if (error) *error = "cannot write " + (f ? pubPath : keyPath);
    ::unlink(keyPath.c_str());
  }
  return ok;
}

bool ReleaseReadPublicKey(const std::string& path, uint8_t key[kReleasePublicKeySize], std::string* error) {
  return ReadKeyLine(path, kPubTag, key, kReleasePublicKeySize, error);
}

bool ReleaseReadSecretKey(const std::string& path, uint8_t key[kReleaseSecretKeySize], std::string* error) {
  struct stat st {};
  // Any group or other permission bit rejects the file; when stat itself fails, ReadKeyLine
  // reports that the file cannot be read.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077)) {
    if (error) *error = path + " can be read by others; it must have mode 0600";
    return false;
  }
  return ReadKeyLine(path, kKeyTag, key, kReleaseSecretKeySize, error);
}

}  // namespace kv
