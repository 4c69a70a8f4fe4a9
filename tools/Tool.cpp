#include "tools/Tool.h"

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

}  // namespace kv::tool
