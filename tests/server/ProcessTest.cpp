// The kvserver program itself: its command line, its readiness lines, and what
// survives being stopped or killed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "ServerTestUtil.h"

namespace kv::server::test {
namespace {

using namespace proto;

// kvserver as a child process with its standard output and error captured.
class CProcess {
 public:
  // Makes two pipes and forks; the child points its descriptors 1 and 2 at the write ends and
  // execs kvserver from KV_BIN_DIR with args after the program name, exiting with 127 if the exec
  // fails. The parent keeps only the read ends, so a read sees end of file once the child and
  // everything it started have exited. Returns false if a pipe fails or fork returns a negative
  // pid.
  bool Start(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return false;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      std::vector<char*> argv;
      std::string prog = std::string(KV_BIN_DIR) + "/kvserver";
      argv.push_back(prog.data());
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(prog.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    m_out = out[0];
    m_err = err[0];
    return m_pid > 0;
  }
  // A child still running is killed and reaped here, so a failed assertion inside a test never
  // leaves a server holding its ports or database.
  ~CProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
    if (m_err >= 0) close(m_err);
  }
  // A line of standard output, without its newline; empty on time-out or end.
  std::string Line(int timeoutMs = 10000) {
    // Whole lines are served from m_outBuf first; only when no newline is buffered does it poll
    // and read up to 512 more bytes, so one read can hold several lines for later calls.
    for (;;) {
      size_t nl = m_outBuf.find('\n');
      if (nl != std::string::npos) {
        std::string line = m_outBuf.substr(0, nl);
        m_outBuf.erase(0, nl + 1);
        return line;
      }
      pollfd p{m_out, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return {};
      char buf[512];
      ssize_t n = read(m_out, buf, sizeof buf);
      if (n <= 0) return {};
      m_outBuf.append(buf, static_cast<size_t>(n));
    }
  }
  // Waits for the exit; the exit status, or -1 when it was killed by a signal.
  int Wait() {
    int status = 0;
    // Clearing m_pid keeps the destructor from signalling a process that was already reaped.
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Reads until end of file, so it blocks while the child can still write; the tests call it only
  // after Wait or after a failed start.
  std::string Errors() {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = read(m_err, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    return all;
  }
  void Signal(int sig) { kill(m_pid, sig); }
  pid_t Pid() const { return m_pid; }
  // Standard error read so far, without waiting for the end.
  std::string ErrorsNow() {
    // A zero poll time-out makes this return at once with whatever has arrived, so a running
    // server can be inspected; each call adds to m_errBuf and returns all of it.
    char buf[65536];
    for (;;) {
      pollfd p{m_err, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      ssize_t n = read(m_err, buf, sizeof buf);
      if (n <= 0) break;
      m_errBuf.append(buf, static_cast<size_t>(n));
    }
    return m_errBuf;
  }
  // Processor time used so far, in seconds.
  double CpuSeconds() const {
    // The process name in the stat line is wrapped in parentheses and may contain spaces, so
    // parsing starts after the last ')'. The text two characters on begins at field 3, and fields
    // 14 and 15 are user and system time in clock ticks: 150 plus 50 ticks at 100 per second gives
    // 2.0.
    std::ifstream f("/proc/" + std::to_string(m_pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1, m_err = -1;
  std::string m_outBuf, m_errBuf;
};

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteTestPack(dir.File("Resource.dat")));
    std::ofstream cfg(dir.File("kvserver.cfg"));
    // Spaces around '=' are mixed in on purpose, to check the parser accepts both forms. With zero
    // monsters and items per stage, a stage holds only what a test drops, which the kill test
    // depends on when it expects exactly one placed item.
    cfg << "# test settings; spaces around = are allowed\npassword.ops = "
           "1\npassword.mem_kib=8\nmonsters.per_stage=0\nitems.per_stage=0\nrequest_timeout=2\n"
        << "resident_key=" << std::string(64, 'b') << "\n";
  }
  std::vector<std::string> Args() {
    // Port 0 lets the system choose every listening port; the real numbers come back on the
    // readiness lines.
    return {"--config",      dir.File("kvserver.cfg"),
            "--port-signup", "0",
            "--port-login",  "0",
            "--port-game",   "0",
            "--db",          dir.File("kv.db"),
            "--pack",        dir.File("Resource.dat")};
  }
  // Starts the server and reads its three readiness lines.
  bool Launch(CProcess& p, int ports[3], std::vector<std::string> more = {}) {
    std::vector<std::string> args = Args();
    args.insert(args.end(), more.begin(), more.end());
    if (!p.Start(args)) return false;
    const char* names[3] = {"signup", "login", "game"};
    // The server must announce signup, login and game in that order, each as "listening <name>
    // <port>"; rfind at position 0 is a prefix test. The ports array is overwritten on every
    // launch, so a restarted server may use new numbers.
    for (int i = 0; i < 3; ++i) {
      std::string line = p.Line();
      std::string prefix = std::string("listening ") + names[i] + " ";
      if (line.rfind(prefix, 0) != 0) {
        ADD_FAILURE() << "unexpected line '" << line << "'; errors: " << p.Errors();
        return false;
      }
      ports[i] = std::stoi(line.substr(prefix.size()));
      if (ports[i] <= 0) return false;
    }
    return true;
  }
  CTempDir dir;
};

TEST_F(ProcessTest, CommandLine) {
  CProcess help;
  ASSERT_TRUE(help.Start({"--help"}));
  EXPECT_EQ(help.Line(), "usage: kvserver [OPTIONS]");
  EXPECT_EQ(help.Wait(), 0);

  CProcess bad;
  // A value that is not a port number is a usage error with status 2, and the message names the
  // setting as port.game.
  ASSERT_TRUE(bad.Start({"--port-game", "http"}));
  EXPECT_EQ(bad.Wait(), 2);
  EXPECT_NE(bad.Errors().find("port.game"), std::string::npos);

  CProcess nopack;
  // A missing pack file is a start-up failure with status 1, unlike the usage errors, and the
  // message names the file.
  ASSERT_TRUE(nopack.Start({"--db", dir.File("x.db"), "--pack", dir.File("none.dat")}));
  EXPECT_EQ(nopack.Wait(), 1);
  EXPECT_NE(nopack.Errors().find("none.dat"), std::string::npos);

  std::ofstream typo(dir.File("typo.cfg"));
  // An unknown key in the configuration is rejected with status 2, and the message points at file
  // and line.
  typo << "monster.per_stage=3\n";
  typo.close();
  CProcess misspelt;
  ASSERT_TRUE(misspelt.Start({"--config", dir.File("typo.cfg")}));
  EXPECT_EQ(misspelt.Wait(), 2);
  EXPECT_NE(misspelt.Errors().find("typo.cfg:1"), std::string::npos);
}

TEST_F(ProcessTest, NothingCommittedIsLostWhenKilled) {
  int ports[3];
  {
    CProcess server;
    ASSERT_TRUE(Launch(server, ports));
    SPlayer a;
    ASSERT_TRUE(JoinGame(ports[0], ports[1], ports[2], "alpha", 1, 175, 298, &a));
    cs::StoreRecordField age;
    age.code = 7;
    age.number = 7;
    a.c.Send(age);
    cs::Drop drop;
    drop.myId = a.id;
    drop.item = kSword;
    drop.x = 176;
    drop.y = 299;
    a.c.Send(drop);
    sc::DropAccepted ok;
    // Waiting for DropAccepted means the drop was acknowledged before the kill; SIGKILL gives the
    // server no chance to flush, so whatever survives must have been written when it was accepted.
    ASSERT_TRUE(a.c.WaitFor(&ok));
    server.Signal(SIGKILL);
    EXPECT_EQ(server.Wait(), -1);
  }
  CProcess again;
  ASSERT_TRUE(Launch(again, ports));
  ASSERT_EQ(LoginRaw(ports[1], "alpha", "secret").size(), kHandOverSize);
  CClient c;
  ASSERT_TRUE(c.Connect(ports[2]));
  cs::Login login;
  login.name.Set("alpha");
  c.Send(login);
  sc::LoginAnswer ans;
  ASSERT_TRUE(c.WaitFor(&ans));
  cs::AskRecordField q;
  q.id = ans.id;
  q.code = 7;
  c.Send(q);
  sc::RecordField f;
  ASSERT_TRUE(c.WaitFor(&f));
  // The value stored just before the kill must come back after the restart.
  EXPECT_EQ(f.number, 7u);
  q.code = 31;
  c.Send(q);
  ASSERT_TRUE(c.WaitFor(&f));
  EXPECT_EQ(f.items[1], kQuestItem) << "the sword left the inventory with the drop";
  cs::EnterStage enter;
  enter.stage = 1;
  enter.x = 175;
  enter.y = 298;
  c.Send(enter);
  sc::ItemsPlaced placed;
  ASSERT_TRUE(c.WaitFor(&placed));
  // The stage was set to hold no generated items, so the only placed item must be the dropped
  // sword at the tile it was dropped on.
  ASSERT_EQ(placed.items.size(), 1u);
  EXPECT_EQ(placed.items[0].item, kSword);
  EXPECT_EQ(placed.items[0].x, 176);
  EXPECT_EQ(placed.items[0].y, 299);

  again.Signal(SIGTERM);
  // A clean stop on SIGTERM is reported as status 0, unlike the -1 of a kill.
  EXPECT_EQ(again.Wait(), 0);
}

// The operator's actions on the live server's database, from a second process: the
// server sees them at once and goes on writing.
TEST_F(ProcessTest, AnOperatorActionBesideTheLiveServer) {
  int ports[3];
  CProcess server;
  ASSERT_TRUE(Launch(server, ports));
  SPlayer a;
  ASSERT_TRUE(JoinGame(ports[0], ports[1], ports[2], "alpha", 1, 175, 298, &a));
  a.c.Close();
  SForm f;
  f.name = "beta";
  f.resident = ResidentNumber(2);
  ASSERT_EQ(SignUp(ports[0], f), 'P');
  // Alpha comes back: the server reads the stored record of a returning player.
  ASSERT_EQ(LoginRaw(ports[1], "alpha", "secret").size(), kHandOverSize);
  CClient c;
  ASSERT_TRUE(c.Connect(ports[2]));
  cs::Login login;
  login.name.Set("alpha");
  c.Send(login);
  sc::LoginAnswer ans;
  ASSERT_TRUE(c.WaitFor(&ans));
  c.Send(cs::AskStoredCharacter{});
  sc::StoredCharacter stored;
  ASSERT_TRUE(c.WaitFor(&stored));
  // A returning player has a stored character, so answer 1 confirms the server has read this
  // record before the operator process runs.
  ASSERT_EQ(stored.answer, 1);

  CProcess op;
  // A second kvserver opens the same database file while the first is live and exits 0 after
  // suspending the account.
  ASSERT_TRUE(op.Start({"--db", dir.File("kv.db"), "--suspend", "beta"}));
  EXPECT_EQ(op.Wait(), 0) << op.Errors();

  f.name = "gamma";
  f.resident = ResidentNumber(3);
  // A new signup after the operator action shows the live server can still write, and beta's login
  // being answered with STOP shows it sees the suspension without a restart.
  EXPECT_EQ(SignUp(ports[0], f), 'P');
  auto refused = LoginRaw(ports[1], "beta", "secret");
  EXPECT_EQ(std::string(refused.begin(), refused.end()), "STOP");
  cs::StoreRecordField age;
  age.code = 7;
  age.number = 77;
  c.Send(age);
  cs::AskRecordField q;
  q.id = ans.id;
  q.code = 7;
  c.Send(q);
  sc::RecordField field;
  // Waiting for the answer to the query sent after the store makes sure the store was handled
  // before the connection closes and the server stops.
  ASSERT_TRUE(c.WaitFor(&field));
  c.Close();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  std::string log = server.Errors();
  // Neither a lock conflict with the operator process nor a failed store may appear in the log.
  EXPECT_EQ(log.find("database is locked"), std::string::npos) << log;
  EXPECT_EQ(log.find("cannot store"), std::string::npos) << log;

  // The save reached the file.
  CProcess again;
  ASSERT_TRUE(Launch(again, ports));
  ASSERT_EQ(LoginRaw(ports[1], "alpha", "secret").size(), kHandOverSize);
  CClient d;
  ASSERT_TRUE(d.Connect(ports[2]));
  d.Send(login);
  ASSERT_TRUE(d.WaitFor(&ans));
  q.id = ans.id;
  d.Send(q);
  ASSERT_TRUE(d.WaitFor(&field));
  EXPECT_EQ(field.number, 77u);
}

// Out of descriptors: one log line, an idle loop, and service again when some are free.
TEST_F(ProcessTest, RunningOutOfDescriptorsPausesAccepting) {
  int ports[3];
  CProcess server;
  ASSERT_TRUE(Launch(server, ports, {"--log", "warn"}));
  rlimit old{};
  ASSERT_EQ(prlimit(server.Pid(), RLIMIT_NOFILE, nullptr, &old), 0);
  // Only the soft limit drops, to 64, and the hard limit stays as it was, so the old limit can be
  // restored on the live process later.
  rlimit low{64, old.rlim_max};
  ASSERT_EQ(prlimit(server.Pid(), RLIMIT_NOFILE, &low, nullptr), 0);
  std::vector<CClient> flood(300);
  int connected = 0;
  for (size_t i = 0; i < flood.size(); ++i) {
    std::string from = "127.0.2." + std::to_string(1 + i % 200);
    if (flood[i].Connect(ports[2], from.c_str())) ++connected;
  }
  double cpu0 = server.CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Processor time over three idle seconds tells a server waiting quietly apart from one spinning
  // on failing accepts; the bound is half a second.
  double cpu = server.CpuSeconds() - cpu0;
  // The server's own lines (a sanitizer's report would be another matter).
  std::string log;
  {
    std::istringstream all(server.ErrorsNow());
    std::string line;
    while (std::getline(all, line))
      if (line.find("Z [") != std::string::npos) log += line + "\n";
  }
  size_t lines = 0;
  // Starting the next search one past each hit counts every occurrence of "accept:", here expected
  // to be one or two lines rather than one per failure.
  for (size_t at = 0; (at = log.find("accept:", at)) != std::string::npos; ++at) ++lines;
  std::printf("%d connections under a limit of 64 descriptors: %.2f s of processor in 3 s, %zu log lines "
              "about accepting, %zu bytes of log\n",
              connected, cpu, lines, log.size());
  EXPECT_LT(cpu, 0.5);
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 2u);
  EXPECT_LT(log.size(), 4096u) << log;

  // Destroying the flood frees their descriptors on the server, and with the old limit back a new
  // client must be served within five seconds.
  flood.clear();
  ASSERT_EQ(prlimit(server.Pid(), RLIMIT_NOFILE, &old, nullptr), 0);
  CClient c;
  ASSERT_TRUE(c.Connect(ports[2])) << server.ErrorsNow();
  c.Send(cs::AskVersion{});
  sc::Version v;
  EXPECT_TRUE(c.WaitFor(&v, 5000));
}

// What the operator reads: time stamps, refusals by their meaning, no line for an idle
// close; a database folder that does not exist, and the addresses --bind takes.
TEST_F(ProcessTest, OperatorsLogAndBindAddresses) {
  int ports[3];
  {
    CProcess server;
    ASSERT_TRUE(Launch(server, ports, {"--log", "info"}));
    SForm f;
    f.name = "alpha";
    f.resident = ResidentNumber(1);
    ASSERT_EQ(SignUp(ports[0], f), 'P');
    f.resident = ResidentNumber(2);
    // The same name with another resident number is answered 'O', and the log states the reason as
    // "name taken".
    ASSERT_EQ(SignUp(ports[0], f), 'O');
    CClient idle;
    ASSERT_TRUE(idle.Connect(ports[1]));
    // A login connection that sends nothing is closed by the server, with request_timeout of 2 in
    // the configuration, and that close must leave no "closed:" line.
    EXPECT_TRUE(idle.WaitClosed(15000));
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
    std::string log = server.Errors();
    EXPECT_NE(log.find("refused: name taken"), std::string::npos) << log;
    EXPECT_EQ(log.find("closed:"), std::string::npos) << log;
    std::istringstream lines(log);
    std::string line;
    // Every line must begin with a UTC time stamp to the millisecond, then the level in brackets
    // and some text.
    std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[(debug|info|warn|error)\] .+)");
    int n = 0;
    while (std::getline(lines, line)) {
      EXPECT_TRUE(std::regex_match(line, stamped)) << line;
      ++n;
    }
    EXPECT_GT(n, 2);
  }

  CProcess nofolder;
  ASSERT_TRUE(nofolder.Start({"--db", dir.File("missing/kv.db"), "--pack", dir.File("Resource.dat")}));
  EXPECT_EQ(nofolder.Wait(), 1);
  EXPECT_NE(nofolder.Errors().find("does not exist"), std::string::npos);
  struct stat st {};
  // The server reports the missing folder and exits 1 without creating it.
  EXPECT_NE(::stat(dir.File("missing").c_str(), &st), 0) << "the folder was made";

  for (const char* bind : {"localhost", "::1", "[::1]"}) {
    CProcess server;
    if (!Launch(server, ports, {"--bind", bind})) {
      ADD_FAILURE() << "--bind " << bind << ": " << server.Errors();
      continue;
    }
    // Only "localhost" starts with 'l', so it is reached over IPv4 while "::1" and its bracketed
    // form are reached over IPv6.
    bool v6 = bind[0] != 'l';
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int rc;
    if (v6) {
      sockaddr_in6 sa{};
      sa.sin6_family = AF_INET6;
      sa.sin6_port = htons(static_cast<uint16_t>(ports[2]));
      sa.sin6_addr = in6addr_loopback;
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } else {
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(ports[2]));
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    EXPECT_EQ(rc, 0) << bind;
    // The version question is a single command byte, and the answer is read as exactly three bytes
    // whose first is the version command.
    uint8_t ask = cs::AskVersion::kCmd;
    EXPECT_EQ(::send(fd, &ask, 1, 0), 1);
    uint8_t answer[3] = {};
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 5000), 1) << bind;
    EXPECT_EQ(::recv(fd, answer, sizeof answer, MSG_WAITALL), 3) << bind;
    EXPECT_EQ(answer[0], sc::Version::kCmd);
    ::close(fd);
  }
}

}  // namespace
}  // namespace kv::server::test
