/*
 * Keeps the process-wide list of subcommands that each KV_TOOL line fills at static
 * initialisation, and picks the pack path a subcommand uses when none is given.
 */
#include "tools/Tool.h"

#include <filesystem>

#include "common/DataDir.h"
#include "common/ResFile.h"

namespace kv::tool {

// A function-local static exists by its first use, so a registration from any file's static
// initialiser finds it.
static std::vector<ToolCommand>& Registry() {
  static std::vector<ToolCommand> r;
  return r;
}

bool RegisterTool(const ToolCommand& cmd) {
  Registry().push_back(cmd);
  return true;
}

const std::vector<ToolCommand>& Tools() { return Registry(); }

std::string DefaultPack() {
  namespace fs = std::filesystem;
  if (fs::exists(kPackDefaultPath)) return kPackDefaultPath;
  return FindDataDir() + "/" + kPackDefaultPath;
}

}  // namespace kv::tool
