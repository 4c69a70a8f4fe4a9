// Signed manifests: a good one opens, every alteration is refused.
#include <gtest/gtest.h>

#include "tests/updater/UpdaterFixture.h"

namespace kv::test {
namespace {

// A release with serial 7 and two pack entries, small enough for byte offsets to be flipped one by
// one.
SRelease SmallRelease() {
  SRelease r;
  r.versions = {0x01000001, 0x01000002};
  r.launcher = Bytes("launcher bytes");
  r.client = Bytes("client bytes, a few more");
  r.entries = {Entry("a.spr", "alpha", 1), Entry("eric.obr", "eric data", 2)};
  r.serial = 7;
  return r;
}

TEST(Release, SignAndVerify) {
  STestKey key;
  // Signs the manifest with the secret key. The result carries the manifest followed by its
  // signature.
  std::vector<uint8_t> sig = ReleaseSign(ManifestOf(SmallRelease()), key.sec);
  SReleaseManifest m;
  ASSERT_EQ(ReleaseVerify(sig.data(), sig.size(), key.pub, &m), EReleaseCheck::Ok);
  EXPECT_EQ(m.serial, 7u);
  EXPECT_EQ(m.clientVersion, 0x01000002u);
  ASSERT_EQ(m.entries.size(), 2u);
  // Find ignores case, so "ERIC.obr" finds eric.obr, whose data is 9 bytes.
  ASSERT_NE(m.Find("ERIC.obr"), nullptr);
  EXPECT_EQ(m.Find("ERIC.obr")->size, 9u);
  EXPECT_EQ(m.Find("missing"), nullptr);

  STestKey other;
  // A signature made with another key is reported as OtherKey, not as a bad signature.
  EXPECT_EQ(ReleaseVerify(sig.data(), sig.size(), other.pub, &m), EReleaseCheck::OtherKey);
}

// Each case flips the lowest bit of one byte. Damage to the magic, the format or the count stops
// parsing, and a changed key id means OtherKey. The other bytes are covered by the signature.
TEST(Release, EveryAlterationIsRefused) {
  STestKey key;
  const std::vector<uint8_t> sig = ReleaseSign(ManifestOf(SmallRelease()), key.sec);
  // Offsets: 8 magic, 12 serial, 20 key id, 28 versions, 36 launcher, 72 client, 108 count,
  // 112 first entry (its name, then size, stamp, hash), then the signature at the end.
  struct {
    const char* what;
    size_t offset;
    EReleaseCheck expect;
  } cases[] = {
      {"magic", 0, EReleaseCheck::Malformed},
      {"format", 8, EReleaseCheck::Malformed},
      {"serial", 12, EReleaseCheck::BadSignature},
      {"key id", 20, EReleaseCheck::OtherKey},
      {"launcher version", 28, EReleaseCheck::BadSignature},
      {"launcher size", 36, EReleaseCheck::BadSignature},
      {"launcher hash", 40, EReleaseCheck::BadSignature},
      {"client hash", 100, EReleaseCheck::BadSignature},
      {"entry count", 108, EReleaseCheck::Malformed},
      {"entry name", 112, EReleaseCheck::BadSignature},
      {"entry size", 133, EReleaseCheck::BadSignature},
      {"entry stamp", 137, EReleaseCheck::BadSignature},
      {"entry hash", 145, EReleaseCheck::BadSignature},
      {"signature", sig.size() - 1, EReleaseCheck::BadSignature},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = sig;
    bad[c.offset] ^= 0x01;
    EXPECT_EQ(ReleaseVerify(bad.data(), bad.size(), key.pub, nullptr), c.expect) << c.what;
  }
  // Removing the last byte is Malformed, and one extra trailing byte must not verify.
  std::vector<uint8_t> shortened(sig.begin(), sig.end() - 1);
  EXPECT_EQ(ReleaseVerify(shortened.data(), shortened.size(), key.pub, nullptr), EReleaseCheck::Malformed);
  std::vector<uint8_t> longer = sig;
  longer.push_back(0);
  EXPECT_NE(ReleaseVerify(longer.data(), longer.size(), key.pub, nullptr), EReleaseCheck::Ok);
}

TEST(Release, ParseRefusesDuplicateAndUnterminatedNames) {
  STestKey key;
  SRelease r = SmallRelease();
  // "A.SPR" matches a.spr when case is ignored. The manifest is signed properly, yet parsing
  // refuses it.
  r.entries.push_back(Entry("A.SPR", "dup", 3));
  std::vector<uint8_t> dup = ReleaseSign(ManifestOf(r), key.sec);
  EXPECT_FALSE(ReleaseParse(dup.data(), dup.size(), nullptr));

  std::vector<uint8_t> sig = ReleaseSign(ManifestOf(SmallRelease()), key.sec);
  // Offset 112 starts the first entry's name, and 21 bytes of 'x' leave no NUL in it.
  std::memset(sig.data() + 112, 'x', 21);
  EXPECT_FALSE(ReleaseParse(sig.data(), sig.size(), nullptr));
}

TEST(Release, KeyFiles) {
  CTempDir dir;
  std::string keyPath = (dir.Path() / "release.key").string(), pubPath = (dir.Path() / "release.pub").string();
  std::string error;
  ASSERT_TRUE(ReleaseKeygen(keyPath, pubPath, &error)) << error;
  // The secret key file is created readable and writable by its owner only.
  EXPECT_EQ(fs::status(keyPath).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(ReleaseKeygen(keyPath, pubPath, &error));  // never replaces a key
  uint8_t pub[kReleasePublicKeySize], sec[kReleaseSecretKeySize];
  ASSERT_TRUE(ReleaseReadPublicKey(pubPath, pub, &error)) << error;
  ASSERT_TRUE(ReleaseReadSecretKey(keyPath, sec, &error)) << error;
  std::vector<uint8_t> sig = ReleaseSign(ManifestOf(SmallRelease()), sec);
  EXPECT_EQ(ReleaseVerify(sig.data(), sig.size(), pub, nullptr), EReleaseCheck::Ok);
  // Once the group can read the secret key file, reading it is refused.
  fs::permissions(keyPath, fs::perms::group_read, fs::perm_options::add);
  EXPECT_FALSE(ReleaseReadSecretKey(keyPath, sec, &error));  // readable by others
  // The secret key file is refused when read as a public key.
  EXPECT_FALSE(ReleaseReadPublicKey(keyPath, pub, &error));  // not a public key file
}

}  // namespace
}  // namespace kv::test
