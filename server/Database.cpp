#include "server/Database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/Log.h"

namespace kv::server {

namespace {

// Each entry brings the schema from version i to i + 1; entries are never edited
// once released, only appended.
const char* const kMigrations[] = {
    // 1: accounts, characters, the ground items of the world, kingdoms.
    R"sql(
CREATE TABLE server_values(key TEXT PRIMARY KEY, value BLOB NOT NULL);
CREATE TABLE accounts(
  id INTEGER PRIMARY KEY,
  name BLOB NOT NULL,
  name_key BLOB NOT NULL UNIQUE,
  personal_name BLOB NOT NULL,
  password_hash TEXT NOT NULL,
  resident_key BLOB NOT NULL UNIQUE,
  birth_date BLOB NOT NULL,
  address BLOB NOT NULL,
  phone BLOB NOT NULL,
  email BLOB NOT NULL,
  access INTEGER NOT NULL,
  suspended INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL);
CREATE TABLE characters(
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  record BLOB NOT NULL,
  updated INTEGER NOT NULL);
CREATE TABLE ground_items(
  stage INTEGER NOT NULL,
  x INTEGER NOT NULL,
  y INTEGER NOT NULL,
  item INTEGER NOT NULL,
  PRIMARY KEY(stage, x, y));
CREATE TABLE kingdoms(
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  state BLOB,
  objects BLOB,
  cubes BLOB,
  profile BLOB);
)sql",
    // 2: when an account last entered the game.
    R"sql(
ALTER TABLE accounts ADD COLUMN last_login INTEGER NOT NULL DEFAULT 0;
)sql",
};
constexpr int kVersions = static_cast<int>(sizeof kMigrations / sizeof kMigrations[0]);

}  // namespace

CStatement& CStatement::Bind(int index, int64_t value) {
  if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK) m_ok = false;
  return *this;
}

CStatement& CStatement::Bind(int index, const std::string& text) {
  if (sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    m_ok = false;
  return *this;
}

CStatement& CStatement::BindBlob(int index, const void* data, size_t size) {
  // An empty blob must still be a blob, not NULL.
  static const uint8_t kEmpty = 0;
  if (sqlite3_bind_blob(m_stmt, index, size ? data : &kEmpty, static_cast<int>(size), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    m_ok = false;
  return *this;
}

CStatement::~CStatement() {
  if (!m_stmt) return;
  if (m_owned) {
    sqlite3_finalize(m_stmt);
    return;
  }
  sqlite3_reset(m_stmt);
  sqlite3_clear_bindings(m_stmt);
}

bool CStatement::Step() {
  if (!m_ok || !m_stmt) return false;
  sqlite3* db = sqlite3_db_handle(m_stmt);
  int rc = sqlite3_step(m_stmt);
  // Outside a transaction nothing is lost by starting over. A plain busy database was
  // waited for by the busy handler already; a stale snapshot (another process wrote
  // since this connection last read) is reported at once and goes away with a fresh
  // start.
  for (int tries = 0; rc == SQLITE_BUSY_SNAPSHOT && !m_rows && sqlite3_get_autocommit(db) && tries < 3;
       ++tries) {
    sqlite3_reset(m_stmt);
    rc = sqlite3_step(m_stmt);
  }
  if (rc == SQLITE_ROW) {
    m_rows = true;
    return true;
  }
  if (rc != SQLITE_DONE) {
    m_ok = false;
    KV_ERROR("database: %s", sqlite3_errmsg(db));
  }
  // Finished: the statement's read transaction ends here, not when it is reused.
  sqlite3_reset(m_stmt);
  m_rows = false;
  return false;
}

bool CStatement::Run() {
  while (Step()) {
  }
  return m_ok;
}

int64_t CStatement::Int(int column) const {
  return sqlite3_column_int64(m_stmt, column);
}

std::string CStatement::Text(int column) const {
  const auto* p = sqlite3_column_text(m_stmt, column);
  int n = sqlite3_column_bytes(m_stmt, column);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::vector<uint8_t> CStatement::Blob(int column) const {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt, column));
  int n = sqlite3_column_bytes(m_stmt, column);
  return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

void CStatement::Reset() {
  if (m_stmt) sqlite3_reset(m_stmt);
  m_rows = false;
  m_ok = true;
}

int CDatabase::CurrentVersion() {
  return kVersions;
}

CDatabase::~CDatabase() {
  Close();
}

void CDatabase::Close() {
  for (auto& [sql, stmt] : m_cache) sqlite3_finalize(stmt);
  m_cache.clear();
  if (m_db) sqlite3_close(m_db);
  m_db = nullptr;
}

int CDatabase::Open(const std::string& path, const SDatabaseOptions& options, std::string* error) {
  Close();
  auto fail = [&](const std::string& what) {
    if (error) *error = what + (m_db ? std::string(": ") + sqlite3_errmsg(m_db) : std::string());
    Close();
    return -1;
  };
  // The file holds password hashes and players' addresses. SQLite gives its log and
  // index the mode of the database file, so making that one private covers all three.
  struct stat st {};
  if (path == ":memory:") {
    // No file at all: nothing to make private, and none to leave behind.
  } else if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail("cannot open database " + path + ": " + std::strerror(errno));
    if (!options.create) return fail("no database " + path);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return fail("cannot create database " + path + ": " + std::strerror(errno));
    if (fd >= 0) ::close(fd);
  } else if (S_ISREG(st.st_mode) && (st.st_mode & 077)) {
    KV_WARN("database: %s was readable by others; now by its owner only", path.c_str());
    ::chmod(path.c_str(), st.st_mode & 0700);
    for (const char* suffix : {"-wal", "-shm"}) ::chmod((path + suffix).c_str(), st.st_mode & 0700);
  }
  if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    return fail("cannot open database " + path);
  sqlite3_extended_result_codes(m_db, 1);
  sqlite3_busy_timeout(m_db, 5000);
  std::string walLimit = "PRAGMA journal_size_limit=" + std::to_string(options.walLimitBytes);
  // WAL: a commit is one append; a killed process loses nothing that was committed.
  if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA foreign_keys=ON") ||
      !Exec(options.fullSync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL") ||
      !Exec(walLimit.c_str()))
    return fail("cannot set up database " + path);
  int version = SchemaVersion();
  if (version < 0) return fail("cannot read the schema version of " + path);
  if (version > kVersions)
    return fail("database " + path + " has schema version " + std::to_string(version) +
                ", newer than this server (" + std::to_string(kVersions) + ")");
  for (int v = version; v < kVersions; ++v) {
    CTransaction tx(*this);
    std::string bump = "PRAGMA user_version=" + std::to_string(v + 1);
    if (!tx.Ok() || !Exec(kMigrations[v]) || !Exec(bump.c_str()) || !tx.Commit())
      return fail("cannot migrate database " + path + " to version " + std::to_string(v + 1));
    KV_INFO("database: schema version %d", v + 1);
  }
  return 0;
}

int CDatabase::SchemaVersion() {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &st, nullptr) != SQLITE_OK) return -1;
  int v = -1;
  if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  return v;
}

CStatement CDatabase::Prepare(const char* sql) {
  auto it = m_cache.find(sql);
  // The cached one is left alone while a caller further up still steps through it.
  bool inUse = it != m_cache.end() && sqlite3_stmt_busy(it->second);
  if (it != m_cache.end() && !inUse) return CStatement(it->second);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) {
    // A statement of our own that does not compile is a programming error.
    KV_ERROR("database: cannot prepare '%s': %s", sql, sqlite3_errmsg(m_db));
    std::abort();
  }
  if (inUse) return CStatement(st, true);
  m_cache[sql] = st;
  return CStatement(st);
}

bool CDatabase::Exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    KV_ERROR("database: %s", msg ? msg : "error");
    sqlite3_free(msg);
    return false;
  }
  return true;
}

const char* CDatabase::LastError() const {
  return m_db ? sqlite3_errmsg(m_db) : "not open";
}
int64_t CDatabase::LastInsertId() const {
  return sqlite3_last_insert_rowid(m_db);
}

bool CDatabase::GetValue(const std::string& key, std::vector<uint8_t>& value) {
  auto st = Prepare("SELECT value FROM server_values WHERE key=?");
  st.Bind(1, key);
  if (!st.Step()) return false;
  value = st.Blob(0);
  return true;
}

bool CDatabase::SetValue(const std::string& key, const std::vector<uint8_t>& value) {
  auto st = Prepare("INSERT OR REPLACE INTO server_values(key, value) VALUES(?, ?)");
  st.Bind(1, key).BindBlob(2, value);
  return st.Run();
}

CTransaction::CTransaction(CDatabase& db) : m_db(db) {
  if (db.m_depth > 0) {
    m_outer = false;
    m_ok = true;
  } else {
    m_outer = true;
    m_ok = db.Exec("BEGIN IMMEDIATE");
  }
  if (m_ok) {
    if (m_outer) db.m_inner_failed = false;
    ++db.m_depth;
  }
}

CTransaction::~CTransaction() {
  if (!m_ok || m_done) return;
  --m_db.m_depth;
  if (m_outer)
    m_db.Exec("ROLLBACK");
  else
    m_db.m_inner_failed = true;  // the outer transaction must not commit half of it
}

bool CTransaction::Commit() {
  if (!m_ok || m_done) return false;
  m_done = true;
  --m_db.m_depth;
  if (!m_outer) return true;
  if (!m_db.m_inner_failed && m_db.Exec("COMMIT")) return true;
  m_db.Exec("ROLLBACK");
  return false;
}

}  // namespace kv::server
