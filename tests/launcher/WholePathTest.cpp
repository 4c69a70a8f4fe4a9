// The whole way in, with the installed programs: sign up and log in with the
// command-line launcher against the reference server; the launcher writes the
// hand-over record and starts the headless client, which reads and deletes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "Process.h"
#include "launcher/LauncherTexts.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::ReadAll;
using test::Spawn;
using test::WaitFor;

class WholePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(KV_PACK_PATH)) GTEST_SKIP() << "no generated pack at " << KV_PACK_PATH;
    m_dir = fs::path(::testing::TempDir()) / ("korvan-path-" + std::to_string(::getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    m_log = fs::path(KV_BUILD_DIR) / "test-logs" / "launcher";
    fs::create_directories(m_log);
    fs::remove(m_log / "path-korvan.log");
    // The launcher and the client must not touch the real user's files.
    ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);
    ::unsetenv("KORVAN_HANDOVER");

    m_server = test::StartKvServer(m_dir, m_log / "path-kvserver.log", &m_ports, 20s);
    ASSERT_EQ(m_ports.size(), 3u) << ReadAll(m_log / "path-kvserver.log");
  }

  void TearDown() override {
    if (m_server > 0) {
      ::kill(m_server, SIGTERM);
      WaitFor(m_server, 10s);
    }
    if (!m_dir.empty()) fs::remove_all(m_dir);
  }

  // Runs korvan with the server's ports; returns its status, with its output in OUT.
  int Korvan(std::vector<std::string> args, const std::string& input, std::string* out) {
    std::vector<std::string> argv = {std::string(KV_DIST_DIR) + "/korvan",
                                     "--server",
                                     "127.0.0.1",
                                     "--login-port",
                                     std::to_string(m_ports["login"]),
                                     "--signup-port",
                                     std::to_string(m_ports["signup"])};
    argv.insert(argv.end(), args.begin(), args.end());
    test::SRun r = test::Run(argv, input, m_dir);
    *out = r.out;
    std::ofstream(m_log / "path-korvan.log", std::ios::app)
        << "$ korvan " << args[0] << " -> " << r.status << "\n"
        << r.out << r.err;
    return r.status;
  }

  fs::path m_dir, m_log;
  pid_t m_server = -1;
  std::map<std::string, int> m_ports;
};

TEST_F(WholePathTest, SignUpLogInAndTheClientTakesTheHandOver) {
  const std::vector<std::string> signUp = {"signup",
                                           "--name",
                                           "Arden",
                                           "--personal",
                                           "홍길동",
                                           "--birth",
                                           "72/03/31",
                                           "--resident",
                                           "720331-1234561",
                                           "--address",
                                           "서울시 종로구",
                                           "--email",
                                           "arden@example.org",
                                           "--password-stdin"};
  std::string out;
  EXPECT_EQ(Korvan(signUp, "pw12\n", &out), 0);
  EXPECT_EQ(out, std::string(texts::kSignUpDone) + "\n");
  EXPECT_EQ(Korvan(signUp, "pw12\n", &out), 1);
  EXPECT_EQ(out, std::string(texts::kSignUpNameTaken) + "\n");

  fs::path handOver = m_dir / "runtime" / "korvan" / "logdata.dat";
  EXPECT_EQ(Korvan({"login", "Arden", "--password-stdin", "--no-start"}, "wrong\n", &out), 1);
  EXPECT_EQ(out, std::string(texts::kWrongPassword) + "\n");
  EXPECT_FALSE(fs::exists(handOver));
  EXPECT_EQ(Korvan({"login", "Nobody", "--password-stdin", "--no-start"}, "pw12\n", &out), 1);
  EXPECT_EQ(out, std::string(texts::kUnknownId) + "\n");

  // A good login hands over to the headless client, which runs its frames against
  // the game service and deletes the record it read.
  fs::path frames = m_log / "path-frames";
  fs::remove_all(frames);
  fs::create_directories(frames);
  EXPECT_EQ(Korvan({"login", "Arden", "--password-stdin", "--wait", "--", "--headless", "--frames", "90",
                    "--clock", "fake:33", "--server", "127.0.0.1:" + std::to_string(m_ports["game"]),
                    "--dump", frames.string(), "--dump-every", "30"},
                   "pw12\n", &out),
            0);
  EXPECT_EQ(out, std::string(texts::kWelcome) + "\n");
  EXPECT_FALSE(fs::exists(handOver));
  EXPECT_FALSE(fs::is_empty(frames));

  // Without the client the record stays for it, private to the user.
  EXPECT_EQ(Korvan({"login", "Arden", "--password-stdin", "--no-start"}, "pw12\n", &out), 0);
  ASSERT_TRUE(fs::exists(handOver));
  EXPECT_EQ(fs::status(handOver).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::string record = ReadAll(handOver);
  ASSERT_EQ(record.size(), 296u);
  EXPECT_EQ(record.substr(4, 6), std::string("Arden\0", 6));
  EXPECT_EQ(record.substr(21, 7), std::string("\xC8\xAB\xB1\xE6\xB5\xBF\0", 7));  // 홍길동
}

}  // namespace
}  // namespace kv
