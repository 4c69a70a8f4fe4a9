/*
 * Starts an installation program with posix_spawn after checking that it is executable. The argv
 * has the full path first, then ARGS, and ends in a null entry. The environment is this process's
 * environ with the given pairs replacing variables of the same name. A file action sets the
 * child's current folder, and the pid is returned without waiting.
 */
#include "common/Spawn.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/Log.h"

extern char** environ;

namespace kv {

pid_t SpawnProgram(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env, std::string* error) {
  std::string path = dir + "/" + program;
  if (::access(path.c_str(), X_OK) != 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return -1;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    bool replaced = false;
    for (const auto& [name, value] : env)
      if (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=') replaced = true;
    if (!replaced) vars.emplace_back(*e);
  }
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers point into vars, which must stay alive and unchanged until posix_spawn returns.
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = -1;
  // posix_spawn returns its error number rather than setting errno, hence strerror(rc).
  int rc = ::posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    if (error) *error = path + ": " + std::strerror(rc);
    KV_ERROR("cannot start %s: %s", path.c_str(), std::strerror(rc));
    return -1;
  }
  KV_INFO("started %s (pid %d)", path.c_str(), static_cast<int>(pid));
  return pid;
}

}  // namespace kv
