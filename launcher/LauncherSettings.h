// The launcher's settings: the login server, its two ports, the operator's name and
// telephone number shown on the main window, and where the hand-over goes.
#pragma once

#include <string>

#include "common/DataDir.h"

namespace kv {

class CSettings;

struct SLauncherSettings {
  std::string host = "127.0.0.1";
  int loginPort = 8010;
  int signUpPort = 8000;
  std::string operatorName = "Kor'van 운영팀";
  std::string operatorPhone;
  // Seconds to wait for a reply before the request is given up.
  int replyTimeout = 30;
  std::string handOverPath;
  // Folder of the client; empty means the launcher's own folder.
  std::string installDir;

  // Values of the settings file (LoginServer, LoginPort, SignUpPort, OperatorName,
  // OperatorPhone, ReplyTimeout, InstallDir); missing or malformed values keep their
  // defaults.
  void Load(const CSettings& file);
};

}  // namespace kv
