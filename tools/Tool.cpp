#include "tools/Tool.h"

#include <filesystem>

#include "common/ResFile.h"

namespace kv::tool {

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
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && fs::exists(self.parent_path() / kPackDefaultPath))
    return (self.parent_path() / kPackDefaultPath).string();
  return kPackDefaultPath;
}

}  // namespace kv::tool
