// The server's one SQLite database: opened once, migrated to the current schema,
// used only from the event loop's thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kv::server {

// A prepared statement from the database's cache, in use until it goes out of scope:
// then it is reset, so that no statement that stepped to a row keeps a read
// transaction (and with it an old snapshot that blocks writes and checkpoints) open.
class CStatement {
 public:
  // OWNED: a statement of its own (the cached one was in use), finalized at the end.
  explicit CStatement(sqlite3_stmt* stmt, bool owned = false) : m_stmt(stmt), m_owned(owned) {}
  ~CStatement();
  CStatement(CStatement&& o) noexcept : m_stmt(o.m_stmt), m_ok(o.m_ok), m_owned(o.m_owned), m_rows(o.m_rows) {
    o.m_stmt = nullptr;
  }
  CStatement(const CStatement&) = delete;
  CStatement& operator=(const CStatement&) = delete;
  CStatement& operator=(CStatement&&) = delete;
  CStatement& Bind(int index, int64_t value);
  CStatement& Bind(int index, const std::string& text);
  CStatement& BindBlob(int index, const void* data, size_t size);
  CStatement& BindBlob(int index, const std::vector<uint8_t>& data) {
    return BindBlob(index, data.data(), data.size());
  }
  // True while a row is available; false at the end or on error (see Ok()). A
  // statement outside a transaction that finds the database busy is tried again.
  bool Step();
  // Runs the statement to its end; false on error.
  bool Run();
  bool Ok() const { return m_ok; }
  int64_t Int(int column) const;
  std::string Text(int column) const;
  std::vector<uint8_t> Blob(int column) const;
  // Ends the statement's use early (its read transaction with it); bindings stay.
  void Reset();

 private:
  sqlite3_stmt* m_stmt;
  bool m_ok = true;
  bool m_owned = false;
  bool m_rows = false;  // a row was returned since the last reset
};

struct SDatabaseOptions {
  // Every commit waits for the disk; without it a commit survives a killed process
  // but not a power loss.
  bool fullSync = false;
  // A missing file is created (mode 0600); else opening it is an error.
  bool create = true;
  // The write-ahead log is cut back to this size after a checkpoint.
  int64_t walLimitBytes = 4 << 20;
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
  // The file, its log and its shared-memory index are readable by the owner only.
  int Open(const std::string& path, const SDatabaseOptions& options, std::string* error);
  int Open(const std::string& path, bool fullSync, std::string* error) {
    SDatabaseOptions o;
    o.fullSync = fullSync;
    return Open(path, o, error);
  }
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
