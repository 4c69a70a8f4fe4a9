// Running the built programs from tests: start one with its standard streams on files,
// wait for it with a time limit, read what it wrote.
#pragma once

#include <fcntl.h>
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

extern char** environ;

namespace kv::test {

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts ARGS[0] with standard input from IN (/dev/null when empty) and output and
// errors into files. Returns the process id, or -1.
inline pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& in,
                   const std::filesystem::path& out, const std::filesystem::path& err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The exit status (128 + the signal for a program that was killed), or -1 when the
// program had to be stopped after LIMIT.
inline int WaitFor(pid_t pid, std::chrono::seconds limit) {
  if (pid <= 0) return -1;
  auto end = std::chrono::steady_clock::now() + limit;
  int st = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (::waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &st, 0);
  return -1;
}

// Starts the built kvserver on free loopback ports with its database in DIR, its
// standard output (the "listening SERVICE PORT" lines) in DIR/server.out and its log in
// LOG. Fills PORTS by service name; the process id, or -1 when it did not report its
// three services within LIMIT (it is stopped then).
inline pid_t StartKvServer(const std::filesystem::path& dir, const std::filesystem::path& log,
                           std::map<std::string, int>* ports,
                           std::chrono::seconds limit = std::chrono::seconds(30),
                           const std::vector<std::string>& extraArgs = {}) {
  ports->clear();
  std::vector<std::string> argv = {std::string(KV_DIST_DIR) + "/kvserver", "--port-signup", "0", "--port-login", "0",
                                   "--port-game", "0", "--db", (dir / "kv.db").string(), "--pack", KV_PACK_PATH};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  pid_t pid = Spawn(argv, {}, dir / "server.out", log);
  if (pid <= 0) return -1;
  const std::regex line("listening (\\w+) (\\d+)");
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    const std::string out = ReadAll(dir / "server.out");
    for (std::sregex_iterator i(out.begin(), out.end(), line), e; i != e; ++i)
      (*ports)[(*i)[1]] = std::stoi((*i)[2]);
    if (ports->size() == 3) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  WaitFor(pid, std::chrono::seconds(10));
  return -1;
}

}  // namespace kv::test
