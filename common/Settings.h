// The settings file that stands in for the registry values and the built-in
// settings: "name=value" lines, read whole and written back whole.
#pragma once

#include <map>
#include <string>

namespace kv {

class CSettings {
 public:
  // The file of a program: $XDG_CONFIG_HOME/PROGRAM/settings.ini, or
  // ~/.config/PROGRAM/settings.ini.
  static std::string PathFor(const std::string& program);

  explicit CSettings(std::string path = {});
  const std::string& Path() const { return m_path; }

  // Returns false when the file does not exist or cannot be read (no values then).
  bool Load();
  // Writes to a temporary name and renames, creating the folder; false on failure.
  // A read-only set keeps its changes in memory and reports success.
  bool Save() const;
  void SetReadOnly(bool on) { m_readOnly = on; }

  bool Has(const std::string& name) const;
  int GetInt(const std::string& name, int fallback) const;
  std::string GetString(const std::string& name, const std::string& fallback) const;
  void SetInt(const std::string& name, int value);
  void SetString(const std::string& name, const std::string& value);

 private:
  std::string m_path;
  std::map<std::string, std::string> m_values;
  bool m_readOnly = false;
};

// Creates a folder and its parents with the given mode; true when it exists afterwards.
bool MakeDirs(const std::string& path, unsigned mode);

}  // namespace kv
