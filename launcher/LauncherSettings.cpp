/*
 * Fills SLauncherSettings from the settings file, each value falling back to what the struct
 * already holds, so defaults survive a missing key. Ports outside 1 to 65535 and timeouts of zero
 * or less are ignored; for example LoginPort=70000 keeps 8010.
 */
#include "launcher/LauncherSettings.h"

#include <unistd.h>

#include <climits>

#include "common/HandOver.h"
#include "common/Settings.h"

namespace kv {

namespace {

int Port(const CSettings& file, const char* name, int fallback) {
  int v = file.GetInt(name, fallback);
  return v > 0 && v < 65536 ? v : fallback;
}

}  // namespace

void SLauncherSettings::Load(const CSettings& file) {
  host = file.GetString("LoginServer", host);
  loginPort = Port(file, "LoginPort", loginPort);
  signUpPort = Port(file, "SignUpPort", signUpPort);
  operatorName = file.GetString("OperatorName", operatorName);
  operatorPhone = file.GetString("OperatorPhone", operatorPhone);
  int t = file.GetInt("ReplyTimeout", replyTimeout);
  if (t > 0) replyTimeout = t;
  // Not a setting: the client finds the record through the same default.
  if (handOverPath.empty()) handOverPath = HandOverDefaultPath();
  installDir = file.GetString("InstallDir", installDir);
}

}  // namespace kv
