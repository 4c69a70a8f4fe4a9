// `kvtool script VERB ...`: the verbs live in their own files and register here.
#pragma once

#include "tools/Tool.h"

namespace kv::tool {

struct ScriptVerb {
  const char* verb;   // "compile"
  const char* usage;  // one line: "compile SRC [-o OUT]"
  ToolMain main;      // args[0] is the verb
};

bool RegisterScriptVerb(const ScriptVerb& v);

}  // namespace kv::tool

// At namespace scope: KV_SCRIPT_VERB("compile", "compile SRC [-o OUT]", CompileMain);
#define KV_SCRIPT_VERB(verb, usage, fn) \
  static const bool KV_TOOL_CAT(kv_script_verb_, __LINE__) = ::kv::tool::RegisterScriptVerb({verb, usage, fn})
