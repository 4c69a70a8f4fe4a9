// Script sources come from content authors: any bytes compile or give a message, and what
// compiles is a file the game takes back unchanged, and decompiles to the same tree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/ScriptFile.h"
#include "tools/script/ScriptCompiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string src(reinterpret_cast<const char*>(data), size);
  kv::SScriptTree tree;
  std::string error;
  if (!kv::ScriptCompile(src, "fuzz.src", &tree, &error)) {
    if (error.empty() || !tree.nodes.empty()) __builtin_trap();
    return 0;
  }
  const auto bytes = kv::ScriptWrite(tree);
  kv::SScriptTree again;
  if (!kv::ScriptParse(bytes.data(), bytes.size(), "fuzz.scr", &again, &error) || !(again == tree)) __builtin_trap();
  kv::SScriptTree back;
  if (!kv::ScriptCompile(kv::ScriptDecompile(tree), "back.src", &back, &error) || !(back == tree)) __builtin_trap();
  (void)kv::ScriptDump(tree);
  return 0;
}
