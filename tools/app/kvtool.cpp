// kvtool: the developers' and operators' tool.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/Log.h"
#include "tools/Tool.h"

// The registry is copied so that sorting by name for display leaves the registration order
// untouched.
static void Usage(FILE* out) {
  std::fprintf(out, "usage: kvtool COMMAND [ARGS...]\n\ncommands:\n");
  auto tools = kv::tool::Tools();
  std::sort(tools.begin(), tools.end(),
            [](const auto& a, const auto& b) { return std::strcmp(a.name, b.name) < 0; });
  for (const auto& t : tools) std::fprintf(out, "  %-10s %s\n", t.name, t.summary);
  std::fprintf(out, "\n`kvtool COMMAND --help` describes a command.\n");
}

// No command prints usage to stderr with status 2, while --help prints it to stdout with status 0;
// the first registered tool whose name matches gets args with its own name at args[0].
int main(int argc, char** argv) {
  kv::LogInit("KVTOOL_LOG");
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    Usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& t : kv::tool::Tools())
    if (args[0] == t.name) return t.main(args);
  std::fprintf(stderr, "kvtool: unknown command '%s'\n", argv[1]);
  Usage(stderr);
  return 2;
}
