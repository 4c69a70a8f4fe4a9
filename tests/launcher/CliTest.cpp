// The command-line launcher as scripts use it, against a loopback server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "FakeServer.h"
#include "Process.h"
#include "launcher/LauncherForms.h"
#include "launcher/LauncherTexts.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::CFakeServer;

// Each test runs the launcher binary as a child process in its own temporary directory, with the
// XDG config and runtime directories inside it. Settings and handover files therefore never cross
// tests, and HandOver() names the file these tests expect.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name joins the process ID and the test name. remove_all clears whatever an
    // earlier aborted run left there.
    m_dir =
        fs::path(::testing::TempDir()) / ("korvan-cli-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "config" / "korvan");
    ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);
    ::unsetenv("KORVAN_HANDOVER");
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Prepends the launcher path from the build directory to ARGS, then runs it in the test
  // directory with INPUT on stdin and a 30-second limit.
  test::SRun Korvan(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), std::string(KV_BIN_DIR) + "/korvan");
    return test::Run(args, input, m_dir, std::chrono::seconds(30));
  }
  std::string HandOver() const { return (m_dir / "runtime" / "korvan" / "logdata.dat").string(); }

  fs::path m_dir;
};

// Each way of giving a password other than --password-stdin must exit with status 2 and name that
// option, before any connection is made.
TEST_F(CliTest, PasswordNeverComesFromTheCommandLine) {
  CFakeServer server({kLoginRequestSize, {{'P', 'A', 'S', 'S'}}, 0, true});
  std::string port = std::to_string(server.Port());
  for (std::vector<std::string> args : {std::vector<std::string>{"login", "Arden", "--password", "pw"},
                                        {"login", "Arden", "--password=pw"},
                                        {"login", "Arden"},  // no terminal to ask on
                                        {"signup", "--name", "Arden", "--password", "pw"}}) {
    // The four port arguments go in front of each case's own words.
    args.insert(args.begin(), {"--login-port", port, "--signup-port", port});
    test::SRun r = Korvan(args);
    EXPECT_EQ(r.status, 2) << args[5];
    EXPECT_NE(r.err.find("--password-stdin"), std::string::npos) << r.err;
  }
  EXPECT_EQ(server.Connections(), 0);
}

// Each reply maps to one printed message and exit status. Only a 296-byte reply naming the
// requested character at offset 4, in either letter case, counts as a login and writes the
// handover file. The request sent must match BuildLoginRequest byte for byte.
TEST_F(CliTest, LoginPrintsTheMessageAndExitsByTheOutcome) {
  std::vector<uint8_t> record(296, 0);
  std::memcpy(record.data() + 4, "Arden", 5);
  std::vector<uint8_t> upper = record;
  std::memcpy(upper.data() + 4, "ARDEN", 5);
  std::vector<uint8_t> other(10, 0);
  std::memcpy(other.data() + 4, "Brann", 5);
  std::string http = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
  // A 103-byte HTTP error reply, padded with 'x', stands for an answer in another protocol.
  http.resize(103, 'x');
  struct {
    std::vector<uint8_t> reply;
    int status;
    const char* text;
  } cases[] = {{{'P', 'A', 'S', 'S'}, 1, texts::kWrongPassword},
               {{'I', 'D', 'C', 'K'}, 1, texts::kUnknownId},
               {std::vector<uint8_t>(296, 0), 1, texts::kNoCharacter},
               // Whatever does not name the character asked for is no login.
               {other, 1, texts::kSystemError},
               {{http.begin(), http.end()}, 1, texts::kSystemError},
               {upper, 0, texts::kWelcome},
               {record, 0, texts::kWelcome}};
  for (const auto& c : cases) {
    CFakeServer server({kLoginRequestSize, {c.reply}, 0, true});
    test::SRun r = Korvan(
        {"--login-port", std::to_string(server.Port()), "login", "Arden", "--password-stdin", "--no-start"},
        "pw12\n");
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_EQ(r.out, std::string(c.text) + "\n");
    uint8_t expect[kLoginRequestSize];
    BuildLoginRequest({"Arden", "pw12"}, expect);
    ASSERT_EQ(server.Received().size(), 1u);
    EXPECT_EQ(server.Received()[0], std::vector<uint8_t>(expect, expect + sizeof expect));
    // The handover file exists only after a case that succeeded.
    EXPECT_EQ(fs::exists(HandOver()), c.status == 0) << c.text;
  }
  // The last case is the exact-case record, so the file ends up holding those 296 bytes and not
  // the upper-case one written before.
  EXPECT_EQ(test::ReadAll(HandOver()), std::string(record.begin(), record.end()));
}

// The first run takes server and port from settings.ini alone. The second run overrides the port
// with one nothing listens on, so it prints both failure messages, and the server still counts one
// connection.
TEST_F(CliTest, SettingsFileIsReadAndOptionsOverrideIt) {
  CFakeServer server({kLoginRequestSize, {{'S', 'T', 'O', 'P'}}, 0, true});
  std::ofstream(m_dir / "config" / "korvan" / "settings.ini")
      << "LoginServer=127.0.0.1\nLoginPort=" << server.Port() << "\n";
  test::SRun r = Korvan({"login", "Arden", "--password-stdin"}, "pw\n");
  EXPECT_EQ(r.out, std::string(texts::kStopped) + "\n");

  r = Korvan(
      {"--login-port", std::to_string(CFakeServer::UnusedPort()), "login", "Arden", "--password-stdin"},
      "pw\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(texts::kConnectImpossible) + "\n" + texts::kSystemError + "\n");
  EXPECT_EQ(server.Connections(), 1);
}

// Nine bytes is the longest password accepted; ten is refused in the next test.
TEST_F(CliTest, NineBytePasswordIsSentWhole) {
  CFakeServer server({kLoginRequestSize, {{'P', 'A', 'S', 'S'}}, 0, true});
  test::SRun r = Korvan({"--login-port", std::to_string(server.Port()), "login", "Arden", "--password-stdin"},
                        "123456789\n");
  EXPECT_EQ(r.status, 1);
  uint8_t expect[kLoginRequestSize];
  BuildLoginRequest({"Arden", "123456789"}, expect);
  ASSERT_EQ(server.Received().size(), 1u);
  EXPECT_EQ(server.Received()[0], std::vector<uint8_t>(expect, expect + sizeof expect));
}

TEST_F(CliTest, HandOverOptionChoosesTheFile) {
  std::vector<uint8_t> record(296, 0);
  std::memcpy(record.data() + 4, "Arden", 5);
  CFakeServer server({kLoginRequestSize, {record}, 0, true});
  fs::path file = m_dir / "mine" / "record.dat";
  test::SRun r = Korvan({"--login-port", std::to_string(server.Port()), "--handover", file.string(), "login",
                         "Arden", "--password-stdin", "--no-start"},
                        "pw\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fs::file_size(file), 296u);
  EXPECT_FALSE(fs::exists(HandOver()));
}

// Every run here ends with status 2, and the server counts no connection.
TEST_F(CliTest, FieldsLongerThanTheDialogsAllowAreRefused) {
  CFakeServer server({kSignUpSize, {{'P'}}, 0, true});
  std::string port = std::to_string(server.Port());
  // An 18-letter name is longer than the dialog allows.
  EXPECT_EQ(Korvan({"--login-port", port, "login", "ABCDEFGHIJKLMNOPQR", "--password-stdin"}, "pw\n").status,
            2);
  // The password field carries nine bytes: the limit the server holds logins to.
  EXPECT_EQ(Korvan({"--login-port", port, "login", "Arden", "--password-stdin"}, "1234567890\n").status, 2);
  // A login without a name is a usage error before anything is asked or sent.
  test::SRun noName = Korvan({"--login-port", port, "login", "--password-stdin"}, "pw\n");
  EXPECT_EQ(noName.status, 2);
  EXPECT_NE(noName.err.find("name is missing"), std::string::npos) << noName.err;
  // The missing name is reported without the password field's text ever being shown.
  EXPECT_EQ(noName.err.find(texts::kFieldPassword), std::string::npos) << noName.err;
  // An 11-syllable signup name is refused in the same way.
  EXPECT_EQ(Korvan({"--signup-port", port, "signup", "--name", "가나다라마바사아자차카", "--personal", "p",
                    "--birth", "b", "--resident", "r", "--address", "a", "--email", "e", "--password-stdin"},
                   "pw\n")
                .status,
            2);
  EXPECT_EQ(server.Connections(), 0);
}

// Full options exit 0 and send a record equal to BuildSignUpRecord, with the password given twice
// and an empty phone field.
TEST_F(CliTest, SignUpSendsTheOptionsAndNeedsEveryFieldButThePhone) {
  CFakeServer server({kSignUpSize, {{'P'}}, 0, true});
  std::vector<std::string> args = {"--signup-port",
                                   std::to_string(server.Port()),
                                   "signup",
                                   "--name",
                                   "아르덴",
                                   "--personal",
                                   "홍길동",
                                   "--birth",
                                   "72/03/31",
                                   "--resident",
                                   "720331-1234561",
                                   "--address",
                                   "서울",
                                   "--email=a@b.c",
                                   "--password-stdin"};
  test::SRun r = Korvan(args, "pw12\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(texts::kSignUpDone) + "\n");
  uint8_t expect[kSignUpSize];
  ASSERT_TRUE(BuildSignUpRecord(
      {"아르덴", "pw12", "pw12", "홍길동", "72/03/31", "720331-1234561", "", "서울", "a@b.c"}, expect));
  ASSERT_EQ(server.Received().size(), 1u);
  EXPECT_EQ(server.Received()[0], std::vector<uint8_t>(expect, expect + sizeof expect));

  // Elements 11 and 12 are --address and its value. Without them the signup is incomplete and
  // exits 1, and the count staying at one shows it never connected.
  args.erase(args.begin() + 11, args.begin() + 13);  // no address
  r = Korvan(args, "pw12\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(texts::kSignUpIncomplete) + "\n");
  EXPECT_EQ(server.Connections(), 1);
}

}  // namespace
}  // namespace kv
