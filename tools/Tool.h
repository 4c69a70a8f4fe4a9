// kvtool subcommands register themselves here; tools/app/kvtool.cpp dispatches.
#pragma once

#include <string>
#include <vector>

namespace kv::tool {

// args[0] is the subcommand's own name ("pack"); returns the exit status.
using ToolMain = int (*)(const std::vector<std::string>& args);

struct ToolCommand {
  const char* name;
  const char* summary;  // one line for `kvtool --help`
  ToolMain main;
};

bool RegisterTool(const ToolCommand& cmd);
const std::vector<ToolCommand>& Tools();

// The resource pack in the current folder, else the one beside the running kvtool.
std::string DefaultPack();

}  // namespace kv::tool

// At namespace scope in the subcommand's source file:
//   KV_TOOL("pack", "create, list, extract and verify resource packs", PackMain);
#define KV_TOOL_CAT2(a, b) a##b
#define KV_TOOL_CAT(a, b) KV_TOOL_CAT2(a, b)
#define KV_TOOL(name, summary, fn) \
  static const bool KV_TOOL_CAT(kv_tool_registered_, __LINE__) = ::kv::tool::RegisterTool({name, summary, fn})
