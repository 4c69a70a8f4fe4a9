// Running the installed programs from the world's end-to-end tests: the reference
// server on free loopback ports, the command-line launcher for accounts and hand-over
// records, and headless clients whose standard error carries their traces.
#pragma once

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
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Programs.h"

namespace kv::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits until PATTERN matches the file; the match, or an empty one after LIMIT.
inline std::smatch WaitForLine(const fs::path& file, const std::string& pattern, std::chrono::seconds limit) {
  std::regex re(pattern);
  auto end = std::chrono::steady_clock::now() + limit;
  static thread_local std::string text;
  for (;;) {
    text = ReadAll(file);
    std::smatch m;
    if (std::regex_search(text, m, re)) return m;
    if (std::chrono::steady_clock::now() >= end) return {};
    std::this_thread::sleep_for(50ms);
  }
}

// A resident registration number that passes the launcher's check digit, different
// for each n.
inline std::string ResidentNumber(int n) {
  std::string d = "720331" + std::string("1") + std::to_string(100000 + n % 900000).substr(1);
  static const int kWeights[12] = {2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5};
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (d[size_t(i)] - '0') * kWeights[i];
  d += char('0' + (11 - sum % 11) % 10);
  return d.substr(0, 6) + "-" + d.substr(6);
}

// The server and accounts for one test suite.
class CWorldServer {
 public:
  // CONFIG, when given, is the text of a settings file for the server.
  bool Start(const fs::path& dir, const std::string& config = {}) {
    m_dir = dir;
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "runtime");
    fs::permissions(m_dir / "runtime", fs::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);
    ::setenv("TESSARINE_LOG", "debug", 1);
    std::vector<std::string> extra;
    if (!config.empty()) {
      std::ofstream(m_dir / "kvserver.conf") << config;
      extra = {"--config", (m_dir / "kvserver.conf").string()};
    }
    m_pid = StartKvServer(m_dir, m_dir / "server.log", &m_ports, std::chrono::seconds(30), extra);
    return m_pid > 0;
  }
  void Stop() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      WaitFor(m_pid, 10s);
      m_pid = -1;
    }
  }
  std::string Log() const { return ReadAll(m_dir / "server.log"); }
  std::string GameAddress() const { return "127.0.0.1:" + std::to_string(m_ports.at("game")); }
  int Port(const std::string& name) const { return m_ports.at(name); }

  int Korvan(const std::vector<std::string>& args, const std::string& input, const fs::path& work) {
    std::vector<std::string> argv = {std::string(KV_DIST_DIR) + "/korvan",
                                     "--server",
                                     "127.0.0.1",
                                     "--login-port",
                                     std::to_string(m_ports.at("login")),
                                     "--signup-port",
                                     std::to_string(m_ports.at("signup"))};
    argv.insert(argv.end(), args.begin(), args.end());
    std::ofstream(work / "korvan.in") << input;
    pid_t pid = Spawn(argv, work / "korvan.in", work / "korvan.out", work / "korvan.err");
    return pid > 0 ? WaitFor(pid, 60s) : -1;
  }
  // A new account and a hand-over record for it.
  fs::path Account(const std::string& name, const std::string& resident, const fs::path& work) {
    fs::create_directories(work);
    if (Korvan({"signup", "--name", name, "--personal", "홍길동", "--birth", "72/03/31", "--resident",
                resident, "--address", "서울시 종로구", "--email", "a@example.org", "--password-stdin"},
               "pw12\n", work) != 0)
      return {};
    fs::path p = work / ("handover-" + name);
    if (Korvan({"--handover", p.string(), "login", name, "--password-stdin", "--no-start"}, "pw12\n", work) !=
        0)
      return {};
    return p;
  }

 private:
  fs::path m_dir;
  pid_t m_pid = -1;
  std::map<std::string, int> m_ports;
};

// A headless client playing SCRIPT for FRAMES frames at the real 33 ms pace.
inline pid_t StartClient(const CWorldServer& server, const fs::path& handOver, const std::string& script,
                         int frames, const fs::path& work, const std::string& tag,
                         const fs::path& dumpDir = {}, int dumpEvery = 0) {
  std::ofstream(work / (tag + ".in")) << script;
  std::vector<std::string> args = {std::string(KV_DIST_DIR) + "/tessarine",
                                   "--headless",
                                   "--handover",
                                   handOver.string(),
                                   "--server",
                                   server.GameAddress(),
                                   "--frames",
                                   std::to_string(frames),
                                   "--input",
                                   (work / (tag + ".in")).string()};
  if (!dumpDir.empty()) {
    fs::create_directories(dumpDir);
    args.insert(args.end(), {"--dump", dumpDir.string(), "--dump-every", std::to_string(dumpEvery)});
  }
  return Spawn(args, {}, work / (tag + ".out"), work / (tag + ".err"));
}

// Continue from the intro menu into the world (the menu's "continue" item).
inline const char* const kContinue =
    "60 mouse 145 360 move\n"
    "70 mouse 145 360 ldown\n"
    "71 mouse 145 360 lup\n";

// A suite whose tests share one reference server. Wandering monsters could stand on a
// path and end a walk early, so its stages have none. SUITE names the suite's folder;
// CONFIG is the server's settings file.
inline constexpr char kWorldSuiteConfig[] = "monsters.per_stage = 0\n";
template <const char* SUITE, const char* CONFIG = kWorldSuiteConfig>
class TWorldSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(KV_PACK_PATH) || !fs::exists(std::string(KV_DIST_DIR) + "/kvserver")) return;
    s_dir = fs::path(::testing::TempDir()) / (std::string(SUITE) + "-" + std::to_string(::getpid()));
    s_up = s_server.Start(s_dir, CONFIG);
  }
  static void TearDownTestSuite() {
    s_server.Stop();
    if (!s_dir.empty()) fs::remove_all(s_dir);
  }
  void SetUp() override {
    if (!fs::exists(KV_PACK_PATH)) GTEST_SKIP() << "no generated pack at " << KV_PACK_PATH;
    ASSERT_TRUE(s_up) << s_server.Log();
    m_work = s_dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(m_work);
  }

  static inline fs::path s_dir;
  static inline CWorldServer s_server;
  static inline bool s_up = false;
  fs::path m_work;
};

}  // namespace kv::test
