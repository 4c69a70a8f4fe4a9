// Sign-up and login on their real ports, and what the database keeps of them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>

#include "ServerTestUtil.h"
#include "common/HandOver.h"
#include "common/TextCode.h"
#include "server/Accounts.h"

namespace kv::server::test {
namespace {

// CheckNameCharacters returns 0 for an acceptable name, otherwise the same letter the sign-up port
// replies with: 'S' for a blank, 'T' for a character not allowed, 'R' for an empty or too long
// name.
TEST(NameRules, Characters) {
  struct {
    std::string name;
    char expected;
  } cases[] = {
      {"hero", 0},
      {"Hero99", 0},
      {Utf8ToCp949("용사"), 0},
      {"he ro", 'S'},
      {"hero!", 'T'},
      {"he_ro", 'T'},
      {Utf8ToCp949("ㄱ"), 'T'},       // a lone jamo is not a syllable
      {std::string("\xB0", 1), 'T'},  // a lead byte without its trail
      {"", 'R'},
      {"abcdefghijkl", 0},     // 12 bytes: the game's whole name field
      {"abcdefghijklm", 'R'},  // 13 would be cut on the game port
  };
  // Names are compared as CP949 bytes, which is why the Korean cases go through Utf8ToCp949 first.
  for (const auto& c : cases) EXPECT_EQ(CheckNameCharacters(c.name), c.expected) << c.name;
}

TEST(ResidentNumber, CheckDigit) {
  // The output pointer may be null when only the verdict is wanted.
  EXPECT_TRUE(ResidentNumberValid(ResidentNumber(1), nullptr));
  std::string digits;
  ASSERT_TRUE(ResidentNumberValid(ResidentNumber(42), &digits));
  EXPECT_EQ(digits.size(), 13u);
  std::string noHyphen = ResidentNumber(7);
  // Index 6 is the hyphen in ResidentNumber's form; the number is also accepted without it.
  noHyphen.erase(6, 1);
  EXPECT_TRUE(ResidentNumberValid(noHyphen, nullptr));
  std::string wrong = ResidentNumber(7);
  // Moves the last digit up by one, wrapping '9' to '0', which breaks the check digit.
  wrong.back() = static_cast<char>('0' + (wrong.back() - '0' + 1) % 10);
  EXPECT_FALSE(ResidentNumberValid(wrong, nullptr));
  // In turn: empty, one digit short, one too many, the hyphen one place late, a blank in place of
  // the hyphen, and a letter among the digits.
  for (const char* bad :
       {"", "900101-123456", "900101-12345678", "9001011-234568", "900101 1234568", "90o101-1234568"})
    EXPECT_FALSE(ResidentNumberValid(bad, nullptr)) << bad;
}

class AccountsTest : public ::testing::Test {
 protected:
  // Every test gets a fresh database and its own server thread, with two reserved names and one
  // operator name set before the server starts.
  void SetUp() override {
    cfg = TestConfig(dir.File("kv.db"));
    cfg.reservedNames = {"admin", Utf8ToCp949("운영자")};
    cfg.operators = {"boss"};
    srv = std::make_unique<CServerThread>(cfg);
    ASSERT_TRUE(srv->Ok());
  }
  CTempDir dir;
  SServerConfig cfg;
  std::unique_ptr<CServerThread> srv;
};

TEST_F(AccountsTest, SignUpReplies) {
  SForm first;
  first.resident = ResidentNumber(1);
  ASSERT_EQ(SignUp(srv->SignUpPort(), first), 'P');

  struct {
    const char* what;
    SForm form;
    char expected;
  } cases[] = {
      {"name in use", {}, 'O'},
      {"name in use, other case", {}, 'O'},
      {"blank in the name", {}, 'S'},
      {"special character", {}, 'T'},
      {"reserved name", {}, 'R'},
      {"reserved Korean name", {}, 'R'},
      {"resident number used", {}, 'U'},
      {"bad check digit", {}, 'X'},
      {"malformed resident number", {}, 'X'},
      {"no password", {}, 'Q'},
      {"registered", {}, 'P'},
  };
  // cases[0] keeps the default name that first registered, under a new resident number, so only
  // the name clashes.
  cases[0].form.resident = ResidentNumber(2);
  cases[1].form.name = "HERO";
  cases[1].form.resident = ResidentNumber(3);
  cases[2].form.name = "a b";
  cases[3].form.name = "a*b";
  // Different case from the reserved "admin", and still refused.
  cases[4].form.name = "Admin";
  cases[5].form.name = Utf8ToCp949("운영자");
  cases[6].form.name = "other";
  cases[6].form.resident = first.resident;
  cases[7].form.name = "other";
  cases[7].form.resident = ResidentNumber(4);
  // Makes the check digit wrong in the same way as the ResidentNumber test.
  cases[7].form.resident.back() =
      cases[7].form.resident.back() == '9' ? '0' : cases[7].form.resident.back() + 1;
  cases[8].form.name = "other";
  cases[8].form.resident = "12345";
  cases[9].form.name = "other";
  cases[9].form.resident = ResidentNumber(5);
  cases[9].form.password = "";
  cases[10].form.name = "other";
  cases[10].form.resident = ResidentNumber(6);
  // The cases share one database and run in order; all but the last are refused, so "other" is
  // still free when case 10 registers it.
  for (const auto& c : cases) EXPECT_EQ(SignUp(srv->SignUpPort(), c.form), c.expected) << c.what;
}

TEST_F(AccountsTest, LoginRepliesAndHandOver) {
  SForm f;
  f.name = "hero";
  f.personal = Utf8ToCp949("김철수");
  ASSERT_EQ(SignUp(srv->SignUpPort(), f), 'P');
  SForm boss;
  boss.name = "boss";
  boss.resident = ResidentNumber(9);
  ASSERT_EQ(SignUp(srv->SignUpPort(), boss), 'P');

  // A failed login replies with a four-letter tag; a success replies with a record of exactly
  // kHandOverSize bytes.
  auto tag = [](const std::vector<uint8_t>& r) { return std::string(r.begin(), r.end()); };
  EXPECT_EQ(tag(LoginRaw(srv->LoginPort(), "nobody", "secret")), "IDCK");
  EXPECT_EQ(tag(LoginRaw(srv->LoginPort(), "hero", "wrong")), "PASS");

  // A login typed in other case still succeeds.
  auto ok = LoginRaw(srv->LoginPort(), "HERO", "secret");
  ASSERT_EQ(ok.size(), kHandOverSize);
  uint8_t rec[kHandOverSize];
  std::copy(ok.begin(), ok.end(), rec);
  CHandOverRecord h;
  ASSERT_TRUE(HandOverDecode(rec, h));
  EXPECT_EQ(h.name, "hero");  // as registered, not as typed
  EXPECT_EQ(h.personal, f.personal);
  EXPECT_EQ(h.access, cfg.accessDefault);

  auto op = LoginRaw(srv->LoginPort(), "boss", "secret");
  ASSERT_EQ(op.size(), kHandOverSize);
  std::copy(op.begin(), op.end(), rec);
  // A name in cfg.operators gets accessOperator instead of accessDefault.
  EXPECT_EQ(HandOverAccessLevel(rec), cfg.accessOperator);

  // The server is stopped before the admin actions change the database; each later CServerThread
  // opens it again with the same config.
  srv->Stop();
  std::string err;
  SServerConfig c2 = cfg;
  // Returns 0 on success and nonzero for a name with no account.
  ASSERT_EQ(RunAdminAction(c2, "suspend", "hero", 0, &err), 0) << err;
  EXPECT_NE(RunAdminAction(c2, "suspend", "nobody", 0, &err), 0);
  SForm low;
  low.name = "lowly";
  low.resident = ResidentNumber(10);
  {
    CServerThread again(c2);
    ASSERT_EQ(SignUp(again.SignUpPort(), low), 'P');
    EXPECT_EQ(tag(LoginRaw(again.LoginPort(), "hero", "secret")), "STOP");
    // A suspended character with a wrong password learns nothing more than PASS.
    EXPECT_EQ(tag(LoginRaw(again.LoginPort(), "hero", "wrong")), "PASS");
  }
  // Access level 0 for "lowly" makes its next login reply LEVE.
  ASSERT_EQ(RunAdminAction(c2, "access", "lowly", 0, &err), 0) << err;
  CServerThread third(c2);
  EXPECT_EQ(tag(LoginRaw(third.LoginPort(), "lowly", "secret")), "LEVE");
  ASSERT_EQ(RunAdminAction(c2, "unsuspend", "hero", 0, &err), 0) << err;
}

TEST_F(AccountsTest, DatabaseHoldsNoSecretInTheClear) {
  SForm f;
  f.password = "hunter2";
  f.resident = ResidentNumber(77);
  ASSERT_EQ(SignUp(srv->SignUpPort(), f), 'P');
  srv->Stop();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(cfg.dbPath.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT password_hash, resident_key FROM accounts", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  std::string hash = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  // rfind at position 0 only matches at the start, so this checks that the stored hash begins with
  // the argon2id prefix.
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_EQ(sqlite3_column_bytes(st, 1), 32);
  sqlite3_finalize(st);
  sqlite3_close(db);

  // Neither the password nor any form of the resident number is anywhere in the files.
  std::string digits = f.resident;
  digits.erase(6, 1);
  // Checks both the database file and its write-ahead log; a file that does not exist reads as
  // empty and has nothing to find.
  for (const char* suffix : {"", "-wal"}) {
    std::ifstream in(cfg.dbPath + suffix, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("hunter2"), std::string::npos);
    EXPECT_EQ(bytes.find(f.resident), std::string::npos);
    EXPECT_EQ(bytes.find(digits), std::string::npos);
  }
}

TEST_F(AccountsTest, ShortOrUntaggedRequestsGetNoRecord) {
  // A login request without its "ID" tag is refused by closing; a short one times out
  // without an answer and is closed by the server.
  CClient c;
  ASSERT_TRUE(c.Connect(srv->LoginPort()));
  // A whole request's length of 'x' bytes, so the size is right but the "ID" tag is absent.
  std::vector<uint8_t> junk(kLoginRequestSize, 'x');
  c.SendRaw(junk.data(), junk.size());
  EXPECT_TRUE(c.WaitClosed());
  // Nothing arrives after the close, so no hand-over record leaks out.
  EXPECT_TRUE(c.ReadBytes(1, 100).empty());
}

}  // namespace
}  // namespace kv::server::test
