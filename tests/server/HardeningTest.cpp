// What one client, or one address, can do to the server and to everyone else: floods
// of logins, too many connections, slow senders; and what the database file keeps.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "ServerTestUtil.h"
#include "common/Log.h"
#include "server/Database.h"

namespace kv::server::test {
namespace {

using namespace proto;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// A non-blocking connection from FROM; -1 when the connect fails at once.
int ConnectFrom(int port, const char* from) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class HardeningTest : public ::testing::Test {
 protected:
  void SetUp() override { cfg = TestConfig(dir.File("kv.db")); }
  void Start() {
    srv = std::make_unique<CServerThread>(cfg);
    ASSERT_TRUE(srv->Ok());
  }
  CTempDir dir;
  SServerConfig cfg;
  std::unique_ptr<CServerThread> srv;
};

// 150 clients of one address guess one character's password as fast as they can for
// 10 s, half of them hanging up right after sending. Three real players of another
// address log in meanwhile and are answered within seconds; the guesses slow down.
TEST_F(HardeningTest, LoginFloodLeavesRealPlayersAnswered) {
  // Hashing as costly as a real server's, so that the queue is what decides.
  cfg.passwordOps = 2;
  cfg.passwordMemKiB = 32 * 1024;
  Start();
  SForm f;
  f.name = "victim";
  f.resident = ResidentNumber(1);
  ASSERT_EQ(SignUp(srv->SignUpPort(), f), 'P');
  for (int i = 0; i < 3; ++i) {
    f.name = "real" + std::to_string(i);
    f.resident = ResidentNumber(10 + i);
    ASSERT_EQ(SignUp(srv->SignUpPort(), f), 'P');
  }

  CLoginRequest guess{"victim", "wrong"};
  uint8_t guessBytes[kLoginRequestSize];
  LoginRequestEncode(guess, guessBytes);
  std::atomic<bool> stop{false};
  std::atomic<int> refusedPassword{0}, attempts{0};
  std::thread flood([&] {
    constexpr int kClients = 150;
    std::vector<int> fds(kClients, -1);
    std::vector<bool> sent(kClients, false);
    std::vector<std::vector<uint8_t>> got(kClients);
    while (!stop) {
      std::vector<pollfd> p;
      for (int i = 0; i < kClients; ++i) {
        if (fds[i] < 0) {
          fds[i] = ConnectFrom(srv->LoginPort(), "127.0.0.2");
          sent[i] = false;
          got[i].clear();
          if (fds[i] < 0) continue;
        }
        p.push_back({fds[i], static_cast<short>(sent[i] ? POLLIN : POLLOUT), 0});
      }
      if (::poll(p.data(), p.size(), 50) <= 0) continue;
      for (const auto& e : p) {
        if (!e.revents) continue;
        int i = 0;
        while (fds[i] != e.fd) ++i;
        if (!sent[i]) {
          ++attempts;
          bool ok = ::send(e.fd, guessBytes, sizeof guessBytes, MSG_NOSIGNAL) == sizeof guessBytes;
          sent[i] = true;
          if (!ok || i % 2) {  // the odd ones hang up at once
            ::close(e.fd);
            fds[i] = -1;
          }
          continue;
        }
        uint8_t buf[512];
        ssize_t n = ::recv(e.fd, buf, sizeof buf, 0);
        if (n > 0) {
          got[i].insert(got[i].end(), buf, buf + n);
          continue;
        }
        if (got[i].size() >= 4 && std::memcmp(got[i].data(), "PASS", 4) == 0) ++refusedPassword;
        ::close(e.fd);
        fds[i] = -1;
      }
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  });

  std::this_thread::sleep_for(std::chrono::seconds(2));
  double worst = 0;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> real;
    std::vector<double> took(3);
    std::vector<size_t> size(3);
    for (int i = 0; i < 3; ++i)
      real.emplace_back([&, i] {
        auto t0 = Clock::now();
        size[i] = LoginRaw(srv->LoginPort(), "real" + std::to_string(i), "secret", "127.0.0.1").size();
        took[i] = Seconds(Clock::now() - t0);
      });
    for (auto& t : real) t.join();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(size[i], kHandOverSize) << "real player " << i << " in round " << round;
      worst = std::max(worst, took[i]);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop = true;
  flood.join();
  std::printf("flood of 150 clients for 10 s: %d requests sent, %d answered PASS; slowest real login %.3f s\n",
              attempts.load(), refusedPassword.load(), worst);
  // On a machine that runs the flood beside the server: seconds, not the 10 s and
  // more of a queue that serves every guess first.
  EXPECT_LT(worst, 5.0);
  // Five free failures, then waits of 1, 2, 4 s ... in 10 s: a handful more.
  EXPECT_LE(refusedPassword.load(), 12);
  EXPECT_GT(attempts.load(), 300);

  // The character under attack can still log in once its wait is over.
  CLoginRequest right{"victim", "secret"};
  uint8_t rightBytes[kLoginRequestSize];
  LoginRequestEncode(right, rightBytes);
  CClient owner;
  ASSERT_TRUE(owner.Connect(srv->LoginPort()));
  ASSERT_TRUE(owner.SendRaw(rightBytes, sizeof rightBytes));
  auto t0 = Clock::now();
  EXPECT_EQ(owner.ReadBytes(kHandOverSize, (cfg.loginMaxDelaySec + 5) * 1000).size(), kHandOverSize);
  std::printf("the attacked character's own login waited %.1f s\n", Seconds(Clock::now() - t0));
  EXPECT_LT(Seconds(Clock::now() - t0), cfg.loginMaxDelaySec + 2.0);
}

// A full queue answers at once: a sign-up with the server-error letter, not after the
// work of everyone before it.
TEST_F(HardeningTest, AFullQueueRefusesAtOnce) {
  cfg.passwordOps = 3;
  cfg.passwordMemKiB = 64 * 1024;
  cfg.workers = 1;
  cfg.queueMax = 2;
  cfg.queuePerAddress = 100;
  Start();
  std::vector<CClient> waiting(6);
  for (size_t i = 0; i < waiting.size(); ++i) {
    SForm f;
    f.name = "many" + std::to_string(i);
    f.resident = ResidentNumber(static_cast<int>(20 + i));
    CSignUpRecord rec;
    rec.name = f.name;
    rec.personal = f.personal;
    rec.password = f.password;
    rec.resident = f.resident;
    rec.birth = f.birth;
    rec.address = f.address;
    rec.email = f.email;
    uint8_t bytes[kSignUpSize];
    SignUpEncode(rec, bytes);
    ASSERT_TRUE(waiting[i].Connect(srv->SignUpPort()));
    ASSERT_TRUE(waiting[i].SendRaw(bytes, sizeof bytes));
  }
  // One job runs, two wait, the others are refused without waiting for them.
  int refusedFast = 0, registered = 0;
  auto t0 = Clock::now();
  std::vector<bool> answered(waiting.size(), false);
  for (size_t left = waiting.size(); left > 0 && Seconds(Clock::now() - t0) < 30;) {
    std::vector<pollfd> p;
    for (size_t i = 0; i < waiting.size(); ++i)
      if (!answered[i]) p.push_back({waiting[i].Fd(), POLLIN, 0});
    if (::poll(p.data(), p.size(), 1000) <= 0) continue;
    double at = Seconds(Clock::now() - t0);
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (answered[i]) continue;
      pollfd one{waiting[i].Fd(), POLLIN, 0};
      if (::poll(&one, 1, 0) <= 0) continue;
      auto r = waiting[i].ReadBytes(1, 100);
      answered[i] = true;
      --left;
      ASSERT_EQ(r.size(), 1u);
      if (r[0] == kSignUpServerError && at < 0.5) ++refusedFast;
      if (r[0] == kSignUpDone) ++registered;
    }
  }
  // The first job may still wait for the worker when the others arrive, taking one of
  // the two places: then four are refused.
  EXPECT_GE(refusedFast, 3);
  EXPECT_GE(registered, 2);
  EXPECT_EQ(refusedFast + registered, 6);
}

// Connections over the limits are closed as soon as they are accepted; everyone else
// is served.
TEST_F(HardeningTest, ConnectionLimitsOverallAndPerAddress) {
  cfg.maxConnections = 12;
  cfg.maxPerAddress = 5;
  Start();
  std::vector<CClient> one(8);
  int open = 0, closed = 0;
  for (auto& c : one) ASSERT_TRUE(c.Connect(srv->GamePort(), "127.0.0.2"));
  for (auto& c : one) {
    c.Send(cs::AskVersion{});
    sc::Version v;
    if (c.WaitFor(&v, 2000))
      ++open;
    else if (c.WaitClosed(100))
      ++closed;
  }
  EXPECT_EQ(open, 5);
  EXPECT_EQ(closed, 3);
  // Seven more from other addresses reach the overall limit of 12.
  std::vector<CClient> others(8);
  open = closed = 0;
  for (size_t i = 0; i < others.size(); ++i) {
    std::string from = "127.0.1." + std::to_string(i + 1);
    ASSERT_TRUE(others[i].Connect(srv->GamePort(), from.c_str()));
    others[i].Send(cs::AskVersion{});
    sc::Version v;
    if (others[i].WaitFor(&v, 2000))
      ++open;
    else if (others[i].WaitClosed(100))
      ++closed;
  }
  EXPECT_EQ(open, 7);
  EXPECT_EQ(closed, 1);
  // A place that frees up is taken again.
  one[0].Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  CClient late;
  ASSERT_TRUE(late.Connect(srv->GamePort()));
  late.Send(cs::AskVersion{});
  sc::Version v;
  EXPECT_TRUE(late.WaitFor(&v, 2000));
}

// One byte every half second never completes a login request: the request has a
// deadline of its own that the bytes do not move.
TEST_F(HardeningTest, ASlowSenderMeetsTheRequestDeadline) {
  cfg.requestTimeoutSec = 2;
  Start();
  CLoginRequest req{"nobody", "secret"};
  uint8_t bytes[kLoginRequestSize];
  LoginRequestEncode(req, bytes);
  CClient c;
  ASSERT_TRUE(c.Connect(srv->LoginPort()));
  auto t0 = Clock::now();
  bool closed = false;
  for (size_t i = 0; i < sizeof bytes - 1 && !closed; ++i) {
    c.SendRaw(bytes + i, 1);
    closed = c.WaitClosed(500);
  }
  double after = Seconds(Clock::now() - t0);
  EXPECT_TRUE(closed);
  EXPECT_LT(after, 4.0);
  std::printf("slow sender closed after %.1f s\n", after);
}

int Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

// The file holds password hashes and players' addresses: the owner alone reads it, and
// its log and index, also when an older server made it readable by others.
TEST_F(HardeningTest, TheDatabaseFilesAreTheOwnersAlone) {
  ::umask(022);
  Start();
  SPlayer p;
  ASSERT_TRUE(JoinGame(*srv, "owner", 1, 175, 298, &p));
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_EQ(Mode(cfg.dbPath + suffix), 0600) << "kv.db" << suffix;
  srv.reset();

  std::string old = dir.File("old.db");
  {
    CDatabase db;
    std::string err;
    ASSERT_EQ(db.Open(old, false, &err), 0) << err;
  }
  ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
  CDatabase db;
  std::string err;
  ASSERT_EQ(db.Open(old, false, &err), 0) << err;
  EXPECT_EQ(Mode(old), 0600);
}

// Thousands of record saves of one logged-in player: the write-ahead log is folded
// back into the database as it goes and stays near its limit.
TEST_F(HardeningTest, TheWriteAheadLogStaysSmallUnderSteadySaves) {
  Start();
  SPlayer p;
  ASSERT_TRUE(JoinGame(*srv, "saver", 1, 175, 298, &p));
  // Log in again, so that the stored record is read as a returning player's is.
  p.c.Close();
  ASSERT_EQ(LoginRaw(srv->LoginPort(), "saver", "secret").size(), kHandOverSize);
  CClient c;
  ASSERT_TRUE(c.Connect(srv->GamePort()));
  cs::Login login;
  login.name.Set("saver");
  c.Send(login);
  sc::LoginAnswer ans;
  ASSERT_TRUE(c.WaitFor(&ans));
  c.Send(cs::AskStoredCharacter{});
  sc::StoredCharacter stored;
  ASSERT_TRUE(c.WaitFor(&stored));
  ASSERT_EQ(stored.answer, 1);
  cs::AskRecordField q;
  q.id = ans.id;
  q.code = 50;
  c.Send(q);
  sc::RecordField whole;
  ASSERT_TRUE(c.WaitFor(&whole));

  constexpr int kSaves = 4000;
  long largest = 0;
  for (int i = 1; i <= kSaves; ++i) {
    cs::StoreRecordField age;
    age.code = 7;
    age.number = static_cast<uint32_t>(i);
    ASSERT_TRUE(c.Send(age));
    if (i % 500 == 0) {
      q.code = 7;
      c.Send(q);
      sc::RecordField f;
      ASSERT_TRUE(c.WaitFor(&f, 20000));
      ASSERT_EQ(f.number, static_cast<uint32_t>(i));
      struct stat st {};
      ASSERT_EQ(::stat((cfg.dbPath + "-wal").c_str(), &st), 0);
      largest = std::max<long>(largest, st.st_size);
    }
  }
  std::printf("write-ahead log after %d saves: at most %.2f MB\n", kSaves, largest / 1048576.0);
  EXPECT_LT(largest, 6L << 20);
}


// Before its login a game connection may send only the login's own commands; anything
// else, complete or not, closes it at once instead of holding a buffer until the
// login deadline.
TEST_F(HardeningTest, AGameConnectionTakesOnlyLoginCommandsBeforeItsLogin) {
  Start();
  cs::Chat chat;
  chat.text.assign(400, 'a');
  chat.text.push_back(0);
  cs::ChatCommand command;
  command.kind = 2;
  command.data.assign(13 * 30, 'b');
  struct SCase {
    const char* what;
    std::vector<uint8_t> bytes;
    bool whole;
  } cases[] = {
      {"half a chat line", EncodeToBytes(chat), false},
      {"half a chat command", EncodeToBytes(command), false},
      {"a chat line", EncodeToBytes(chat), true},
      {"a step", EncodeToBytes(cs::Walk{176, 298}), true},
      {"a stored-character question", EncodeToBytes(cs::AskStoredCharacter{}), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.whole) c.bytes.resize(c.bytes.size() / 2);
    CClient client;
    ASSERT_TRUE(client.Connect(srv->GamePort()));
    client.SendRaw(c.bytes.data(), c.bytes.size());
    EXPECT_TRUE(client.WaitClosed(1000));
  }
  // The login's own commands are still answered.
  CClient client;
  ASSERT_TRUE(client.Connect(srv->GamePort()));
  client.Send(cs::AskVersion{});
  sc::Version v;
  ASSERT_TRUE(client.WaitFor(&v));
  EXPECT_EQ(v.version, 256);
}

// One player floods another with whispers and chat lines and floods a watcher with
// steps. The receivers, who read nothing meanwhile, stay connected; what reaches them
// is bounded by the sender's rates.
TEST_F(HardeningTest, FloodsCostTheSenderNotTheReceivers) {
  cfg.maxOutputBytes = 32 * 1024;
  Start();
  SPlayer victim, flooder;
  ASSERT_TRUE(JoinGame(*srv, "victim", 1, 175, 298, &victim));
  ASSERT_TRUE(JoinGame(*srv, "flooder", 2, 176, 298, &flooder));
  std::vector<uint8_t> cmd;
  while (victim.c.ReadCommand(&cmd, 200)) {
  }

  auto t0 = Clock::now();
  constexpr int kLines = 30000;  // 12 MB, more than the socket buffers on the way hold
  std::vector<uint8_t> burst;
  bool sent = true;
  for (int i = 0; i < kLines && sent; ++i) {
    cs::Chat m;
    m.myId = flooder.id;
    m.name.Set("flooder");
    m.mode = i % 2 ? 0 : 1;
    std::string text = (m.mode == 1 ? "victim " : "") + std::string(400, 'x');
    m.text.assign(text.begin(), text.end());
    m.text.push_back(0);
    auto bytes = EncodeToBytes(m);
    burst.insert(burst.end(), bytes.begin(), bytes.end());
    if (burst.size() > 64 * 1024 || i == kLines - 1) {
      sent = flooder.c.SendRaw(burst.data(), burst.size());
      burst.clear();
    }
  }
  for (int i = 0; i < 200 && sent; ++i) flooder.c.Send(cs::Walk{static_cast<uint16_t>(i % 2 ? 176 : 177), 298});
  sc::Version v;
  flooder.c.Send(cs::AskVersion{});
  bool senderServed = flooder.c.WaitFor(&v, 20000);
  double seconds = Seconds(Clock::now() - t0);

  int whispers = 0, lines = 0, steps = 0;
  while (victim.c.ReadCommand(&cmd, 300)) {
    if (cmd[0] == sc::Chat::kCmd) ++(cmd[15] == 1 ? whispers : lines);  // the mode after id and name
    if (cmd[0] == sc::ObjectMove::kCmd) ++steps;
  }
  victim.c.Send(cs::AskVersion{});
  ASSERT_TRUE(victim.c.WaitFor(&v)) << "the receiver was closed";
  EXPECT_TRUE(senderServed) << "the excess is dropped, the sender's own copies with it";
  std::printf("of %d whispers, %d chat lines and 200 steps in %.1f s the receiver got %d, %d and %d\n",
              kLines / 2, kLines / 2, seconds, whispers, lines, steps);
  double allowed = seconds + 1;
  EXPECT_GT(whispers, 0);
  EXPECT_LE(whispers, cfg.chatBurst + cfg.chatPerSecond * allowed);
  EXPECT_GT(lines, 0);
  EXPECT_LE(lines, cfg.chatBurst + cfg.chatPerSecond * allowed);
  EXPECT_GT(steps, 0);
  EXPECT_LE(steps, cfg.walkBurst + cfg.walksPerSecond * allowed);
}

// Steps go to a neighbouring cell no faster than the character walks; a refused one is
// not relayed and puts the player back. Stage entries are taken at the player's cell or
// a fixed place of the world only.
TEST_F(HardeningTest, StepsAndStageEntriesAreTheServersToCheck) {
  cfg.checkMoves = true;
  Start();
  SPlayer mover, watcher;
  ASSERT_TRUE(JoinGame(*srv, "mover", 1, 175, 298, &mover));
  ASSERT_TRUE(JoinGame(*srv, "watcher", 2, 175, 298, &watcher));
  std::vector<uint8_t> cmd;
  while (watcher.c.ReadCommand(&cmd, 200)) {
  }
  while (mover.c.ReadCommand(&cmd, 200)) {
  }
  auto movesOf = [&](CClient& c, uint16_t id, std::vector<CObjectEntry>* out) {
    out->clear();
    while (c.ReadCommand(&cmd, 300)) {
      CByteReader r(cmd.data() + 1, cmd.size() - 1);
      sc::ObjectMove m;
      if (cmd[0] == sc::ObjectMove::kCmd && Decode(r, m) && m.entry.id == id) out->push_back(m.entry);
    }
  };
  std::vector<CObjectEntry> seen, back;

  // A jump of 40 cells.
  mover.c.Send(cs::Walk{215, 298});
  movesOf(watcher.c, mover.id, &seen);
  EXPECT_TRUE(seen.empty());
  movesOf(mover.c, mover.id, &back);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].x, 175);
  EXPECT_EQ(back[0].y, 298);

  // One step, then thirty back and forth at once: about a second's worth gets through.
  mover.c.Send(cs::Walk{176, 299});
  movesOf(watcher.c, mover.id, &seen);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].x, 176);
  for (int i = 0; i < 30; ++i) mover.c.Send(cs::Walk{static_cast<uint16_t>(i % 2 ? 176 : 175), 299});
  movesOf(watcher.c, mover.id, &seen);
  movesOf(mover.c, mover.id, &back);
  std::printf("of 30 steps at once %zu were relayed\n", seen.size());
  EXPECT_GE(seen.size(), 2u);
  EXPECT_LE(seen.size(), 10u);  // a second at the fastest pace, 4 frames of 33 ms a step
  EXPECT_FALSE(back.empty());

  // Entries: far from the player's cell it is put back where the server has it; the
  // hospital is a fixed place.
  int x = seen.empty() ? 176 : seen.back().x;
  struct SEntry {
    uint16_t x, y;
    int expectX, expectY;
  } entries[] = {{300, 400, x, 299}, {184, 274, 184, 274}, {184, 274, 184, 274}};
  for (const auto& e : entries) {
    mover.c.Send(cs::LeaveStage{mover.id});
    cs::EnterStage enter;
    enter.stage = 1;
    enter.x = e.x;
    enter.y = e.y;
    mover.c.Send(enter);
    sc::StageEntered entered;
    ASSERT_TRUE(mover.c.WaitFor(&entered));
    EXPECT_EQ(entered.x, e.expectX) << e.x << "," << e.y;
    EXPECT_EQ(entered.y, e.expectY) << e.x << "," << e.y;
  }
}

// While a gift is on offer the giver can neither drop the item nor offer it again, and
// the receiver's acceptance finds it still there.
TEST_F(HardeningTest, AnOfferedItemStaysWithItsGiver) {
  Start();
  SPlayer giver, receiver;
  ASSERT_TRUE(JoinGame(*srv, "giver", 1, 175, 298, &giver));
  ASSERT_TRUE(JoinGame(*srv, "taker", 2, 176, 298, &receiver));
  cs::Give g;
  g.receiver = receiver.id;
  g.item = kSword;
  giver.c.Send(g);
  sc::GiftOffer offer;
  ASSERT_TRUE(receiver.c.WaitFor(&offer));

  cs::Drop d;
  d.myId = giver.id;
  d.item = kSword;
  d.x = 175;
  d.y = 299;
  giver.c.Send(d);
  sc::DropRefused dropNo;
  ASSERT_TRUE(giver.c.WaitFor(&dropNo));
  giver.c.Send(g);
  sc::GiftRefused again;
  ASSERT_TRUE(giver.c.WaitFor(&again));

  // The receiver's client takes the item into its first free slot, then accepts.
  cs::StoreRecordField take;
  take.code = 51;
  take.slot = 5;
  take.item = kSword;
  receiver.c.Send(take);
  receiver.c.Send(cs::AcceptGift{giver.id});
  std::vector<uint8_t> cmd;
  bool accepted = false, refused = false;
  while (!accepted && !refused && giver.c.ReadCommand(&cmd)) {
    accepted = cmd[0] == sc::GiftAccepted::kCmd;
    refused = cmd[0] == sc::GiftRefused::kCmd;
  }
  EXPECT_TRUE(accepted);
}

}  // namespace
}  // namespace kv::server::test
