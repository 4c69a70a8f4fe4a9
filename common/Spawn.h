// Starting one of the installation's programs as a process of its own: the launcher
// starts the client, the updater starts the launcher.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace kv {

// Runs DIR/PROGRAM with ARGS, in DIR as its current folder, with the environment of
// this process plus ENV (NAME, VALUE pairs that replace any of the same name). Returns
// the process id, or -1 with *ERROR set. Does not wait; the caller reaps it.
pid_t SpawnProgram(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env, std::string* error);

}  // namespace kv
