/*
 * Fills the settings from the two files, keeping a default wherever a value is missing or out of
 * range.
 */
#include "updater/UpdaterSettings.h"

#include "common/Settings.h"

namespace kv {

void SUpdaterSettings::Load(const CSettings& updaterFile, const CSettings& launcherFile) {
  host = launcherFile.GetString("LoginServer", host);
  // UpdateServer is read after LoginServer, so it wins when both are set.
  host = updaterFile.GetString("UpdateServer", host);
  int p = updaterFile.GetInt("UpdatePort", port);
  if (p > 0 && p < 65536) port = p;
  int s = updaterFile.GetInt("StallSeconds", stallSeconds);
  if (s > 0) stallSeconds = s;
}

}  // namespace kv
