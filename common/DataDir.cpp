/*
 * Finds the directory holding the game's data by testing, in order, the executable's folder, the
 * user's data home and each system data directory for a marker file. When none holds it, the
 * executable's folder is used. Candidates builds that ordered list, and DataSearchPath joins the
 * same list with colons.
 */
#include "common/DataDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace kv {
namespace {

std::vector<std::string> Candidates() {
  std::vector<std::string> dirs{ProgramFolder()};
  const char* home = std::getenv("HOME");
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  // An empty or relative value is to be ignored, as the base directory rules say.
  if (dataHome && dataHome[0] == '/')
    dirs.push_back(std::string(dataHome) + "/tessarine");
  else if (home && home[0] == '/')
    dirs.push_back(std::string(home) + "/.local/share/tessarine");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  // An unset or empty XDG_DATA_DIRS falls back to the base directory default.
  std::string list = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  size_t start = 0;
  // Using <= lets the loop reach a final empty entry. Empty and relative entries are dropped, and
  // trailing slashes are trimmed, except on a lone root.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string d = list.substr(start, end - start);
    if (!d.empty() && d[0] == '/') {
      while (d.size() > 1 && d.back() == '/') d.pop_back();
      dirs.push_back(d + "/tessarine");
    }
    start = end + 1;
  }
  return dirs;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string ProgramFolder() {
  char buf[PATH_MAX];
  // readlink does not NUL-terminate, so only the returned length is used. Any failure falls back
  // to ".".
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  // An executable directly in the root folder gives "/".
  return slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
}

std::string FindDataDir(const std::string& explicitDir, const char* marker) {
  // An explicit directory is returned without checking for the marker.
  if (!explicitDir.empty()) return explicitDir;
  for (const std::string& d : Candidates())
    if (IsFile(d + "/" + marker)) return d;
  return ProgramFolder();
}

std::string DataSearchPath() {
  std::string out;
  for (const std::string& d : Candidates()) out += (out.empty() ? "" : ":") + d;
  return out;
}

}  // namespace kv
