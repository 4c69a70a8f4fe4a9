// The real programs: kvtool release makes a release of a changed installation, kvserver
// serves it, ruvane updates an old installation, verifies, rolls back, refuses tampered
// releases, and survives being killed at every step of the replacement.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "common/PackWriter.h"
#include "common/PendingUpdate.h"
#include "tests/support/Programs.h"
#include "tests/updater/UpdaterFixture.h"

namespace kv::test {
namespace {

// The folder of built programs, and the four installation files that every before-and-after
// comparison checks; ruvane and release.pub are copied into installations but never compared.
const std::string kDist = KV_DIST_DIR;
const char* const kFiles[] = {"korvan", "tessarine", "Resource.dat", "version"};

// Runs ARGS to completion within LIMIT and returns its exit status; when OUT is given it receives
// standard output followed by standard error. Each call overwrites run.out and run.err in WORK.
int RunProgram(const std::vector<std::string>& args, const fs::path& work, std::string* out = nullptr,
               std::chrono::seconds limit = std::chrono::seconds(120)) {
  int rc = WaitFor(Spawn(args, {}, work / "run.out", work / "run.err"), limit);
  if (out) *out = ReadAll(work / "run.out") + ReadAll(work / "run.err");
  return rc;
}

// A world shared by the tests of this file: keys, an old installation, a release of a
// changed one, and a server serving it.
class EndToEnd : public ::testing::Test {
 protected:
  // Builds the shared world once, in an order that matters: the old installation, then the key
  // pair, then release.pub inside the old installation so its updater can check signatures, then
  // the new installation, then a release of it signed with the private key, and only then the
  // server serving that release.
  static void SetUpTestSuite() {
    s_tmp = new CTempDir;
    const fs::path& t = s_tmp->Path();
    fs::create_directories(t / "old");
    fs::create_directories(t / "new");
    fs::create_directories(t / "keys");
    // Each installation carries its own ruvane, so Ruvane() below runs the updater from the folder
    // it updates; version holds two lines of four numbers.
    for (const char* f : {"korvan", "tessarine", "Resource.dat", "ruvane"}) fs::copy_file(kDist + "/" + f, t / "old" / f);
    std::ofstream(t / "old" / "version") << "1 0 0 0\n1 0 0 0\n";
    ASSERT_EQ(RunProgram({kDist + "/kvtool", "release", "keygen", "--into", (t / "keys").string()}, t), 0);
    fs::copy_file(t / "keys" / "release.pub", t / "old" / "release.pub");

    // The new installation: both programs changed (trailing bytes keep them runnable),
    // one entry changed, one added, one removed, both versions up.
    for (const char* f : {"korvan", "tessarine"}) {
      // Appending bytes 0..999 changes each program while leaving it runnable; the permissions are
      // set because WriteBytes leaves a plain, non-executable file.
      auto b = ReadBytes(t / "old" / f);
      for (int i = 0; i < 1000; ++i) b.push_back(uint8_t(i));
      WriteBytes(t / "new" / f, b);
      fs::permissions(t / "new" / f, fs::perms::owner_all);
    }
    // Both version lines go up, to 1 0 0 1 and 1 0 0 2, so an updated installation is told apart
    // by its whole version file.
    std::ofstream(t / "new" / "version") << "1 0 0 1\n1 0 0 2\n";
    CResFileReader r;
    ASSERT_TRUE(r.Open((t / "old" / "Resource.dat").c_str()));
    CResFileWriter w;
    ASSERT_TRUE(w.Create((t / "new" / "Resource.dat").c_str()));
    // Copies the old pack entry by entry: entry 1 is dropped, entry 0 gets a trailing '!' and a
    // changed first stamp word, and its name is kept in s_changed for the tamper test.
    for (int i = 0; i < r.Count(); ++i) {
      PackIndexEntry e = *r.Entry(i);
      std::vector<uint8_t> data(e.size);
      r.Find(e.name);
      r.Read(i, data.data(), data.size());
      if (i == 1) continue;  // removed
      if (i == 0) {          // changed
        data.push_back('!');
        e.stamp[0] ^= 0x1234;
        s_changed = e.name;
      }
      ASSERT_TRUE(w.Append(e.name, data.data(), uint32_t(data.size()), e.stamp));
    }
    // The added entry is what Consistent looks for to tell a new pack from an old one.
    uint32_t st[2] = {77, 88};
    ASSERT_TRUE(w.Append("zz_added.txt", "added", 5, st));
    ASSERT_TRUE(w.Finish());
    std::string out;
    ASSERT_EQ(RunProgram({kDist + "/kvtool", "release", "make", "--from", (t / "new").string(), "--key",
                          (t / "keys" / "release.key").string(), "--into", (t / "rel").string()},
                         t, &out),
              0)
        << out;

    // Every port is 0, and the update port is found by polling server.out for its listening line:
    // at most 600 tries 50 ms apart, about 30 seconds.
    s_server = Spawn({kDist + "/kvserver", "--port-signup", "0", "--port-login", "0", "--port-game", "0", "--db",
                      (t / "kv.db").string(), "--pack", kDist + "/Resource.dat", "--release", (t / "rel").string(),
                      "--port-update", "0"},
                     {}, t / "server.out", t / "server.err");
    const std::regex line("listening update (\\d+)");
    for (int i = 0; i < 600 && s_port == 0; ++i) {
      std::smatch m;
      std::string text = ReadAll(t / "server.out");
      if (std::regex_search(text, m, line)) s_port = std::stoi(m[1]);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(s_port, 0) << ReadAll(t / "server.err");
  }
  // SIGTERM, then up to 10 seconds for the server to end, before the temporary folder goes.
  static void TearDownTestSuite() {
    if (s_server > 0) {
      ::kill(s_server, SIGTERM);
      WaitFor(s_server, std::chrono::seconds(10));
    }
    delete s_tmp;
  }

  // A fresh copy of the old installation.
  fs::path Install(const std::string& name) {
    // An earlier folder of the same name is removed first, so loops can reuse one name per
    // iteration.
    fs::path d = s_tmp->Path() / name;
    fs::remove_all(d);
    fs::create_directories(d);
    for (const auto& e : fs::directory_iterator(s_tmp->Path() / "old")) fs::copy(e.path(), d / e.path().filename());
    return d;
  }
  // The updater of DIR itself, with EXTRA first and then the folder, the server's update port and
  // the loopback address.
  std::vector<std::string> Ruvane(const fs::path& dir, std::vector<std::string> extra) {
    std::vector<std::string> a = {(dir / "ruvane").string()};
    a.insert(a.end(), extra.begin(), extra.end());
    a.insert(a.end(), {"--dir", dir.string(), "--port", std::to_string(s_port), "--server", "127.0.0.1"});
    return a;
  }
  static std::vector<uint8_t> Old(const char* f) { return ReadBytes(s_tmp->Path() / "old" / f); }
  static std::vector<uint8_t> New(const char* f) { return ReadBytes(s_tmp->Path() / "new" / f); }
  // Every file old, or every file new and the pack the release's.
  ::testing::AssertionResult Consistent(const fs::path& d) {
    // The version file decides which side the installation should be on; each program, the pack's
    // added entry, the pack's own check, and a leftover journal must all agree with it.
    auto v = ReadBytes(d / "version");
    bool isNew = v == New("version");
    if (!isNew && v != Old("version")) return ::testing::AssertionFailure() << "version is neither";
    for (const char* f : {"korvan", "tessarine"})
      if (ReadBytes(d / f) != (isNew ? New(f) : Old(f)))
        return ::testing::AssertionFailure() << f << " does not agree with version (" << (isNew ? "new" : "old") << ")";
    CResFileReader r;
    if (!r.Open((d / "Resource.dat").c_str())) return ::testing::AssertionFailure() << "pack does not open";
    bool packNew = r.FindLinear("zz_added.txt") >= 0;
    if (packNew != isNew) return ::testing::AssertionFailure() << "pack does not agree with version";
    auto faults = PackCheck((d / "Resource.dat").c_str());
    if (!faults.empty()) return ::testing::AssertionFailure() << faults[0];
    if (fs::exists(d / kJournalFile)) return ::testing::AssertionFailure() << "journal left";
    return ::testing::AssertionSuccess() << (isNew ? "new" : "old");
  }

  static CTempDir* s_tmp;
  static pid_t s_server;
  static int s_port;
  static std::string s_changed;
};

CTempDir* EndToEnd::s_tmp = nullptr;
pid_t EndToEnd::s_server = -1;
int EndToEnd::s_port = 0;
std::string EndToEnd::s_changed;

TEST_F(EndToEnd, UpdateAgainAndRollback) {
  fs::path d = Install("plain");
  std::string out;
  // --no is given on every update run here, and the output must contain the message the updater
  // prints when the file update is done.
  ASSERT_EQ(RunProgram(Ruvane(d, {"update", "--no"}), d, &out), 0) << out;
  EXPECT_NE(out.find("파일 업데이트가 끝났습니다."), std::string::npos) << out;
  for (const char* f : {"korvan", "tessarine", "version"}) EXPECT_EQ(ReadBytes(d / f), New(f)) << f;
  // Every replaced file, the pack included, keeps its old bytes beside it under a .old name.
  for (const char* f : {"korvan", "tessarine", "version", "Resource.dat"})
    EXPECT_EQ(ReadBytes(d / (std::string(f) + ".old")), Old(f)) << f;
  EXPECT_TRUE(Consistent(d));
  EXPECT_TRUE(VerifyResourcePack((d / "Resource.dat").c_str()));
  // The pack holds the release's entries, byte for byte, and release.sig.
  CResFileReader got, want;
  ASSERT_TRUE(got.Open((d / "Resource.dat").c_str()));
  ASSERT_TRUE(want.Open((s_tmp->Path() / "new" / "Resource.dat").c_str()));
  // One more entry than the release's pack: the signature entry checked below.
  EXPECT_EQ(got.Count(), want.Count() + 1);
  for (int i = 0; i < want.Count(); ++i) {
    const PackIndexEntry e = *want.Entry(i);
    int j = got.Find(e.name);
    ASSERT_GE(j, 0) << e.name;
    std::vector<uint8_t> a(e.size), b(e.size);
    want.Find(e.name);
    want.Read(i, a.data(), a.size());
    got.Read(j, b.data(), b.size());
    EXPECT_EQ(a, b) << e.name;
  }
  EXPECT_GE(got.Find(kReleaseEntryName), 0);
  ASSERT_EQ(RunProgram(Ruvane(d, {"verify"}), d, &out), 0) << out;

  // A second run changes nothing.
  auto pack = ReadBytes(d / "Resource.dat");
  // The second run must leave both the bytes and the modification time alone, so the pack was not
  // even rewritten.
  auto mtime = fs::last_write_time(d / "Resource.dat");
  ASSERT_EQ(RunProgram(Ruvane(d, {"update", "--no"}), d, &out), 0) << out;
  EXPECT_EQ(ReadBytes(d / "Resource.dat"), pack);
  EXPECT_EQ(fs::last_write_time(d / "Resource.dat"), mtime);

  // Rollback restores the old files.
  ASSERT_EQ(RunProgram(Ruvane(d, {"rollback"}), d, &out), 0) << out;
  // Rollback brings back all four compared files, the pack included.
  for (const char* f : kFiles) EXPECT_EQ(ReadBytes(d / f), Old(f)) << f;
}

TEST_F(EndToEnd, TamperedReleasesAreRefused) {
  // The release folder points at the release it serves through its current link; each case serves
  // a tampered copy by swapping that link.
  const fs::path rel = s_tmp->Path() / "rel";
  const std::string good = fs::read_symlink(rel / "current").string();
  struct {
    const char* what;
    std::function<void(const fs::path&)> tamper;
  } cases[] = {
      {"an entry's bytes",
       [](const fs::path& r) {
         CResFileReader pack;
         ASSERT_TRUE(pack.Open((r / "Resource.dat").c_str()));
         int i = pack.Find(s_changed.c_str());
         // The changed entry's data offset in the release's pack; flipping one bit of its first
         // byte leaves the index intact.
         uint32_t at = pack.Entry(i)->offset;
         pack.Close();
         auto b = ReadBytes(r / "Resource.dat");
         b[at] ^= 0x20;
         WriteBytes(r / "Resource.dat", b);
       }},
      {"the client program",
       [](const fs::path& r) {
         auto b = ReadBytes(r / "tessarine");
         b[b.size() / 2] ^= 1;
         WriteBytes(r / "tessarine", b);
       }},
      {"the index (a stamp)",
       [](const fs::path& r) {
         auto b = ReadBytes(r / "Resource.dat");
         // The index offset read from the pack's header at byte 15.
         uint32_t index = Le32(b.data() + 15);
         b[index + 8 + 40] ^= 1;  // first entry's stamp
         WriteBytes(r / "Resource.dat", b);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "t" + std::to_string(++n);
    fs::path copy = rel / name;
    fs::create_directories(copy);
    for (const auto& e : fs::directory_iterator(rel / good)) {
      fs::copy_file(e.path(), copy / e.path().filename());
      // Copies get owner read, write and execute so they can be tampered with and the client copy
      // stays runnable.
      fs::permissions(copy / e.path().filename(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
    }
    c.tamper(copy);
    // A stale current.tmp would make create_symlink fail; renaming over current replaces the link
    // in one step.
    fs::remove(rel / "current.tmp");
    fs::create_symlink(name, rel / "current.tmp");
    fs::rename(rel / "current.tmp", rel / "current");

    fs::path d = Install("tampered");
    std::string out;
    // A refused release exits with 1, names the signature mismatch, leaves every old file as it
    // was and leaves no Resource.tmp.
    EXPECT_EQ(RunProgram(Ruvane(d, {"update", "--no"}), d, &out), 1) << c.what << ": " << out;
    EXPECT_NE(out.find("서명과 맞지 않습니다"), std::string::npos) << c.what << ": " << out;
    for (const char* f : kFiles) EXPECT_EQ(ReadBytes(d / f), Old(f)) << c.what << ": " << f;
    EXPECT_FALSE(fs::exists(d / "Resource.tmp"));
  }
  // Points current back at the untampered release so later tests are served the good one.
  fs::remove(rel / "current.tmp");
  fs::create_symlink(good, rel / "current.tmp");
  fs::rename(rel / "current.tmp", rel / "current");
}

// Waits until PID stops itself (SIGSTOP) or ends; true when it stopped.
bool WaitStopped(pid_t pid, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG | WUNTRACED);
    if (r == pid) return WIFSTOPPED(st);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// SIGKILL ends a stopped process too; the blocking waitpid then reaps it.
void Kill(pid_t pid) {
  ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
}

TEST_F(EndToEnd, KilledAtEveryStepOfTheReplacement) {
  // Each name goes to the updater through RUVANE_TEST_STOP_AT, and the updater is expected to stop
  // itself there.
  const char* steps[] = {"journal",      "journal-rename", "link:Resource.dat", "rename:Resource.dat",
                         "link:tessarine", "rename:tessarine", "link:korvan", "rename:korvan",
                         "link:version", "version", "rename:version", "journal-remove"};
  // A run stopped before its journal leaves every verified download in its cache; the
  // runs below start from a copy of it, so each one goes straight to the replacement.
  fs::path seed = Install("seed");
  {
    ::setenv("RUVANE_TEST_STOP_AT", "journal", 1);
    // The variable is set only around Spawn, so the child inherits it while later spawns, the
    // launcher's included, run without it.
    pid_t pid = Spawn(Ruvane(seed, {"update", "--no"}), {}, seed / "run.out", seed / "run.err");
    ::unsetenv("RUVANE_TEST_STOP_AT");
    ASSERT_TRUE(WaitStopped(pid, std::chrono::seconds(120)));
    Kill(pid);
  }
  // The seed run must have left downloads to copy, or the runs below would not start at the
  // replacement.
  ASSERT_FALSE(fs::is_empty(seed / ".ruvane" / "cache"));
  for (const char* step : steps) {
    fs::path d = Install("killed");
    fs::create_directories(d / ".ruvane");
    // Each step starts from a fresh old installation holding the seed's cache.
    fs::copy(seed / ".ruvane" / "cache", d / ".ruvane" / "cache");
    ::setenv("RUVANE_TEST_STOP_AT", step, 1);
    pid_t pid = Spawn(Ruvane(d, {"update", "--no"}), {}, d / "run.out", d / "run.err");
    ::unsetenv("RUVANE_TEST_STOP_AT");
    ASSERT_TRUE(WaitStopped(pid, std::chrono::seconds(120))) << step << ": " << ReadAll(d / "run.out");
    Kill(pid);
    // The launcher's start completes or undoes what was left.
    std::string out;
    // Starting the launcher is what repairs the killed update; it must still exit 0 before
    // consistency is checked.
    EXPECT_EQ(RunProgram({(d / "korvan").string(), "--help"}, d, &out), 0) << step << ": " << out;
    auto ok = Consistent(d);
    EXPECT_TRUE(ok) << step;
    // From the journal's rename on, the update is carried through.
    if (std::string(step) != "journal" && std::string(step) != "journal-rename")
      EXPECT_EQ(ReadBytes(d / "version"), New("version")) << step;
    // The client program must also still run after the repair.
    EXPECT_EQ(RunProgram({(d / "tessarine").string(), "--help"}, d, &out), 0) << step << ": " << out;
  }
}

TEST_F(EndToEnd, KilledAtRandomTimesThenCompleted) {
  fs::path d = Install("random");
  // A fixed seed makes the sleeps, 50 to 1049 ms, the same on every run.
  std::mt19937 rng(12345);
  int resumed = 0;
  for (int k = 0; k < 20; ++k) {
    pid_t pid = Spawn(Ruvane(d, {"update", "--no"}), {}, d / "run.out", d / "run.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 1000));
    Kill(pid);
    std::string out;
    EXPECT_EQ(RunProgram({(d / "korvan").string(), "--help"}, d, &out), 0) << out;
    EXPECT_TRUE(Consistent(d)) << "kill " << k;
    // The error_code forms keep a missing or half-made cache folder from throwing.
    std::error_code ec;
    if (fs::exists(d / ".ruvane" / "cache", ec) && !fs::is_empty(d / ".ruvane" / "cache", ec)) ++resumed;
    if (ReadBytes(d / "version") == New("version")) {
      // It finished before the kill: start over from the old installation.
      d = Install("random");
    }
  }
  // Some kills left verified downloads behind for the next run.
  EXPECT_GT(resumed, 0);
  // After all the kills, a full update from whatever state remains must still succeed and verify.
  std::string out;
  ASSERT_EQ(RunProgram(Ruvane(d, {"update", "--no"}), d, &out), 0) << out;
  EXPECT_TRUE(Consistent(d));
  EXPECT_EQ(ReadBytes(d / "version"), New("version"));
  ASSERT_EQ(RunProgram(Ruvane(d, {"verify"}), d, &out), 0) << out;
}

// Each case starts from a copy of the new installation's four files, spoils one thing, and expects
// kvtool to exit with 1.
TEST_F(EndToEnd, KvtoolReleaseRefusesBadInstallations) {
  const fs::path& t = s_tmp->Path();
  struct {
    const char* what;
    std::function<void(const fs::path&)> spoil;
  } cases[] = {
      {"faulty pack",
       [](const fs::path& d) {
         auto b = ReadBytes(d / "Resource.dat");
         b[b.size() - 1] ^= 1;  // the trailer
         WriteBytes(d / "Resource.dat", b);
       }},
      {"entry named release.sig",
       [](const fs::path& d) {
         // The entry name differs from release.sig only in letter case, so the refusal expected
         // here needs a name check that ignores case.
         uint32_t st[2] = {1, 2};
         CResFileWriter w;
         w.Create((d / "Resource.dat").c_str());
         w.Append("a.txt", "a", 1, st);
         w.Append("Release.SIG", "x", 1, st);
         w.Finish();
       }},
      {"3000 entries",
       [](const fs::path& d) {
         CResFileWriter w;
         w.Create((d / "Resource.dat").c_str());
         for (int i = 0; i < 3000; ++i) {
           uint32_t st[2] = {uint32_t(i), 0};
           w.Append(("e" + std::to_string(i)).c_str(), "x", 1, st);
         }
         w.Finish();
       }},
      {"bad version", [](const fs::path& d) { std::ofstream(d / "version") << "1 0 0 256\n1 0 0 0\n"; }},
      {"version with one line", [](const fs::path& d) { std::ofstream(d / "version") << "1 0 0 1\n"; }},
  };
  for (const auto& c : cases) {
    fs::path d = t / "bad";
    fs::remove_all(d);
    fs::create_directories(d);
    for (const char* f : kFiles) fs::copy_file(t / "new" / f, d / f);
    c.spoil(d);
    std::string out;
    EXPECT_EQ(RunProgram({kDist + "/kvtool", "release", "make", "--from", d.string(), "--key",
                          (t / "keys" / "release.key").string(), "--into", (t / "badrel").string()},
                         t, &out),
              1)
        << c.what << ": " << out;
    // All cases share badrel, so the absence of its current link shows that no case left a release
    // behind.
    EXPECT_FALSE(fs::exists(t / "badrel" / "current")) << c.what;
  }
}

}  // namespace
}  // namespace kv::test
