#include "updater/UpdaterSettings.h"

#include "common/Settings.h"

namespace kv {

void SUpdaterSettings::Load(const CSettings& updaterFile, const CSettings& launcherFile) {
  host = launcherFile.GetString("LoginServer", host);
  host = updaterFile.GetString("UpdateServer", host);
  int p = updaterFile.GetInt("UpdatePort", port);
  if (p > 0 && p < 65536) port = p;
  int s = updaterFile.GetInt("StallSeconds", stallSeconds);
  if (s > 0) stallSeconds = s;
}

}  // namespace kv

#include <unistd.h>

#include <climits>

namespace kv {

std::string UpdaterProgramFolder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
}

}  // namespace kv
