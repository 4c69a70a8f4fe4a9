// The script compiler: UTF-8 source text to the compiled tree that the game loads, and
// back again for reading compiled files.
//
// Builtins are called by name (print fadein fadeout nop command announce hasitem giveitem
// takeitem stamptime runscript lockui) and the system variables are read by name (story
// itemflag elapsed stage cellx celly random level); these names cannot be defined.
// Strings are stored in code page 949.
#pragma once

#include <string>

#include "common/ScriptFile.h"

namespace kv {

// Compiles SOURCEUTF8. On success *out holds the tree exactly as ScriptParse would load
// it from ScriptWrite(*out). On failure returns false and sets *error to the message of the
// first error ("'x' in line 3 is not defined", "syntax error in line 2: expected ';',
// found '}'"); callers put the file name in front. FILENAME names the output only in the
// message of a compiled file that the loader would refuse, which is a compiler fault.
bool ScriptCompile(const std::string& sourceUtf8, const std::string& fileName, SScriptTree* out,
                   std::string* error);

// Source text (UTF-8) that compiles back to the same tree: names become v10001 for
// variables and p10002 for procedures, builtins and system variables keep their names.
std::string ScriptDecompile(const SScriptTree& tree);

// One node a line, indented by depth, each with its file offset.
std::string ScriptDump(const SScriptTree& tree);

// The source name of a builtin procedure or system variable number; nullptr for others.
const char* ScriptBuiltinName(uint16_t number);
const char* ScriptSystemVarName(uint16_t number);

}  // namespace kv
