// The command-line front end: login and sign-up for scripts and terminals.
#pragma once

#include <string>
#include <vector>

#include "launcher/LauncherSettings.h"

namespace kv {

struct SCommandLine {
  SLauncherSettings settings;
  std::string command;                  // "login", "signup" or empty (the window)
  std::vector<std::string> args;        // the command's own arguments
  std::vector<std::string> clientArgs;  // everything after "--", for the client
  bool help = false;
  std::string error;  // set when the line cannot be used
};

// Reads the settings file, then the options that override it (--server, --login-port,
// --signup-port, --handover), the command and its arguments.
SCommandLine ParseCommandLine(int argc, char** argv);

void PrintUsage(FILE* out);

// Runs "login" or "signup"; returns the exit status.
int RunCli(const SCommandLine& cmd);

}  // namespace kv
