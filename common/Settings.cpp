/*
 * Keeps a flat file of name=value lines as an ordered map. Load replaces the map with the file's
 * lines, the getters read it with fallbacks, and the setters change only memory. Save writes the
 * whole map back through a temporary file and a rename, using MakeDirs to create the missing
 * folders first.
 */
#include "common/Settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace kv {

bool MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  // Calls mkdir on each prefix ending before a '/' and on the whole path, so "/a/b" tries "/a" and
  // then "/a/b". Starting at 1 skips the empty prefix of a leading slash, and EEXIST lets existing
  // parents pass.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
  }
  // EEXIST is also given when a plain file has the name, so only this stat proves a folder exists.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string CSettings::PathFor(const std::string& program) {
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.config";
  } else {
    base = ".";
  }
  return base + "/" + program + "/settings.ini";
}

CSettings::CSettings(std::string path) : m_path(std::move(path)) {}

bool CSettings::Load() {
  // Cleared first, so a missing or unreadable file leaves no values at all.
  m_values.clear();
  std::ifstream in(m_path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines starting with '#' or ';' and lines without '=' are skipped silently.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first '=', so a value may itself contain '='. Nothing is trimmed ("a = 1"
    // gives the key "a "), and a later line with the same name overwrites an earlier one.
    m_values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return true;
}

bool CSettings::Save() const {
  if (m_readOnly) return true;
  size_t slash = m_path.rfind('/');
  // A slash at index 0 means the folder is "/", which is not created.
  if (slash != std::string::npos && slash > 0 && !MakeDirs(m_path.substr(0, slash), 0700))
    return false;
  std::string tmp = m_path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    for (const auto& [k, v] : m_values) out << k << '=' << v << '\n';
    out.flush();
    if (!out) return false;
  }
  // The old file is replaced only after the temporary file was fully written and flushed; any
  // earlier failure returns before it is touched.
  return std::rename(tmp.c_str(), m_path.c_str()) == 0;
}

bool CSettings::Has(const std::string& name) const { return m_values.count(name) != 0; }

int CSettings::GetInt(const std::string& name, int fallback) const {
  auto it = m_values.find(name);
  if (it == m_values.end()) return fallback;
  char* end = nullptr;
  // Base 0 reads "0x10" as 16 and "010" as 8; text after the number is ignored, and no digits at
  // all gives the fallback.
  long v = std::strtol(it->second.c_str(), &end, 0);
  if (end == it->second.c_str()) return fallback;
  return static_cast<int>(v);
}

std::string CSettings::GetString(const std::string& name, const std::string& fallback) const {
  auto it = m_values.find(name);
  return it == m_values.end() ? fallback : it->second;
}

void CSettings::SetInt(const std::string& name, int value) { m_values[name] = std::to_string(value); }
void CSettings::SetString(const std::string& name, const std::string& value) { m_values[name] = value; }

}  // namespace kv
