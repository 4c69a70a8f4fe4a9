// korvan: the launcher. Without a command it opens its window; "login" and "signup"
// do the same work from a terminal or a script.
#include <csignal>
#include <cstdio>

#include "common/Log.h"
#include "common/PendingUpdate.h"
#include "launcher/app/Cli.h"
#ifdef KV_HAVE_GTK
#include "launcher/app/GtkFrontEnd.h"
#endif

int main(int argc, char** argv) {
  kv::LogInit("KORVAN_LOG");
  std::signal(SIGPIPE, SIG_IGN);
  kv::SCommandLine cmd = kv::ParseCommandLine(argc, argv);
  // An update killed half-way is completed or undone before anything is started.
  kv::FinishPendingUpdate(cmd.settings.installDir.empty() ? kv::ProgramFolder() : cmd.settings.installDir);
  if (cmd.help) {
    kv::PrintUsage(stdout);
    return 0;
  }
  if (!cmd.error.empty()) {
    std::fprintf(stderr, "korvan: %s\n", cmd.error.c_str());
    kv::PrintUsage(stderr);
    return 2;
  }
  if (!cmd.command.empty()) return kv::RunCli(cmd);
#ifdef KV_HAVE_GTK
  return kv::RunGtkFrontEnd(cmd.settings, cmd.clientArgs);
#else
  std::fprintf(stderr,
               "korvan: this build has no launcher window; use \"korvan login\" or \"korvan signup\"\n");
  return 2;
#endif
}
