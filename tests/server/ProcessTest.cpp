// The kvserver program itself: its command line, its readiness lines, and what
// survives being stopped or killed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "ServerTestUtil.h"

namespace kv::server::test {
namespace {

using namespace proto;

// kvserver as a child process with its standard output and error captured.
class CProcess {
 public:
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
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Errors() {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = read(m_err, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    return all;
  }
  void Signal(int sig) { kill(m_pid, sig); }

 private:
  pid_t m_pid = -1;
  int m_out = -1, m_err = -1;
  std::string m_outBuf;
};

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteTestPack(dir.File("Resource.dat")));
    std::ofstream cfg(dir.File("kvserver.cfg"));
    cfg << "# test settings; spaces around = are allowed\npassword.ops = "
           "1\npassword.mem_kib=8\nmonsters.per_stage=0\nitems.per_stage=0\n"
        << "resident_key=" << std::string(64, 'b') << "\n";
  }
  std::vector<std::string> Args() {
    return {"--config",      dir.File("kvserver.cfg"),
            "--port-signup", "0",
            "--port-login",  "0",
            "--port-game",   "0",
            "--db",          dir.File("kv.db"),
            "--pack",        dir.File("Resource.dat")};
  }
  // Starts the server and reads its three readiness lines.
  bool Launch(CProcess& p, int ports[3]) {
    if (!p.Start(Args())) return false;
    const char* names[3] = {"signup", "login", "game"};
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
  ASSERT_TRUE(bad.Start({"--port-game", "http"}));
  EXPECT_EQ(bad.Wait(), 2);
  EXPECT_NE(bad.Errors().find("port.game"), std::string::npos);

  CProcess nopack;
  ASSERT_TRUE(nopack.Start({"--db", dir.File("x.db"), "--pack", dir.File("none.dat")}));
  EXPECT_EQ(nopack.Wait(), 1);
  EXPECT_NE(nopack.Errors().find("none.dat"), std::string::npos);

  std::ofstream typo(dir.File("typo.cfg"));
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
  ASSERT_EQ(placed.items.size(), 1u);
  EXPECT_EQ(placed.items[0].item, kSword);
  EXPECT_EQ(placed.items[0].x, 176);
  EXPECT_EQ(placed.items[0].y, 299);

  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(), 0);
}

}  // namespace
}  // namespace kv::server::test
