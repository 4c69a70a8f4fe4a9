/*
 * Dispatches `kvtool script VERB ...` to the verb registered under that name, passing the
 * arguments from the verb onward. Help goes to stdout with status 0; a missing or unknown verb
 * lists every usage on stderr with status 2.
 */
#include "tools/ScriptTool.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace kv::tool {

namespace {

std::vector<ScriptVerb>& Verbs() {
  // Being a function-local static, the list exists before any registration made during static
  // initialization.
  static std::vector<ScriptVerb> v;
  return v;
}

void Usage(FILE* out = stderr) {
  std::fputs("usage:\n", out);
  for (const ScriptVerb& v : Verbs()) std::fprintf(out, "  kvtool script %s\n", v.usage);
}

int ScriptMain(const std::vector<std::string>& args) {
  if (args.size() >= 2 && (args[1] == "--help" || args[1] == "-h")) {
    Usage(stdout);
    return 0;
  }
  if (args.size() < 2) {
    Usage();
    return 2;
  }
  for (const ScriptVerb& v : Verbs())
    if (args[1] == v.verb) return v.main(std::vector<std::string>(args.begin() + 1, args.end()));
  std::fprintf(stderr, "kvtool script: unknown verb '%s'\n", args[1].c_str());
  Usage();
  return 2;
}

}  // namespace

bool RegisterScriptVerb(const ScriptVerb& v) {
  Verbs().push_back(v);
  return true;
}

KV_TOOL("script", "compile, inspect, run and check game scripts", ScriptMain);

}  // namespace kv::tool
