// Starts the game client as a process of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kv {

constexpr char kClientProgram[] = "tessarine";

// Runs DIR/tessarine with ARGS, in DIR as its current folder, and returns its
// process id, or -1 with ERROR set. HANDOVER, when not empty, tells the client
// where the record is (KORVAN_HANDOVER), so it reads the file this launcher wrote.
// The launcher does not wait for the client; the caller reaps it.
// The client runs in its installation folder, so the values of its options that name
// files or folders (--handover, --data, --input, --dump, --audio-log) are made absolute
// against BASE, the folder the player typed them in. Other arguments pass unchanged.
std::vector<std::string> ResolveClientArgs(const std::vector<std::string>& args, const std::string& base);

pid_t StartClient(const std::string& dir, const std::vector<std::string>& args, const std::string& handOver,
                  std::string* error);

}  // namespace kv
