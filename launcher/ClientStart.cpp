#include "launcher/ClientStart.h"

#include "common/Spawn.h"

namespace kv {

pid_t StartClient(const std::string& dir, const std::vector<std::string>& args, const std::string& handOver,
                  std::string* error) {
  std::vector<std::pair<std::string, std::string>> env;
  if (!handOver.empty()) env.emplace_back("KORVAN_HANDOVER", handOver);
  return SpawnProgram(dir, kClientProgram, args, env, error);
}

}  // namespace kv
