// The installed programs end to end: accounts made and logged in with the command-line
// launcher against the reference server, then the headless client played by an input
// script from the intro menu into the world. Golden frames of the intro screens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/shell/StringTable.h"
#include "common/Png.h"
#include "common/ProtocolToClient.h"
#include "tests/intro/IntroTestUtil.h"
#include "tests/support/Programs.h"


namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::ReadAll;
using test::Spawn;
using test::WaitFor;

// Golden files are rewritten instead of compared when KV_UPDATE_EXPECTED is exactly 1 or the test
// binary was given --update-expected.
bool UpdateExpected() {
  if (const char* e = std::getenv("KV_UPDATE_EXPECTED"); e && std::string(e) == "1") return true;
  for (const std::string& a : ::testing::internal::GetArgvs())
    if (a == "--update-expected") return true;
  return false;
}

// The exact text the client writes to standard error when it shows the new-game confirmation;
// tests search for it verbatim, line breaks included.
const char* kNewGameBox =
    "message box: 지금 새로 시작하시면 기존의 데이터는 손실 됩니다.\n그래도 New Game을 하시겠습니까?\n"
    "(손실된 데이터는 복구가 불가능합니다.)";
// Logged when the server reports that the account is already connected; the duplicate-login test
// answers it both ways.
const char* kAlreadyConnectedBox =
    "message box: 귀하의 아이디는 이미 접속되어 있습니다.\n접속된 아이디를 끊을까요?";

// Input scripts. The menu picture stands at (45, 240); its items are hit in its own
// coordinates, so "continue" is at (145, 360) and "new game" at (145, 300).
const char* kContinueScript =
    "60 mouse 145 360 move\n"
    "70 mouse 145 360 ldown\n"
    "71 mouse 145 360 lup\n";
// New game, the first colour one step up, a turn of +60 (figure 6 to the front), a press
// on it and the double click.
const char* kNewGameScript =
    "60 mouse 145 300 move\n"
    "70 answer 0\n"
    "70 mouse 145 300 ldown\n"
    "71 mouse 145 300 lup\n"
    "200 mouse 741 515 ldown\n"
    "201 mouse 741 515 lup\n"
    "210 mouse 100 400 ldown\n"
    "211 mouse 100 400 lup\n"
    "240 mouse 400 400 ldown\n"
    "241 mouse 400 400 lup\n"
    "242 mouse 400 400 ldbl\n"
    "243 mouse 400 400 lup\n";

// One server runs for the whole suite and every test shares its database, so each test signs up
// its own account with its own serial and works in a folder named after itself.
class IntroEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_ports.clear();
    // Without the generated pack nothing starts, s_ports stays empty and SetUp skips every test.
    if (!fs::exists(KV_PACK_PATH)) return;
    // The suite folder is named by process id, so separate runs do not share it, and anything an
    // earlier run left there is removed first.
    s_dir = fs::path(::testing::TempDir()) / ("kv-intro-" + std::to_string(::getpid()));
    fs::remove_all(s_dir);
    fs::create_directories(s_dir / "runtime");
    // The runtime folder is owner-only, as XDG_RUNTIME_DIR requires.
    fs::permissions(s_dir / "runtime", fs::perms::owner_all);
    // The launcher and the client keep to the test's folder.
    ::setenv("XDG_CONFIG_HOME", (s_dir / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (s_dir / "runtime").c_str(), 1);
    ::setenv("TESSARINE_LOG", "debug", 1);
    // The environment is set before the server starts, so the server and every program spawned
    // later inherit it; StartKvServer fills the port map by name.
    s_server = test::StartKvServer(s_dir, s_dir / "server.log", &s_ports);
  }
  static void TearDownTestSuite() {
    if (s_server > 0) {
      ::kill(s_server, SIGTERM);
      // The server gets SIGTERM and up to 10 seconds to exit before the folder is removed.
      WaitFor(s_server, 10s);
      s_server = -1;
    }
    if (!s_dir.empty()) fs::remove_all(s_dir);
    s_ports.clear();
  }
  void SetUp() override {
    if (!fs::exists(KV_PACK_PATH)) GTEST_SKIP() << "no generated pack at " << KV_PACK_PATH;
    // Three ports are expected, login, signup and game; otherwise the server log is shown.
    ASSERT_EQ(s_ports.size(), 3u) << ReadAll(s_dir / "server.log");
    m_work = s_dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(m_work);
  }

  // Runs the launcher with the server address and both ports ahead of ARGS, with INPUT as its
  // standard input, and waits up to 60 seconds; gives -1 if it could not be spawned.
  int Korvan(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = {std::string(KV_DIST_DIR) + "/korvan",
                                     "--server",
                                     "127.0.0.1",
                                     "--login-port",
                                     std::to_string(s_ports["login"]),
                                     "--signup-port",
                                     std::to_string(s_ports["signup"])};
    argv.insert(argv.end(), args.begin(), args.end());
    std::ofstream(m_work / "korvan.in") << input;
    pid_t pid = Spawn(argv, m_work / "korvan.in", m_work / "korvan.out", m_work / "korvan.err");
    return pid > 0 ? WaitFor(pid, 60s) : -1;
  }
  // A resident number with its check digit; SERIAL keeps the accounts apart.
  static std::string Resident(int serial) {
    // The twelve digits get weights 2 to 9 and then 2 to 5, and the check digit is (11 - sum % 11)
    // % 10. For serial 1 the digits are 720331110001 and the weighted sum is 82; 82 % 11 is 5, so
    // the result is 720331-1100016. Serials up to 89999 keep five digits.
    std::string d = "7203311" + std::to_string(10000 + serial).substr(0, 5);
    static const int kWeights[12] = {2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5};
    int sum = 0;
    for (int i = 0; i < 12; ++i) sum += (d[size_t(i)] - '0') * kWeights[i];
    return d.substr(0, 6) + "-" + d.substr(6) + char('0' + (11 - sum % 11) % 10);
  }
  // The password goes in on standard input; a failed signup shows the launcher's output and
  // errors.
  void SignUp(const std::string& name, int serial) {
    const std::string resident = Resident(serial);
    ASSERT_EQ(Korvan({"signup", "--name", name, "--personal", "홍길동", "--birth", "72/03/31", "--resident",
                      resident, "--address", "서울시 종로구", "--email", "a@example.org", "--password-stdin"},
                     "pw12\n"),
              0)
        << ReadAll(m_work / "korvan.out") << ReadAll(m_work / "korvan.err");
  }
  // A login on the login port leaves the hand-over record the client starts from.
  fs::path HandOver(const std::string& name, const std::string& tag) {
    // Each TAG gets its own record file, so the several logins of one test stay apart.
    fs::path p = m_work / ("handover-" + tag);
    EXPECT_EQ(Korvan({"--handover", p.string(), "login", name, "--password-stdin", "--no-start"}, "pw12\n"),
              0)
        << ReadAll(m_work / "korvan.out");
    return p;
  }
  // Writes the script to TAG.in and builds the command line that runs the client headless for
  // FRAMES frames against SERVER, with that script as its input.
  std::vector<std::string> ClientArgs(const fs::path& handOver, const std::string& script, int frames,
                                      const std::string& server, const std::string& tag) {
    std::ofstream(m_work / (tag + ".in")) << script;
    return {std::string(KV_DIST_DIR) + "/tessarine",
            "--headless",
            "--handover",
            handOver.string(),
            "--server",
            server,
            "--frames",
            std::to_string(frames),
            "--clock",
            "fake:33",
            "--input",
            (m_work / (tag + ".in")).string()};
  }
  std::string GameServer() const { return "127.0.0.1:" + std::to_string(s_ports.at("game")); }
  // Runs the client to its end; its standard error.
  std::string RunClient(std::vector<std::string> args, const std::string& tag, int* status) {
    // The client may run for up to 120 seconds; its exit status goes to STATUS, which is -1 if it
    // could not be spawned.
    pid_t pid = Spawn(args, {}, m_work / (tag + ".out"), m_work / (tag + ".err"));
    *status = pid > 0 ? WaitFor(pid, 120s) : -1;
    return ReadAll(m_work / (tag + ".err"));
  }

  // The record the server keeps for the character.
  static std::vector<uint8_t> StoredRecord(const std::string& name) {
    std::vector<uint8_t> rec;
    sqlite3* db = nullptr;
    // Opened read-only while the server may still be writing, with a 5-second busy timeout below.
    // The handle is closed even when the open fails, and an empty result means no database or no
    // matching row.
    if (sqlite3_open_v2((s_dir / "kv.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return rec;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT c.record FROM characters c JOIN accounts a ON a.id = c.account_id "
                       "WHERE a.name = ?",
                       -1, &st, nullptr);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the name.
    sqlite3_bind_blob(st, 1, name.data(), int(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) {
      auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, 0));
      rec.assign(p, p + sqlite3_column_bytes(st, 0));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rec;
  }
  // Reads a little-endian 32-bit value at byte OFF: the bytes 8, 0, 0, 0 give 8.
  static int32_t I32(const std::vector<uint8_t>& r, int off) {
    return int32_t(uint32_t(r[off]) | uint32_t(r[off + 1]) << 8 | uint32_t(r[off + 2]) << 16 |
                   uint32_t(r[off + 3]) << 24);
  }

  // Shared by every test of the suite and by the golden tests derived from it.
  static inline fs::path s_dir;
  static inline pid_t s_server = -1;
  static inline std::map<std::string, int> s_ports;
  fs::path m_work;
};

// The first run finds no stored character, so the client uploads the default record; the second
// run must fetch that record instead.
TEST_F(IntroEndToEnd, ContinueFromTheMenuIntoTheWorldThenAgainWithTheStoredCharacter) {
  SignUp("Arden", 1);
  int status = -1;
  std::string err = RunClient(
      ClientArgs(HandOver("Arden", "1"), kContinueScript, 1500, GameServer(), "first"), "first", &status);
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("login: playing as id"), std::string::npos) << err;
  EXPECT_NE(err.find("continued, from stage 0 at (175, 298)"), std::string::npos);
  EXPECT_EQ(err.find("message box:"), std::string::npos) << err;
  EXPECT_NE(err.find("send command 53"), std::string::npos)
      << "no stored character: the default record goes up";
  // The record is 436 bytes long and starts with the name as a terminated string.
  std::vector<uint8_t> rec = StoredRecord("Arden");
  ASSERT_EQ(rec.size(), 436u) << "the server keeps the character";
  EXPECT_STREQ(reinterpret_cast<const char*>(rec.data()), "Arden");
  EXPECT_EQ(I32(rec, 184), 0) << "both colours start at 0";
  EXPECT_EQ(I32(rec, 52), 0) << "template 0's record";

  err = RunClient(ClientArgs(HandOver("Arden", "2"), kContinueScript, 1500, GameServer(), "second"), "second",
                  &status);
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("login: playing as id"), std::string::npos) << err;
  EXPECT_NE(err.find("send command 52"), std::string::npos) << "the stored record is fetched";
  EXPECT_EQ(err.find("send command 53"), std::string::npos) << "and not replaced";
}

// The script answers 0 to the confirmation before it clicks new game, then picks a colour, turns
// the ring and double-clicks the figure.
TEST_F(IntroEndToEnd, NewGameThroughTheRingAndTheDoubleClick) {
  SignUp("Brin", 2);
  int status = -1;
  std::string err =
      RunClient(ClientArgs(HandOver("Brin", "1"), kNewGameScript, 1500, GameServer(), "new"), "new", &status);
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find(kNewGameBox), std::string::npos) << err;
  EXPECT_NE(err.find("new game, from stage 0 at (175, 298)"), std::string::npos) << err;
  std::vector<uint8_t> rec = StoredRecord("Brin");
  ASSERT_EQ(rec.size(), 436u);
  EXPECT_STREQ(reinterpret_cast<const char*>(rec.data()), "Brin");
  EXPECT_EQ(I32(rec, 52), 5) << "the sixth figure, template 5";
  EXPECT_EQ(I32(rec, 184), 8) << "look = 1 x 8 + 0";
}

TEST_F(IntroEndToEnd, DuplicateLoginAnsweredBothWays) {
  SignUp("Cato", 3);
  // The first client stays in the world until it is put out.
  pid_t first = Spawn(ClientArgs(HandOver("Cato", "1"), kContinueScript, 100000000, GameServer(), "first"),
                      {}, m_work / "first.out", m_work / "first.err");
  ASSERT_GT(first, 0);
  // Whatever happens below, the long run does not outlive the test.
  struct SReap {
    // The destructor runs on every exit from the test body, failed ASSERTs included, and waits on
    // the first client only if it still exists.
    pid_t pid;
    ~SReap() {
      if (::kill(pid, 0) == 0) WaitFor(pid, 0s);
    }
  } reap{first};
  // Polls the first client's log every 50 ms, for up to 60 seconds, until it reports playing.
  bool playing = false;
  for (auto end = std::chrono::steady_clock::now() + 60s;
       !playing && std::chrono::steady_clock::now() < end;) {
    playing = ReadAll(m_work / "first.err").find("login: playing") != std::string::npos;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(playing) << ReadAll(m_work / "first.err");

  int status = -1;
  // The answer 1 at frame 1 is queued before the box appears and declines putting the other login
  // out.
  std::string err = RunClient(ClientArgs(HandOver("Cato", "2"), std::string("1 answer 1\n") + kContinueScript,
                                         1500, GameServer(), "declined"),
                              "declined", &status);
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find(kAlreadyConnectedBox), std::string::npos) << err;
  EXPECT_EQ(err.find("login: playing"), std::string::npos) << "declining ends the program";
  // waitpid with WNOHANG returns 0 while the first client is still running.
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first login goes on";

  // Answer 0 confirms: the client sends command 99 and logs in once the first login has been put
  // out.
  err = RunClient(ClientArgs(HandOver("Cato", "3"), std::string("1 answer 0\n") + kContinueScript, 1500,
                             GameServer(), "confirmed"),
                  "confirmed", &status);
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find(kAlreadyConnectedBox), std::string::npos) << err;
  EXPECT_NE(err.find("send command 99"), std::string::npos);
  EXPECT_NE(err.find("login: playing"), std::string::npos) << "logged in after the other was put out";
  // The first client exits with status 0 and logs string 9 of the game's table.
  EXPECT_EQ(WaitFor(first, 60s), 0) << "the first client leaves on the lost connection";
  EXPECT_NE(ReadAll(m_work / "first.err").find(std::string("message box: ") + LoadGameString(9)),
            std::string::npos)
      << ReadAll(m_work / "first.err");
}

// A game server that answers the version request with another version.
TEST_F(IntroEndToEnd, AnotherVersionShowsMessage6) {
  // The scripted server thread pumps every 2 ms and answers the first message it receives, once
  // only, with version 255.
  test::CScriptedServer srv;
  std::atomic<bool> stop{false};
  std::thread t([&] {
    bool answered = false;
    while (!stop) {
      srv.Pump();
      if (!answered && !srv.received.empty()) {
        proto::sc::Version v;
        v.version = 255;
        srv.SendMsg(v);
        answered = true;
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  SignUp("Dana", 4);
  int status = -1;
  std::string err = RunClient(
      ClientArgs(HandOver("Dana", "1"), kContinueScript, 1000, srv.Address(), "version"), "version", &status);
  // The thread stops only after the client has ended, so the server is up for the whole run.
  stop = true;
  t.join();
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find(std::string("message box: ") + LoadGameString(6)), std::string::npos) << err;
  EXPECT_EQ(err.find("send command 2"), std::string::npos) << "no login after a refused version";
}

TEST_F(IntroEndToEnd, NoServerShowsMessage43) {
  int closedPort;
  {
    // The server lives only long enough to obtain a free port, so that port is closed by the time
    // the client tries it.
    test::CScriptedServer gone;
    closedPort = gone.Port();
  }
  SignUp("Emil", 5);
  int status = -1;
  std::string err = RunClient(ClientArgs(HandOver("Emil", "1"), kContinueScript, 300,
                                         "127.0.0.1:" + std::to_string(closedPort), "none"),
                              "none", &status);
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find(std::string("message box: ") + LoadGameString(43)), std::string::npos) << err;
  EXPECT_EQ(err.find("login: playing"), std::string::npos);
}

// ---- Golden frames ------------------------------------------------------------------

class IntroGolden : public IntroEndToEnd {
 protected:
  // Compares DIR/frame_N.png with golden/NAME.png, or replaces the golden file. At most
  // ALLOWED pixels may differ.
  void Check(const fs::path& dumped, const std::string& name, size_t allowed = 0) {
    fs::path golden = fs::path(KV_SOURCE_DIR) / "tests/intro/golden" / (name + ".png");
    ASSERT_TRUE(fs::exists(dumped)) << dumped;
    // In update mode the dumped frame becomes the golden file and nothing is compared.
    if (UpdateExpected()) {
      fs::create_directories(golden.parent_path());
      fs::copy_file(dumped, golden, fs::copy_options::overwrite_existing);
      return;
    }
    ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; KV_UPDATE_EXPECTED=1 writes it";
    std::vector<uint8_t> want, got;
    int ww = 0, wh = 0, gw = 0, gh = 0;
    ASSERT_TRUE(PngReadRgba(golden.string(), &want, &ww, &wh));
    ASSERT_TRUE(PngReadRgba(dumped.string(), &got, &gw, &gh));
    ASSERT_EQ(gw, ww);
    ASSERT_EQ(gh, wh);
    size_t diff = 0;
    // Pixels are compared as whole RGBA quadruples; the equal sizes asserted above keep both
    // buffers the same length.
    for (size_t i = 0; i < want.size(); i += 4) diff += std::memcmp(&want[i], &got[i], 4) != 0;
    // Only a failing frame is copied to the build's test-logs folder.
    if (diff > allowed) {
      fs::path keep = fs::path(KV_BUILD_DIR) / "test-logs" / "intro";
      fs::create_directories(keep);
      fs::copy_file(dumped, keep / (name + ".actual.png"), fs::copy_options::overwrite_existing);
    }
    EXPECT_LE(diff, allowed) << name << ": " << diff
                             << " pixels differ; the frame is kept in test-logs/intro";
  }
  // Runs the client against a server that accepts and never answers, so that the
  // login screen stays; frames every 100 are written to DIR.
  void Run(const std::string& script, int frames, const fs::path& dir) {
    // The silent server keeps the client on the login screen, and --dump-every 100 writes the
    // frame_000100.png and frame_000300.png that the checks read.
    test::CScriptedServer silent;
    fs::create_directories(dir);
    SignUp(m_name, m_serial);
    std::vector<std::string> args =
        ClientArgs(HandOver(m_name, "1"), script, frames, silent.Address(), "golden");
    args.insert(args.end(), {"--dump", dir.string(), "--dump-every", "100"});
    int status = -1;
    std::string err = RunClient(args, "golden", &status);
    EXPECT_EQ(status, 0) << err;
  }
  std::string m_name;
  int m_serial = 0;
};

TEST_F(IntroGolden, MenuAndSelectionRing) {
  m_name = "Fenn";
  // Each golden test uses its own account name and serial, since all of them share the suite's
  // server.
  m_serial = 6;
  // The pointer rests left of the menu until the new game is chosen at frame 110.
  Run("1 mouse 20 580 move\n"
      "105 mouse 145 300 move\n"
      "110 answer 0\n"
      "110 mouse 145 300 ldown\n"
      "111 mouse 145 300 lup\n"
      "170 mouse 760 300 move\n",
      300, m_work / "frames");
  // The generated backdrop's noise rounds differently with another compiler, a few
  // hundred scattered pixels; a fault of the menu moves far more.
  Check(m_work / "frames" / "frame_000100.png", "menu");
  Check(m_work / "frames" / "frame_000300.png", "selection");
}

TEST_F(IntroGolden, LoginScreen) {
  m_name = "Gale";
  m_serial = 7;
  // Clicking continue at frame 110 opens the login screen, which stays up until frame 300 because
  // the server never answers.
  Run("1 mouse 20 580 move\n"
      "110 mouse 145 360 ldown\n"
      "111 mouse 145 360 lup\n",
      300, m_work / "frames");
  Check(m_work / "frames" / "frame_000300.png", "login");
}

}  // namespace
}  // namespace kv
