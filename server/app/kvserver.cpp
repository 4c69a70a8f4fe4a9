// kvserver: the reference game server.
#include <cstdio>
#include <string>
#include <vector>

#include "common/Log.h"
#include "server/Config.h"
#include "server/Server.h"

// Exit codes: 2 for a bad command line, 1 when an admin action or the start fails, 0 for help or a
// finished action, and otherwise whatever Run returns.
int main(int argc, char** argv) {
  kv::LogInit("KVSERVER_LOG");
  kv::LogSetTimestamps(true);
  kv::server::SServerConfig cfg;
  kv::server::SAdminAction action;
  bool help = false;
  std::string error;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!kv::server::ParseCommandLine(args, cfg, &action, &help, &error)) {
    std::fprintf(stderr, "kvserver: %s\n(kvserver --help lists the options)\n", error.c_str());
    return 2;
  }
  if (help) {
    std::fputs(kv::server::UsageText(), stdout);
    return 0;
  }
  // An admin verb runs instead of the server.
  if (!action.verb.empty()) {
    if (kv::server::RunAdminAction(cfg, action.verb, action.name, action.value, &error) != 0) {
      std::fprintf(stderr, "kvserver: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  kv::server::CServer server(cfg);
  if (server.Start(&error) != 0) {
    std::fprintf(stderr, "kvserver: %s\n", error.c_str());
    return 1;
  }
  server.StopOnSignals();
  std::printf("listening signup %d\nlistening login %d\nlistening game %d\n", server.PortSignUp(),
              server.PortLogin(), server.PortGame());
  // The update port is listed only when it is 0 or higher.
  if (server.PortUpdate() >= 0) std::printf("listening update %d\n", server.PortUpdate());
  // Flushed so that a reader on a pipe sees the ports before Run blocks.
  std::fflush(stdout);
  int rc = server.Run();
  KV_INFO("server: stopped");
  return rc;
}
