// Where a program of the game finds itself and the game's data (the resource pack and
// `version`): a one-folder installation keeps both beside the programs, a system
// installation keeps the programs in bin/ and the data in share/tessarine/.
#pragma once

#include <string>

namespace kv {

// The folder of the running program; "." when it cannot be told.
std::string ProgramFolder();

// The data folder: EXPLICIT when given (--data); else the first of the program's
// folder, $XDG_DATA_HOME/tessarine (default ~/.local/share/tessarine) and each folder
// of $XDG_DATA_DIRS (default /usr/local/share:/usr/share) + /tessarine that holds
// MARKER. The program's folder when none does, so the caller's own error names it.
std::string FindDataDir(const std::string& explicitDir = {}, const char* marker = "Resource.dat");

// The candidate folders in search order (without EXPLICIT), for messages and tests.
std::string DataSearchPath();

}  // namespace kv
