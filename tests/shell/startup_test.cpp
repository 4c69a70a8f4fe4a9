/*
 * Drives the client's start-up and shutdown: the trailer check of the resource pack, the hand-over
 * record a start needs, the operator threshold, message boxes for a damaged pack or an unreachable
 * server, frame pacing on a fake clock, quitting on focus loss and on a key chord, the
 * input-script parser, and the built program run as a child process with good and bad arguments.
 * Before each test, StartupTest points the pack reader at the generated pack and sets a temporary
 * hand-over path, and afterwards it restores the default pack path. SilentServer gives Opts a
 * loopback address that accepts a connection but never answers.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/shell/App.h"
#include "client/shell/Game.h"
#include "client/shell/View.h"
#include "common/HandOver.h"
#include "common/PackWriter.h"
#include "common/ResFile.h"
#include "platform/headless/HeadlessPlatform.h"
#include "tests/support/Loopback.h"

namespace kv {
namespace {

// mkdtemp rewrites the local template in place, and the name is copied into the returned string
// before the array goes out of scope.
std::string TempDir() {
  char tmpl[] = "/tmp/kvstartXXXXXX";
  return mkdtemp(tmpl);
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // trunc is needed because each case rewrites the same path, and a shorter file must not keep the
  // tail of a longer one.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Appends the xor and sum of the little-endian words of the data as the trailer.
std::vector<uint8_t> WithTrailer(std::vector<uint8_t> data) {
  // The data is read as little-endian 32-bit words, and a last partial word is padded with zero
  // high bytes: 1..7 gives 0x04030201 and 0x00070605. The xor and the sum are then appended as 4
  // little-endian bytes each.
  uint32_t x = 0, s = 0;
  for (size_t i = 0; i < data.size(); i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4 && i + k < data.size(); ++k) w |= static_cast<uint32_t>(data[i + k]) << (8 * k);
    x ^= w;
    s += w;
  }
  for (uint32_t v : {x, s})
    for (int k = 0; k < 4; ++k) data.push_back(static_cast<uint8_t>(v >> (8 * k)));
  return data;
}

TEST(VerifyResourcePack, CraftedFiles) {
  std::string dir = TempDir();
  std::string path = dir + "/Resource.dat";
  // Just over 2 MiB, so the data crosses the 1 MiB mark and ends in a partial word. The bit
  // flipped at 1 MiB + 5 lies past the first megabyte.
  std::vector<uint8_t> big(1048576 * 2 + 13);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  std::vector<uint8_t> changed = WithTrailer(big);
  changed[1048576 + 5] ^= 0x10;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
  } cases[] = {
      {"8 zero bytes", std::vector<uint8_t>(8, 0), true},
      {"8 bytes, non-zero trailer", {0, 0, 0, 0, 1, 0, 0, 0}, false},
      {"7 bytes", std::vector<uint8_t>(7, 0), false},
      {"length not a multiple of 4", WithTrailer({1, 2, 3, 4, 5, 6, 7}), true},
      {"partial word completed with zeros", {}, false},
      {"over 1 MiB", WithTrailer(big), true},
      {"one byte changed", changed, false},
  };
  // The partial word 05 06 07 reads as 0x00070605.
  std::vector<uint8_t> partial = {1, 2, 3, 4, 5, 6, 7};
  // The trailer for the partial-word case is worked out by hand here rather than with WithTrailer,
  // so the zero-padding rule is checked without relying on the helper.
  uint32_t w0 = 0x04030201, w1 = 0x00070605;
  uint32_t x = w0 ^ w1, s = w0 + w1;
  for (uint32_t v : {x, s})
    for (int k = 0; k < 4; ++k) partial.push_back(static_cast<uint8_t>(v >> (8 * k)));
  cases[4].bytes = partial;
  cases[4].ok = true;
  for (const auto& c : cases) {
    WriteBytes(path, c.bytes);
    EXPECT_EQ(VerifyResourcePack(path.c_str()), c.ok) << c.what;
  }
  std::remove(path.c_str());
  // Once the file has been removed, the same path must give false.
  EXPECT_FALSE(VerifyResourcePack(path.c_str())) << "missing file";
  rmdir(dir.c_str());
}

// A game server that accepts connections and stays silent.
class SilentServer {
 public:
  SilentServer() {
    // ListenLoopback opens the socket and reports the port it chose into m_port.
    m_fd = test::ListenLoopback(&m_port);
  }
  ~SilentServer() { close(m_fd); }
  // Gives the HOST:PORT form that Opts passes as the server, which the --server argument also
  // expects.
  std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

 private:
  int m_fd = -1;
  int m_port = 0;
};

class StartupTest : public ::testing::Test {
 protected:
  ClientOptions Opts(uint32_t frames) const {
    ClientOptions o;
    o.handOverPath = m_handOver;
    // Tests that call only InitInstance, or that expect an early end, pass 0.
    o.maxFrames = frames;
    o.server = m_server.Address();
    return o;
  }
  // The client loads the whole generated pack at start-up.
  void SetUp() override {
    m_dir = TempDir();
    m_pack = KV_PACK_PATH;
    PackSetPath(m_pack.c_str());
    m_handOver = m_dir + "/logdata.dat";
  }
  void TearDown() override {
    // The pack is closed before the path is reset, so the next test opens its own pack again.
    PackClose();
    PackSetPath(kPackDefaultPath);
    std::remove(m_handOver.c_str());
    // The whole temporary folder is removed, including any files the program runs left there.
    std::system(("rm -rf " + m_dir).c_str());
  }
  void WriteHandOver(int16_t access) {
    uint8_t rec[kHandOverSize] = {};
    std::strcpy(reinterpret_cast<char*>(rec + kHandOverNameOffset), "Ariel");
    // The access level is stored as a little-endian 16-bit value: -5 is 0xFFFB, written as 0xFB
    // then 0xFF.
    rec[kHandOverAccessOffset] = static_cast<uint8_t>(access);
    rec[kHandOverAccessOffset + 1] = static_cast<uint8_t>(static_cast<uint16_t>(access) >> 8);
    ASSERT_TRUE(HandOverWrite(m_handOver, rec));
  }
  std::string m_dir, m_pack, m_handOver;
  SilentServer m_server;
};

TEST_F(StartupTest, WithoutHandOverTheStartIsRefusedSilently) {
  HeadlessOptions o;
  o.fakeClock = true;
  CHeadlessPlatform p(o);
  CBrennicApp app(&p, nullptr, Opts(0));
  // With no record present, start-up fails without showing any message box.
  EXPECT_FALSE(app.InitInstance());
  EXPECT_TRUE(p.MessageBoxes().empty());
}

TEST_F(StartupTest, HandOverIsConsumedAndSetsOperatorModeFrom70) {
  // Operator mode starts at 70; 69, 0 and negative levels stay in player mode.
  const std::pair<int16_t, bool> levels[] = {{69, false}, {70, true}, {300, true}, {-5, false}, {0, false}};
  for (auto [level, op] : levels) {
    WriteHandOver(level);
    HeadlessOptions o;
    o.fakeClock = true;
    CHeadlessPlatform p(o);
    CBrennicApp app(&p, nullptr, Opts(0));
    ASSERT_TRUE(app.InitInstance()) << level;
    EXPECT_EQ(Game().operatorMode, op) << level;
    EXPECT_STREQ(PlayerName(), "Ariel");
    struct stat st {};
    // Reading the record deletes it, so each pass has to write it again.
    EXPECT_NE(stat(m_handOver.c_str(), &st), 0) << "the record is deleted after reading";
  }
  // A second start after one launcher run finds nothing.
  HeadlessOptions o;
  CHeadlessPlatform p(o);
  CBrennicApp app(&p, nullptr, Opts(0));
  // The loop's last start has used up the record, so this start fails.
  EXPECT_FALSE(app.InitInstance());
}

TEST_F(StartupTest, DamagedPackShowsMessage41) {
  WriteHandOver(1);
  std::string damaged = m_dir + "/Resource.dat";
  {
    std::ifstream in(m_pack, std::ios::binary);
    std::vector<char> head(4096);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Flips one byte and keeps only the first 4096 bytes of the pack, so the copy fails the check.
    // The expected outcome is exactly one message box with the damaged-pack text.
    head[100] ^= 0x5A;
    std::ofstream out(damaged, std::ios::binary);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
  }
  PackSetPath(damaged.c_str());
  CHeadlessPlatform p(HeadlessOptions{});
  CBrennicApp app(&p, nullptr, Opts(0));
  EXPECT_FALSE(app.InitInstance());
  ASSERT_EQ(p.MessageBoxes().size(), 1u);
  EXPECT_EQ(p.MessageBoxes()[0], "리소스 파일이 손상되었습니다. 코르반 홈페이지에 가셔서 다시 받으십시오.");
}

TEST_F(StartupTest, RunsFramesOnAFakeClockAndQuitsInOrder) {
  WriteHandOver(1);
  HeadlessOptions o;
  o.fakeClock = true;
  CHeadlessPlatform p(o);
  CBrennicApp app(&p, nullptr, Opts(20));
  // The platform counts frames from Game().frameCounter, and the fake clock moves 33 ms a frame.
  p.SetFrameSource([] { return Game().frameCounter; });
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(p.FakeTime(), 19u * 33u + 1000u) << "twenty frames from time 0, then QuitGame's one-second wait";
  EXPECT_GE(p.Presents(), 20);
}

TEST_F(StartupTest, NoServerShowsMessage43AndCloses) {
  HeadlessOptions o;
  o.fakeClock = true;
  ClientOptions opts = Opts(0);
  // A name that does not resolve, and a port where nobody listens.
  int closedPort;
  {
    SilentServer gone;
    closedPort = std::stoi(gone.Address().substr(10));
  }
  for (std::string server : {std::string("no-such-host.invalid:8020"), "127.0.0.1:" + std::to_string(closedPort)}) {
    CHeadlessPlatform p(o);
    WriteHandOver(1);
    opts.server = server;
    CBrennicApp app(&p, nullptr, opts);
    EXPECT_EQ(app.Run(), 0);
    ASSERT_EQ(p.MessageBoxes().size(), 1u) << server;
    // rfind with position 0 returns 0 only when the message begins with the given text.
    EXPECT_EQ(p.MessageBoxes()[0].rfind("서버가 다운되었거나", 0), 0u) << p.MessageBoxes()[0];
  }
}

TEST_F(StartupTest, FocusLossQuitsAPlayerButNotAnOperator) {
  for (int16_t level : {1, 70}) {
    WriteHandOver(level);
    HeadlessOptions o;
    o.fakeClock = true;
    CHeadlessPlatform p(o);
    std::vector<ScriptedEvent> script(1);
    // A single FocusLost event, delivered at frame 5.
    script[0].frame = 5;
    script[0].event.type = EventType::FocusLost;
    p.SetScript(script);
    p.SetFrameSource([] { return Game().frameCounter; });
    CBrennicApp app(&p, nullptr, Opts(0));
    ASSERT_TRUE(app.InitInstance());
    int passes = 0;
    while (app.RunOnce() && passes < 2000) ++passes;
    if (level == 70)
      EXPECT_EQ(passes, 2000) << "an operator keeps playing";
    else
      EXPECT_LT(passes, 2000) << "a player leaves the game";
  }
}

TEST_F(StartupTest, CtrlAltQuitsBeforeAnyFrameLogic) {
  WriteHandOver(1);
  HeadlessOptions o;
  o.fakeClock = true;
  CHeadlessPlatform p(o);
  std::string error;
  std::vector<ScriptedEvent> script;
  // Both keys go down in frame 3. The time bound shows the program quit there, with its one-second
  // wait, rather than after 500 frames.
  ASSERT_TRUE(ParseInputScript("3 key 29 down\n3 key 56 down\n", &script, &error)) << error;
  p.SetScript(script);
  p.SetFrameSource([] { return Game().frameCounter; });
  CBrennicApp app(&p, nullptr, Opts(500));
  EXPECT_EQ(app.Run(), 0);
  EXPECT_LT(p.FakeTime(), 4u * 33u + 1000u) << "quit at frame 3, not after 500 frames";
}

TEST(InputScript, ParsesEveryKindAndNamesTheBadLine) {
  std::vector<ScriptedEvent> ev;
  std::string error;
  // Each line holds a frame number, an event kind and its arguments. '#' starts a comment, and
  // blank or comment-only lines add no event, so these seven lines give six events.
  ASSERT_TRUE(ParseInputScript("# comment\n1 key 28 down\n2 char 65 # A\n3 mouse 10 20 ldbl\n4 answer 1\n"
                               "5 focus lost\n6 hangul\n",
                               &ev, &error));
  ASSERT_EQ(ev.size(), 6u);
  EXPECT_EQ(ev[0].event.type, EventType::KeyDown);
  EXPECT_EQ(ev[0].event.scan, 28);
  EXPECT_EQ(ev[1].event.ch, 65u);
  EXPECT_EQ(ev[2].event.type, EventType::LButtonDbl);
  EXPECT_EQ(ev[2].event.y, 20);
  EXPECT_EQ(ev[3].kind, ScriptedEvent::Kind::Answer);
  EXPECT_EQ(ev[3].answer, 1);
  EXPECT_EQ(ev[4].event.type, EventType::FocusLost);
  EXPECT_EQ(ev[5].event.type, EventType::ModeToggle);
  for (const char* bad : {"1 key 300 down\n", "x key 1 down\n", "1 mouse 1 2 wiggle\n", "1 key 1 down extra\n"}) {
    ev.clear();
    EXPECT_FALSE(ParseInputScript(std::string("\n") + bad, &ev, &error)) << bad;
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  }
}

// The real program, headless, from a hand-over file and a valid pack.
TEST_F(StartupTest, HeadlessProgramRunsFramesAndQuitsCleanly) {
  WriteHandOver(1);
  std::string dump = m_dir + "/frames";
  mkdir(dump.c_str(), 0700);
  // The player's settings stay as they were: a headless run writes no window placement.
  std::string cmd = "XDG_CONFIG_HOME=" + m_dir + "/config " + std::string(KV_BIN_DIR) + "/tessarine --headless --data " KV_DIST_DIR " --handover " +
                    m_handOver + " --server " + m_server.Address() + " --frames 30 --clock fake --dump " + dump + " --dump-every 10 2>" + m_dir +
                    "/err.txt";
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 0);
  struct stat st {};
  // The child consumed the hand-over record, so the rerun below starts without it.
  EXPECT_NE(stat(m_handOver.c_str(), &st), 0);
  EXPECT_EQ(stat((dump + "/frame_000030.png").c_str(), &st), 0);
  EXPECT_NE(stat((m_dir + "/config/tessarine/settings.ini").c_str(), &st), 0);
  std::system(("rm -rf " + dump + " " + m_dir + "/err.txt").c_str());
  // Without the record the program ends at once with a failure status.
  rc = std::system(cmd.c_str());
  EXPECT_NE(WEXITSTATUS(rc), 0);
  std::system(("rm -rf " + dump + " " + m_dir + "/err.txt").c_str());
}

// Mistakes on the command line and unusable hand-overs end the program at once, with
// the reason on stderr, never a hang or an invisible game.
TEST_F(StartupTest, ProgramRefusesBadStartsWithAReason) {
  const std::string fifo = m_dir + "/fifo.dat", empty = m_dir + "/empty.dat";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    uint8_t rec[kHandOverSize] = {};
    ASSERT_TRUE(HandOverWrite(empty, rec));
  }
  // Every case shares this base command and adds its own arguments.
  const std::string base = std::string(KV_BIN_DIR) + "/tessarine --data " KV_DIST_DIR " --server " + m_server.Address();
  struct Case {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"--headless --frames abc", 2, "--frames"},
      {"--headless --frames -5", 2, "--frames"},
      {"--headless --frames 7x", 2, "--frames"},
      {"--headless --dump-every 0", 2, "--dump-every"},
      {"--headless --server localhost", 2, "HOST:PORT"},
      {"--headless --server localhost:0", 2, "HOST:PORT"},
      {"--headless --handover " + m_dir + "/missing.dat", 1, "no hand-over record"},
      {"--headless --handover " + fifo, 1, "refused the hand-over record"},
      {"--headless --handover " + empty, 1, "names no character"},
      {"--headless --frames 5 --dump " + m_dir + "/nowhere", 1, "is not a folder"},
      // No display and no driver asked for: the window would be invisible.
      {"--frames 5 --handover " + m_dir + "/missing.dat", 1, "try --headless"},
  };
  for (const Case& c : cases) {
    std::string err = m_dir + "/err.txt";
    // The display variables are removed so that no window can appear, and timeout turns a hang
    // into status 124, which fails the status check. Argument mistakes are expected to exit with 2
    // and refused starts with 1.
    std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER timeout 60 " + base + " " + c.args +
                      " >/dev/null 2>" + err;
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc)) << c.args;
    EXPECT_EQ(WEXITSTATUS(rc), c.status) << c.args;
    std::ifstream in(err);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.says), std::string::npos) << c.args << ": " << text;
  }
  struct stat st {};
  // The folder given to --dump is checked and never created.
  EXPECT_NE(stat((m_dir + "/nowhere").c_str(), &st), 0);
}

}  // namespace
}  // namespace kv
