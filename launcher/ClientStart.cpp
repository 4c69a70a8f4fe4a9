/*
 * Prepares the client's command line and starts it. File options get absolute values, because the
 * client runs in its installation folder, and the hand-over path is passed in an environment
 * variable.
 */
#include "launcher/ClientStart.h"

#include "common/Spawn.h"

namespace kv {

std::vector<std::string> ResolveClientArgs(const std::vector<std::string>& args, const std::string& base) {
  static const char* const kPathOptions[] = {"--handover", "--data", "--input", "--dump", "--audio-log"};
  std::vector<std::string> out = args;
  // i + 1 < size leaves an option with no value alone, and ++i skips the value so it is not read
  // as an option. With base "/home/p", "--data x" becomes "/home/p/x", and "/abs" is unchanged.
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    bool path = false;
    for (const char* o : kPathOptions) path = path || out[i] == o;
    if (!path) continue;
    std::string& v = out[++i];
    if (!v.empty() && v[0] != '/' && !base.empty()) v = base + (base.back() == '/' ? "" : "/") + v;
  }
  return out;
}

pid_t StartClient(const std::string& dir, const std::vector<std::string>& args, const std::string& handOver,
                  std::string* error) {
  std::vector<std::pair<std::string, std::string>> env;
  if (!handOver.empty()) env.emplace_back("KORVAN_HANDOVER", handOver);
  return SpawnProgram(dir, kClientProgram, args, env, error);
}

}  // namespace kv
