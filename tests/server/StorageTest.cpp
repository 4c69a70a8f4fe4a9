// The database file: schema versions, migrations and transactions; the world data
// read from a pack.
#include <gtest/gtest.h>

#include "common/MapFile.h"
#include <sqlite3.h>

#include <cstring>

#include "ServerTestUtil.h"
#include "server/Database.h"
#include "server/WorldData.h"

namespace kv::server::test {
namespace {

// Opens the file with sqlite3 directly, runs SQL and returns the sqlite result code. Tests use it
// to build a database that CDatabase would not write itself, such as an older schema or a later
// user_version. sqlite3_open creates the file when it does not exist.
int Exec(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc;
}

// The file is stamped user_version 1 and its accounts table has no last_login column. Open must
// raise it to CurrentVersion and keep the existing row. On that row, the new column reads back as
// 0.
TEST(Database, MigratesAnOlderFileAndKeepsItsRows) {
  CTempDir dir;
  std::string path = dir.File("old.db");
  // A file as the first release left it.
  ASSERT_EQ(
      Exec(path,
           "CREATE TABLE server_values(key TEXT PRIMARY KEY, value BLOB NOT NULL);"
           "CREATE TABLE accounts(id INTEGER PRIMARY KEY, name BLOB NOT NULL, name_key BLOB NOT NULL UNIQUE,"
           " personal_name BLOB NOT NULL, password_hash TEXT NOT NULL, resident_key BLOB NOT NULL UNIQUE,"
           " birth_date BLOB NOT NULL, address BLOB NOT NULL, phone BLOB NOT NULL, email BLOB NOT NULL,"
           " access INTEGER NOT NULL, suspended INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL);"
           "CREATE TABLE characters(account_id INTEGER PRIMARY KEY, record BLOB NOT NULL, updated INTEGER);"
           "CREATE TABLE ground_items(stage INTEGER, x INTEGER, y INTEGER, item INTEGER,"
           " PRIMARY KEY(stage, x, y));"
           "CREATE TABLE kingdoms(account_id INTEGER PRIMARY KEY, state BLOB, objects BLOB, cubes BLOB,"
           " profile BLOB);"
           "INSERT INTO accounts VALUES(1,'hero','hero','Kim','h',x'00',"
           " '','','','',1,0,0);"
           "PRAGMA user_version=1;"),
      SQLITE_OK);
  CDatabase db;
  std::string err;
  // Open returns 0 on success. On failure, err holds the reason, which is streamed into the
  // assertion message.
  ASSERT_EQ(db.Open(path, false, &err), 0) << err;
  EXPECT_EQ(db.SchemaVersion(), CDatabase::CurrentVersion());
  // Selecting last_login proves that the migration added the column; if it had not, Prepare or
  // Step would fail.
  auto st = db.Prepare("SELECT name, last_login FROM accounts");
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(st.Text(0), "hero");
  EXPECT_EQ(st.Int(1), 0);
}

// A user_version of 999 is above any version this server knows. Open must return -1 and give an
// error that mentions "newer" instead of working on the file.
TEST(Database, RefusesAFileFromANewerServer) {
  CTempDir dir;
  std::string path = dir.File("new.db");
  ASSERT_EQ(Exec(path, "PRAGMA user_version=999;"), SQLITE_OK);
  CDatabase db;
  std::string err;
  EXPECT_EQ(db.Open(path, false, &err), -1);
  EXPECT_NE(err.find("newer"), std::string::npos) << err;
}

// Nested CTransaction objects share one transaction. When the inner one ends without Commit, the
// outer Commit must fail, and neither "a" nor "b" may be kept.
TEST(Database, AFailedInnerPartRollsTheWholeTransactionBack) {
  CTempDir dir;
  CDatabase db;
  std::string err;
  ASSERT_EQ(db.Open(dir.File("t.db"), false, &err), 0) << err;
  {
    CTransaction outer(db);
    ASSERT_TRUE(db.SetValue("a", {1}));
    {
      CTransaction inner(db);
      ASSERT_TRUE(db.SetValue("b", {2}));
      // inner ends without Commit
    }
    // Commit reports false because the inner part was abandoned. Leaving this scope then ends the
    // whole transaction with nothing stored.
    EXPECT_FALSE(outer.Commit());
  }
  std::vector<uint8_t> v;
  EXPECT_FALSE(db.GetValue("a", v));
  EXPECT_FALSE(db.GetValue("b", v));
  {
    // A fresh transaction after the rollback must still commit, so the abandoned nesting leaves no
    // state behind.
    CTransaction ok(db);
    ASSERT_TRUE(db.SetValue("c", {3}));
    ASSERT_TRUE(ok.Commit());
  }
  EXPECT_TRUE(db.GetValue("c", v));
}

// Round trip: WriteTestPack writes the pack, and LoadWorldData must read back the templates, items
// and stage flags of TestWorld(). Stage 1 must be absent.
TEST(WorldData, LoadsTheWorldFromAPack) {
  CTempDir dir;
  std::string pack = dir.File("Resource.dat");
  ASSERT_TRUE(WriteTestPack(pack));
  CWorldData w;
  std::string err;
  ASSERT_EQ(LoadWorldData(pack, w, &err), 0) << err;
  CWorldData expected = TestWorld();
  ASSERT_EQ(w.templates.size(), expected.templates.size());
  for (size_t i = 0; i < w.templates.size(); ++i) {
    EXPECT_EQ(w.templates[i].number, expected.templates[i].number);
    EXPECT_EQ(w.templates[i].record, expected.templates[i].record);
  }
  ASSERT_EQ(w.items.size(), expected.items.size());
  EXPECT_EQ(w.items[kSword].name, "Sword");
  EXPECT_EQ(w.items[kAnvil].weight, 100000u);
  EXPECT_EQ(w.items[kGiveOnly].transfer, 2u);
  EXPECT_EQ(w.stages[0].flags, expected.stages[0].flags);
  EXPECT_FALSE(w.stages[1].Present());
  // The monster template took its figure name, the level rule and a full MP bar.
  const STemplate* m = w.FindTemplate(kMonsterKind);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(m->record.data()), "Remora");
  EXPECT_EQ(rec::U32(m->record, rec::kSpeed), 5u);  // classes above 6 keep their speed
  const STemplate* p = w.FindTemplate(0);
  // The player template is loaded with its HP equal to rec::MaxHp of its own record, at level 1
  // and speed 7.
  EXPECT_EQ(rec::U32(p->record, rec::kHp), static_cast<uint32_t>(rec::MaxHp(p->record)));
  EXPECT_EQ(rec::U32(p->record, rec::kLevel), 1u);
  EXPECT_EQ(rec::U32(p->record, rec::kSpeed), 7u);

  // The same CWorldData is reused. A pack that does not exist returns -1, and the error text must
  // contain "missing", as the path does.
  EXPECT_EQ(LoadWorldData(dir.File("missing.dat"), w, &err), -1);
  EXPECT_NE(err.find("missing"), std::string::npos) << err;
}

TEST(WorldData, RejectsMalformedFiles) {
  // Builds a minimal object file. It has a 20-byte header that starts with "CHR" and holds the low
  // byte of COUNT at offset 8, then RECORDS zeroed 632-byte records, each with '5' at offset 53,
  // then 84 trailing bytes whose 4 bytes at 16 from the end hold VERSION in host order. For
  // example, chr(1, 256, 1) is 20 + 632 + 84 = 736 bytes.
  auto chr = [](uint32_t count, uint32_t version, size_t records) {
    std::vector<uint8_t> f(20, 0);
    std::memcpy(f.data(), "CHR", 3);
    f[8] = static_cast<uint8_t>(count);
    f.insert(f.end(), records * 632, 0);
    for (size_t i = 0; i < records; ++i) f[20 + i * 632 + 36 + 17] = '5';
    f.insert(f.end(), 64 + 20, 0);
    std::memcpy(&f[f.size() - 16], &version, 4);
    return f;
  };
  CWorldData w;
  auto good = chr(1, 256, 1);
  EXPECT_EQ(ParseObjectFile(good.data(), good.size(), w), 0);
  EXPECT_EQ(w.templates.size(), 1u);
  // Each bad file must return -1 and leave templates empty, so a failed parse adds nothing. The
  // "more records than bytes" case claims 200 records but carries only one.
  struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } bad[] = {
      {"version 260", chr(1, 260, 1)},
      {"more records than bytes", chr(200, 256, 1)},
      {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + 100)},
      {"no header", {}},
      {"unknown kind", std::vector<uint8_t>(40, 'Z')},
  };
  for (const auto& b : bad) {
    CWorldData none;
    EXPECT_EQ(ParseObjectFile(b.bytes.data(), b.bytes.size(), none), -1) << b.what;
    EXPECT_TRUE(none.templates.empty()) << b.what;
  }

  // A 2 x 3 background with only cell (1, 2) marked as tile and blocked is written and parsed
  // back. The size and the blocked flag must survive, and a neighbouring cell must stay open.
  SMapFile file;
  file.background.Resize(2, 3);
  file.background.flags[file.background.At(1, 2)] = kCellTile | kCellBlocked;
  std::vector<uint8_t> map = WriteMapFile(file);
  SStageMap m;
  EXPECT_EQ(ParseStageMap(map.data(), map.size(), m), 0);
  EXPECT_EQ(m.width, 2);
  EXPECT_EQ(m.height, 3);
  EXPECT_TRUE(m.Blocked(1, 2));
  EXPECT_FALSE(m.Blocked(0, 2));
  map[25] = 2;  // 515 rows
  EXPECT_EQ(ParseStageMap(map.data(), map.size(), m), -1);
  // The byte is restored so that the next check fails only because of the shortened length.
  map[25] = 0;
  // Cut inside the planes of the background.
  EXPECT_EQ(ParseStageMap(map.data(), 20 + 8 + 256 * 32 + 10, m), -1);
}

}  // namespace
}  // namespace kv::server::test
