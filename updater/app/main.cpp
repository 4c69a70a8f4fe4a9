// ruvane: the updater. Without a command it opens its window; "update", "rollback"
// and "verify" do the work from a terminal or a script.
#include <csignal>
#include <cstdio>

#include "common/Log.h"
#include "updater/app/Cli.h"
#ifdef KV_HAVE_GTK
#include "updater/app/GtkFrontEnd.h"
#endif

int main(int argc, char** argv) {
  kv::LogInit("RUVANE_LOG");
  std::signal(SIGPIPE, SIG_IGN);
  kv::SUpdaterCommandLine cmd = kv::ParseUpdaterCommandLine(argc, argv);
  if (cmd.help) {
    kv::PrintUpdaterUsage(stdout);
    return 0;
  }
  if (!cmd.error.empty()) {
    std::fprintf(stderr, "ruvane: %s\n", cmd.error.c_str());
    kv::PrintUpdaterUsage(stderr);
    return kv::kExitUsage;
  }
  kv::InstallCancelSignals();
  if (!cmd.command.empty()) return kv::RunUpdaterCli(cmd);
#ifdef KV_HAVE_GTK
  return kv::RunUpdaterWindow(cmd);
#else
  std::fprintf(stderr, "ruvane: this build has no updater window; use \"ruvane update\"\n");
  return kv::kExitUsage;
#endif
}
