// The launcher's requests against a scripted server on loopback: what goes on the
// wire, which message the player sees, and what is left on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "FakeServer.h"
#include "common/EventLoop.h"
#include "launcher/ClientStart.h"
#include "launcher/Launcher.h"
#include "launcher/LauncherTexts.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::CFakeServer;

// The bytes of a string view, with no terminator: V("PASS") gives four bytes.
std::vector<uint8_t> V(std::string_view s) {
  return {s.begin(), s.end()};
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Stands in for the user interface. It keeps every message text in order and the last login and
// sign-up results; each optional stays empty until its callback is made.
class CRecordingView : public ILauncherView {
 public:
  void ShowMessage(const SMessage& msg) override { messages.push_back(msg.text); }
  void LoginFinished(ELoginResult r) override { login = r; }
  void SignUpFinished(ESignUpResult r) override { signUp = r; }
  std::vector<std::string> messages;
  std::optional<ELoginResult> login;
  std::optional<ESignUpResult> signUp;
};

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds both the process id and the test name, so tests never share files. It
    // is removed first to clear any earlier run.
    m_dir =
        fs::path(::testing::TempDir()) / ("korvan-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    m_settings.host = "127.0.0.1";
    // The hand-over file sits under a run folder that does not exist yet, so the launcher has to
    // create that folder.
    m_settings.handOverPath = (m_dir / "run" / "logdata.dat").string();
    m_settings.replyTimeout = 5;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Runs the loop until the launcher has nothing outstanding.
  void RunUntilIdle(CLauncher& l) {
    // Polls the main poller in 20 ms slices and calls Tick after each one, for at most 10 seconds.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (l.Busy() && std::chrono::steady_clock::now() < end) {
      CPoller::Main().Poll(20);
      l.Tick();
    }
    // One last Tick runs after the loop; the test then fails if the launcher is still busy.
    l.Tick();
    ASSERT_FALSE(l.Busy());
  }

  fs::path m_dir;
  SLauncherSettings m_settings;
  CRecordingView m_view;
};

TEST_F(LauncherTest, RefusalTagsShowTheirMessageAndWriteNothing) {
  struct {
    const char* tag;
    const char* text;
  } cases[] = {{"PASS", texts::kWrongPassword},
               {"LEVE", texts::kNoRight},
               {"STOP", texts::kStopped},
               {"IDCK", texts::kUnknownId}};
  // Each tag gets a fresh server, view and launcher, so no state carries over between cases.
  for (const auto& c : cases) {
    CFakeServer server({kLoginRequestSize, {V(c.tag)}, 0, /*closeAfter=*/false});
    m_settings.loginPort = server.Port();
    CRecordingView view;
    CLauncher launcher(m_settings, view);
    launcher.SetStartClient(false);
    ASSERT_EQ(launcher.Login({"abcdefghijklmnopq", "pw"}), ESendResult::Sent);
    RunUntilIdle(launcher);

    uint8_t expect[kLoginRequestSize];
    BuildLoginRequest({"abcdefghijklmnopq", "pw"}, expect);
    ASSERT_EQ(server.Received().size(), 1u);
    EXPECT_EQ(server.Received()[0], std::vector<uint8_t>(expect, expect + sizeof expect));
    EXPECT_EQ(view.messages, std::vector<std::string>{c.text}) << c.tag;
    EXPECT_EQ(view.login, ELoginResult::Refused);
    EXPECT_FALSE(fs::exists(m_settings.handOverPath));
  }
}

TEST_F(LauncherTest, PositiveReplyInTwoBlocksWritesItsFirst296BytesPrivately) {
  // 400 bytes valued i+3, wrapping at 256. The name is copied with its terminator, which is 6
  // bytes.
  std::vector<uint8_t> record(400);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i + 3);
  std::memcpy(record.data() + 4, "Arden", 6);
  // The record arrives in two blocks; the first is not the whole reply.
  CFakeServer server({kLoginRequestSize,
                      {std::vector<uint8_t>(record.begin(), record.begin() + 100),
                       std::vector<uint8_t>(record.begin() + 100, record.end())},
                      150,
                      false});
  // The server sends the record as a first block of 100 bytes and then the remaining 300.
  m_settings.loginPort = server.Port();
  CLauncher launcher(m_settings, m_view);
  launcher.SetStartClient(false);
  ASSERT_EQ(launcher.Login({"Arden", "pw"}), ESendResult::Sent);
  RunUntilIdle(launcher);

  EXPECT_EQ(m_view.messages, std::vector<std::string>{texts::kWelcome});
  EXPECT_EQ(m_view.login, ELoginResult::HandedOver);
  // Only the first 296 of the 400 bytes sent reach the file.
  EXPECT_EQ(ReadFile(m_settings.handOverPath), std::string(record.begin(), record.begin() + 296));
  struct stat st {};
  ASSERT_EQ(::stat(m_settings.handOverPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((m_dir / "run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LauncherTest, ShortRecordFollowedByCloseCountsMissingBytesAsZero) {
  // The server sends 7 bytes and then closes; the rest of the 296-byte file must be zero.
  CFakeServer server({kLoginRequestSize, {V(std::string_view("\1\2\3\4Kim", 7))}, 0, true});
  m_settings.loginPort = server.Port();
  CLauncher launcher(m_settings, m_view);
  launcher.SetStartClient(false);
  launcher.Login({"Kim", "pw"});
  RunUntilIdle(launcher);
  std::string expect(296, '\0');
  expect.replace(0, 7, "\1\2\3\4Kim");
  EXPECT_EQ(ReadFile(m_settings.handOverPath), expect);
}

TEST_F(LauncherTest, RecordWithoutNameIsNoCharacterAndWritesNothing) {
  // An all-zero record has an empty name; the launcher reports no character and keeps nothing.
  CFakeServer server({kLoginRequestSize, {std::vector<uint8_t>(296, 0)}, 0, false});
  m_settings.loginPort = server.Port();
  CLauncher launcher(m_settings, m_view);
  launcher.SetStartClient(false);
  launcher.Login({"Ghost", "pw"});
  RunUntilIdle(launcher);
  EXPECT_EQ(m_view.messages, std::vector<std::string>{texts::kNoCharacter});
  EXPECT_EQ(m_view.login, ELoginResult::Refused);
  EXPECT_FALSE(fs::exists(m_settings.handOverPath));
}

TEST_F(LauncherTest, EmptyFieldIsReportedAndNothingIsSent) {
  CFakeServer server({kLoginRequestSize, {V("PASS")}, 0, true});
  m_settings.loginPort = server.Port();
  CLauncher launcher(m_settings, m_view);
  // An empty password is an input error. A character with no code page 949 form is refused as bad
  // text. Neither case opens a connection.
  EXPECT_EQ(launcher.Login({"Arden", ""}), ESendResult::InputError);
  EXPECT_EQ(launcher.Login({"😀", "pw"}), ESendResult::BadText);
  EXPECT_FALSE(launcher.Busy());
  // The pause gives any stray connection time to arrive before the count is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.Connections(), 0);
  ASSERT_EQ(m_view.messages.size(), 2u);
  EXPECT_EQ(m_view.messages[0], texts::kInputIncomplete);
}

TEST_F(LauncherTest, UnreachableServerShowsBothConnectionMessages) {
  // Two failures: a loopback port with nothing listening, and a name under .invalid, which never
  // resolves.
  for (const char* host : {"127.0.0.1", "no-such-host.invalid"}) {
    m_settings.host = host;
    m_settings.loginPort = CFakeServer::UnusedPort();
    CRecordingView view;
    CLauncher launcher(m_settings, view);
    ESendResult r = launcher.Login({"Arden", "pw"});
    RunUntilIdle(launcher);
    // A failed lookup may be reported before anything is sent, so the login result is checked only
    // when the request went out. The two messages are expected either way.
    if (r == ESendResult::Sent) {
      EXPECT_EQ(view.login, ELoginResult::ConnectFailed) << host;
    }
    EXPECT_EQ(view.messages, (std::vector<std::string>{texts::kConnectImpossible, texts::kSystemError}))
        << host;
  }
}

TEST_F(LauncherTest, HostNameIsLookedUpBeforeConnecting) {
  CFakeServer server({kLoginRequestSize, {V("STOP")}, 0, false});
  // The name localhost must be resolved to reach the loopback server.
  m_settings.host = "localhost";
  m_settings.loginPort = server.Port();
  CLauncher launcher(m_settings, m_view);
  ASSERT_EQ(launcher.Login({"Arden", "pw"}), ESendResult::Sent);
  RunUntilIdle(launcher);
  EXPECT_EQ(m_view.messages, std::vector<std::string>{texts::kStopped});
}

TEST_F(LauncherTest, ConnectionClosedOrSilentWithoutReplyEndsQuietly) {
  // Once the server closes without replying, and once it stays silent until the reply timeout of 1
  // runs out. Both must end as NoReply with no message shown.
  for (bool closeAfter : {true, false}) {
    CFakeServer server({kLoginRequestSize, {}, 0, closeAfter});
    m_settings.loginPort = server.Port();
    m_settings.replyTimeout = 1;
    CRecordingView view;
    CLauncher launcher(m_settings, view);
    ASSERT_EQ(launcher.Login({"Arden", "pw"}), ESendResult::Sent);
    RunUntilIdle(launcher);
    EXPECT_EQ(view.login, ELoginResult::NoReply) << closeAfter;
    EXPECT_TRUE(view.messages.empty()) << closeAfter;
  }
}

TEST_F(LauncherTest, SignUpSendsTheRecordAndShowsTheLetterMessage) {
  struct {
    char letter;
    const char* text;
    ESignUpResult result;
  } cases[] = {{'P', texts::kSignUpDone, ESignUpResult::Registered},
               {'O', texts::kSignUpNameTaken, ESignUpResult::Refused},
               {'X', texts::kSignUpResidentInvalid, ESignUpResult::Refused},
               {'Z', texts::kSignUpServerError, ESignUpResult::Refused}};
  // The form is built once, so every case must send the same bytes whatever the reply letter.
  SSignUpForm form{"Arden", "pw", "pw", "홍길동", "72/03/31", "720331-1234567", "", "서울", "a@b.c"};
  uint8_t expect[kSignUpSize];
  ASSERT_TRUE(BuildSignUpRecord(form, expect));
  for (const auto& c : cases) {
    CFakeServer server({kSignUpSize, {{static_cast<uint8_t>(c.letter)}}, 0, false});
    m_settings.signUpPort = server.Port();
    CRecordingView view;
    CLauncher launcher(m_settings, view);
    ASSERT_EQ(launcher.SignUp(form), ESendResult::Sent);
    RunUntilIdle(launcher);
    ASSERT_EQ(server.Received().size(), 1u);
    EXPECT_EQ(server.Received()[0], std::vector<uint8_t>(expect, expect + sizeof expect));
    EXPECT_EQ(view.signUp, c.result) << c.letter;
    EXPECT_EQ(view.messages, c.text ? std::vector<std::string>{c.text} : std::vector<std::string>{})
        << c.letter;
  }
}

TEST_F(LauncherTest, SignUpWithAnEmptyRequiredFieldIsNotSent) {
  // The resident field is empty while the optional phone is filled, which is still incomplete.
  CFakeServer server({kSignUpSize, {{'P'}}, 0, true});
  m_settings.signUpPort = server.Port();
  CLauncher launcher(m_settings, m_view);
  SSignUpForm form{"Arden", "pw", "pw", "홍길동", "72/03/31", "", "02-1", "서울", "a@b.c"};
  EXPECT_EQ(launcher.SignUp(form), ESendResult::InputError);
  EXPECT_EQ(m_view.messages, std::vector<std::string>{texts::kSignUpIncomplete});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(LauncherTest, AcceptedLoginStartsTheClientInItsFolderWithThePassedArguments) {
  // A stand-in client that reports where it runs, what it got and what it can read.
  fs::path install = m_dir / "install";
  fs::create_directories(install);
  fs::path out = m_dir / "client.out";
  {
    // The script writes its working folder, its argument count and first two arguments, and the
    // hand-over path from the environment. It also writes bytes 4 to 8 of the record: head -c 9
    // keeps bytes 0 to 8, and tail -c 5 keeps the last five of those, which is where the name
    // sits.
    std::ofstream s(install / "tessarine");
    s << "#!/bin/sh\n{ pwd; echo \"$#:$1:$2\"; echo \"$KORVAN_HANDOVER\"; head -c 9 \"$KORVAN_HANDOVER\" | "
         "tail -c 5; "
         "echo; } > '"
      << out.string() << "'\n";
  }
  // owner_all includes the execute bit, so the script can run.
  fs::permissions(install / "tessarine", fs::perms::owner_all);

  std::vector<uint8_t> record(296, 0);
  std::memcpy(record.data() + 4, "Arden", 5);
  CFakeServer server({kLoginRequestSize, {record}, 0, true});
  m_settings.loginPort = server.Port();
  m_settings.installDir = install.string();
  CLauncher launcher(m_settings, m_view);
  launcher.SetClientArgs({"--server", "10.0.0.9"});
  launcher.Login({"Arden", "pw"});
  RunUntilIdle(launcher);
  ASSERT_EQ(m_view.login, ELoginResult::HandedOver);
  // Waiting on the pid reaps the client and makes sure its output file is complete before it is
  // read.
  ASSERT_GT(launcher.ClientPid(), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(launcher.ClientPid(), &status, 0), launcher.ClientPid());
  // The working folder is the canonical install folder. Both extra arguments arrive unchanged, and
  // the environment variable carries the hand-over path.
  EXPECT_EQ(ReadFile(out), fs::canonical(install).string() + "\n2:--server:10.0.0.9\n" +
                               m_settings.handOverPath + "\nArden\n");
}

// The client runs in its own folder: paths typed for it are taken from where they
// were typed.
TEST(ClientArgs, PathValuesAreMadeAbsoluteAgainstTheCallersFolder) {
  struct {
    std::vector<std::string> in, out;
  } cases[] = {
      {{"--dump", "frames", "--frames", "90"}, {"--dump", "/home/p/frames", "--frames", "90"}},
      {{"--handover", "rec.dat", "--input", "../in.txt", "--audio-log", "a.log", "--data", "d"},
       {"--handover", "/home/p/rec.dat", "--input", "/home/p/../in.txt", "--audio-log", "/home/p/a.log", "--data",
        "/home/p/d"}},
      {{"--dump", "/abs/frames", "--server", "h:1"}, {"--dump", "/abs/frames", "--server", "h:1"}},
      {{"frames", "--dump"}, {"frames", "--dump"}},  // an option without its value stays as it is
      {{"--headless"}, {"--headless"}},
  };
  // Relative values after --dump, --handover, --input, --audio-log and --data are joined to the
  // base folder without normalising, so ../in.txt keeps its dots. Absolute values and the other
  // options stay as they are.
  for (const auto& c : cases) EXPECT_EQ(ResolveClientArgs(c.in, "/home/p"), c.out) << c.in[0];
  // With the base "/", the result is "/f", not "//f".
  EXPECT_EQ(ResolveClientArgs({"--dump", "f"}, "/"), (std::vector<std::string>{"--dump", "/f"}));
}

TEST_F(LauncherTest, MissingClientOrUnwritableHandOverIsReported) {
  std::vector<uint8_t> record(296, 0);
  std::memcpy(record.data() + 4, "Arden", 5);
  {
    // The install folder does not exist, so starting the client fails after the record has been
    // written. The second message must start with kClientStartFailed; rfind at position 0 tests
    // for that prefix.
    CFakeServer server({kLoginRequestSize, {record}, 0, true});
    m_settings.loginPort = server.Port();
    m_settings.installDir = (m_dir / "nowhere").string();
    CRecordingView view;
    CLauncher launcher(m_settings, view);
    launcher.Login({"Arden", "pw"});
    RunUntilIdle(launcher);
    EXPECT_EQ(view.login, ELoginResult::ClientFailed);
    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_EQ(view.messages[1].rfind(texts::kClientStartFailed, 0), 0u);
    // The record stays for a client started by hand.
    EXPECT_TRUE(fs::exists(m_settings.handOverPath));
  }
  {
    // A regular file stands where the hand-over folder should be, so the record cannot be written.
    fs::path blocker = m_dir / "file";
    std::ofstream(blocker) << "x";
    CFakeServer server({kLoginRequestSize, {record}, 0, true});
    m_settings.loginPort = server.Port();
    m_settings.handOverPath = (blocker / "logdata.dat").string();
    CRecordingView view;
    CLauncher launcher(m_settings, view);
    launcher.Login({"Arden", "pw"});
    RunUntilIdle(launcher);
    EXPECT_EQ(view.login, ELoginResult::HandOverFailed);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].rfind(texts::kHandOverFailed, 0), 0u);
  }
}

}  // namespace
}  // namespace kv
