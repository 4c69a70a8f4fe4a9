// The whole way in, with the installed programs: sign up and log in with the
// command-line launcher against the reference server, which writes the hand-over
// record and starts the headless client, which reads and deletes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "launcher/LauncherTexts.h"

extern char** environ;

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

pid_t Spawn(const std::vector<std::string>& args, const fs::path& in, const fs::path& out,
            const fs::path& err) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Exit status, or -1 when the program had to be stopped.
int Wait(pid_t pid, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class WholePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(KV_PACK_PATH)) GTEST_SKIP() << "no generated pack at " << KV_PACK_PATH;
    m_dir = fs::path(::testing::TempDir()) / ("korvan-path-" + std::to_string(::getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    m_log = fs::path(KV_BUILD_DIR) / "test-logs" / "launcher";
    fs::create_directories(m_log);
    // The launcher and the client must not touch the real user's files.
    ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);
    ::unsetenv("KORVAN_HANDOVER");

    m_server = Spawn({std::string(KV_DIST_DIR) + "/kvserver", "--port-signup", "0", "--port-login", "0",
                      "--port-game", "0", "--db", (m_dir / "kv.db").string(), "--pack", KV_PACK_PATH},
                     {}, m_dir / "server.out", m_log / "path-kvserver.log");
    ASSERT_GT(m_server, 0);
    std::regex line("listening (\\w+) (\\d+)");
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      std::string out = ReadFile(m_dir / "server.out");
      for (std::sregex_iterator i(out.begin(), out.end(), line), e; i != e; ++i)
        m_ports[(*i)[1]] = std::stoi((*i)[2]);
      if (m_ports.size() == 3) break;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(m_ports.size(), 3u) << ReadFile(m_log / "path-kvserver.log");
  }

  void TearDown() override {
    if (m_server > 0) {
      ::kill(m_server, SIGTERM);
      Wait(m_server, 10s);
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
    fs::path in = m_dir / "stdin";
    std::ofstream(in) << input;
    fs::permissions(in, fs::perms::owner_read | fs::perms::owner_write);
    pid_t pid = Spawn(argv, in, m_dir / "korvan.out", m_dir / "korvan.err");
    int rc = Wait(pid, 60s);
    fs::remove(in);
    *out = ReadFile(m_dir / "korvan.out");
    std::ofstream(m_log / "path-korvan.log", std::ios::app) << "$ korvan " << args[0] << " -> " << rc << "\n"
                                                            << *out << ReadFile(m_dir / "korvan.err");
    return rc;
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
  std::string record = ReadFile(handOver);
  ASSERT_EQ(record.size(), 296u);
  EXPECT_EQ(record.substr(4, 6), std::string("Arden\0", 6));
  EXPECT_EQ(record.substr(21, 7), std::string("\xC8\xAB\xB1\xE6\xB5\xBF\0", 7));  // 홍길동
}

}  // namespace
}  // namespace kv
