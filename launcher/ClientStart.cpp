#include "launcher/ClientStart.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/Log.h"

extern char** environ;

namespace kv {

pid_t StartClient(const std::string& dir, const std::vector<std::string>& args, const std::string& handOver,
                  std::string* error) {
  std::string program = dir + "/" + kClientProgram;
  if (::access(program.c_str(), X_OK) != 0) {
    if (error) *error = program + ": " + std::strerror(errno);
    return -1;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (!handOver.empty() && std::strncmp(*e, "KORVAN_HANDOVER=", 16) == 0) continue;
    env.emplace_back(*e);
  }
  if (!handOver.empty()) env.push_back("KORVAN_HANDOVER=" + handOver);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    if (error) *error = program + ": " + std::strerror(rc);
    KV_ERROR("cannot start %s: %s", program.c_str(), std::strerror(rc));
    return -1;
  }
  KV_INFO("started %s (pid %d)", program.c_str(), static_cast<int>(pid));
  return pid;
}

}  // namespace kv
