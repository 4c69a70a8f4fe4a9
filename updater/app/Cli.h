// The command-line front end: update, rollback and verify for scripts and terminals.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "updater/UpdaterSettings.h"

namespace kv {

struct SUpdaterCommandLine {
  SUpdaterSettings settings;
  std::string command;  // "update", "rollback", "verify" or empty (the window)
  int answer = -1;      // --yes 1, --no 0, else ask
  bool help = false;
  std::string error;
};

// Reads the settings files, then the command and its options.
SUpdaterCommandLine ParseUpdaterCommandLine(int argc, char** argv);
void PrintUpdaterUsage(FILE* out);
// Runs the command; returns the exit status (0 success, 1 failure, 3 cancelled).
int RunUpdaterCli(const SUpdaterCommandLine& cmd);

// Exit statuses.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 3;

// Installs SIGINT and SIGTERM handlers that ask the running update to cancel.
void InstallCancelSignals();
bool CancelRequested();

// The test-only stop points (RUVANE_TEST_STOP_AT=STEP stops the process there).
void ApplyTestStopHook(class CUpdater& updater);

}  // namespace kv
