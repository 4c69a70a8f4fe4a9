// The updater's settings: the update server (by default the launcher's login server)
// and its port, and the installation it works on.
#pragma once

#include <string>

#include "common/DataDir.h"

namespace kv {

class CSettings;

struct SUpdaterSettings {
  std::string host = "127.0.0.1";
  int port = 9020;
  // The installation; empty means the updater's own folder.
  std::string dir;
  // Seconds without a byte of an expected answer before the connection counts as lost.
  int stallSeconds = 120;

  // UpdateServer and UpdatePort of the updater's file; without UpdateServer, the
  // launcher's LoginServer. Missing or malformed values keep their defaults.
  void Load(const CSettings& updaterFile, const CSettings& launcherFile);
};

}  // namespace kv
