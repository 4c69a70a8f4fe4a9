// The whole server: database, accounts, world and the three services on one event
// loop. kvserver's main and the tests build one of these.
#pragma once

#include <memory>
#include <string>

#include "server/Config.h"

namespace kv::server {

class CWorldData;

class CServer {
 public:
  explicit CServer(SServerConfig cfg);
  ~CServer();
  CServer(const CServer&) = delete;
  CServer& operator=(const CServer&) = delete;

  // Opens the database, loads the world (WORLD when given, else the pack of the
  // settings) and listens. 0, or -1 with *error.
  int Start(std::string* error, const CWorldData* world = nullptr);
  // Runs the event loop until Stop() or SIGTERM / SIGINT (when StopOnSignals was called).
  int Run();
  // Callable from any thread.
  void Stop();
  void StopOnSignals();

  int PortSignUp() const { return m_portSignUp; }
  int PortLogin() const { return m_portLogin; }
  int PortGame() const { return m_portGame; }
  int PortUpdate() const { return m_portUpdate; }  // -1 when the update service is off
  const SServerConfig& Config() const { return m_cfg; }

 private:
  struct SParts;
  SServerConfig m_cfg;
  std::unique_ptr<SParts> m_parts;
  int m_portSignUp = -1, m_portLogin = -1, m_portGame = -1;
  int m_portUpdate = -1;
};

// The operator actions of the command line, run against the database of CFG.
// NAME is UTF-8. 0, or -1 with *error.
int RunAdminAction(const SServerConfig& cfg, const std::string& verb, const std::string& name, int value,
                   std::string* error);

}  // namespace kv::server
