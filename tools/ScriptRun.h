// `kvtool script run` and `kvtool script check`.
#pragma once

#include <string>

namespace kv::tool {

// Checks the scripts of the pack at PACK: every .scr loads, every constant runscript
// name exists (either file name for story 0), every constant command is 1 to 255, every
// constant item of giveitem, takeitem and hasitem is in the pack's item catalogue. Each
// problem is one line of *report; true when there is none.
bool ScriptCheckPack(const std::string& pack, std::string* report);

}  // namespace kv::tool
