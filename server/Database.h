// The server's one SQLite database: opened once, migrated to the current schema,
// used only from the event loop's thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kv::server {

// A prepared statement from the database's cache; Reset() happens on every fetch.
class CStatement {
 public:
  explicit CStatement(sqlite3_stmt* stmt) : m_stmt(stmt) {}
  CStatement& Bind(int index, int64_t value);
  CStatement& Bind(int index, const std::string& text);
  CStatement& BindBlob(int index, const void* data, size_t size);
  CStatement& BindBlob(int index, const std::vector<uint8_t>& data) {
    return BindBlob(index, data.data(), data.size());
  }
  // True while a row is available; false at the end or on error (see Ok()).
  bool Step();
  // Runs the statement to its end; false on error.
  bool Run();
  bool Ok() const { return m_ok; }
  int64_t Int(int column) const;
  std::string Text(int column) const;
  std::vector<uint8_t> Blob(int column) const;
  void Reset();

 private:
  sqlite3_stmt* m_stmt;
  bool m_ok = true;
};

class CDatabase {
 public:
  // Schema version this build writes; older files are migrated on Open.
  static int CurrentVersion();

  CDatabase() = default;
  ~CDatabase();
  CDatabase(const CDatabase&) = delete;
  CDatabase& operator=(const CDatabase&) = delete;

  // Opens or creates the file and brings its schema up to date. 0 or -1 (error set).
  // fullSync makes every commit wait for the disk; without it a commit survives a
  // killed process but not a power loss.
  int Open(const std::string& path, bool fullSync, std::string* error);
  void Close();
  bool IsOpen() const { return m_db != nullptr; }
  int SchemaVersion();

  CStatement Prepare(const char* sql);
  bool Exec(const char* sql);
  const char* LastError() const;
  int64_t LastInsertId() const;
  int Changes() const { return m_db ? sqlite3_changes(m_db) : 0; }

  // Key/value pairs the server keeps for itself.
  bool GetValue(const std::string& key, std::vector<uint8_t>& value);
  bool SetValue(const std::string& key, const std::vector<uint8_t>& value);

 private:
  friend class CTransaction;
  sqlite3* m_db = nullptr;
  std::map<const char*, sqlite3_stmt*> m_cache;
  int m_depth = 0;
  bool m_inner_failed = false;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back unless Commit() succeeded. Nests by
// joining the outer transaction.
class CTransaction {
 public:
  explicit CTransaction(CDatabase& db);
  ~CTransaction();
  bool Ok() const { return m_ok; }
  bool Commit();

 private:
  CDatabase& m_db;
  bool m_ok = false;
  bool m_done = false;
  bool m_outer = false;
};

}  // namespace kv::server
