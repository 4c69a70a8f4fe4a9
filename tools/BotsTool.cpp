// kvtool bots: bot players that sign up, log in, enter the first stage, walk, chat
// and pick up items, for load tests of kvserver and as an operator's smoke test. With
// --battle they fight the monsters the server places instead, one battle after another.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/LoginRecords.h"
#include "common/ProtocolCodec.h"
#include "server/Reactor.h"
#include "tools/Tool.h"

namespace kv::tool {
namespace {

using namespace proto;
using server::CConnection;
using server::CReactor;
using server::MonotonicMs;

// Reads the monotonic clock in microseconds; senders and receivers are bots in this one process,
// so a timestamp written into a chat line can be subtracted from this clock's reading on delivery.
uint64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// A monster the server places (its monsters.place setting), where the bots find it.
struct SPlace {
  int stage = 0, x = 0, y = 0, kind = 0;
};

// Filled by ParseArgs over these defaults; countGiven and secondsGiven record whether --count or
// --seconds were given, so that battle mode can substitute its own defaults only when they were
// not.
struct SOptions {
  std::string host = "127.0.0.1";
  int portSignUp = kSignUpPort, portLogin = kLoginPort, portGame = 8020;
  int count = 10;
  double seconds = 30;
  double ramp = -1;  // seconds over which the bots start; -1: a quarter of the run, at most 5 s
  std::string prefix = "bot";
  std::string password;  // from --password-file, else made for this run
  int walkMs = 400;
  int chatMs = 5000;
  int wander = 40;
  bool countGiven = false, secondsGiven = false;
  // Battles.
  bool battle = false;
  int battles = 100;
  double battleSeconds = 8;  // a battle whose monsters still live is left after this
  int relayMs = 250;         // time between each bot's value relays (the ones timed)
  std::vector<SPlace> places;
};

// Printed in full for --help or -h, and after the message of any argument error.
const char* kUsage =
    "usage: kvtool bots [--server HOST] [--count N] [--seconds S] [options]\n"
    "\n"
    "Bot players sign up (or reuse their accounts), log in, enter the first stage, walk,\n"
    "chat and pick up items; at the end the commands sent and received, the errors and\n"
    "the chat latency are reported. Exit status 0 when there was no error.\n"
    "\n"
    "  --server HOST       server address (default 127.0.0.1)\n"
    "  --count N           number of bots (default 10)\n"
    "  --seconds S         length of the run (default 30)\n"
    "  --ramp S            the bots start spread over S seconds\n"
    "  --port-signup P     sign-up port (default 8000)\n"
    "  --port-login P      login port (default 8010)\n"
    "  --port-game P       game port (default 8020)\n"
    "  --prefix NAME       bot names are NAME0, NAME1, ... (default bot; 12 bytes at most)\n"
    "  --walk-ms MS        time between steps (default 400)\n"
    "  --chat-ms MS        average time between chat lines (default 5000)\n"
    "  --password-file F   the bots' password: the first line of F (at most 9 bytes); without\n"
    "                      it every run makes a new one and prints it once, so accounts of an\n"
    "                      earlier run are reused only with the password it printed\n"
    "\n"
    "Battles: the bots (default 4) stand by the monsters the server places; the first\n"
    "challenges one, the others join its battle; all walk to the monsters and attack them,\n"
    "report their rewards and relay their values, and leave when the monsters are dead.\n"
    "Chat lines are whispered to the next bot. The report adds the relay latency beside\n"
    "the chat latency, and the reward reports the server refused.\n"
    "  --battle            fight instead of walking\n"
    "  --place LIST        STAGE:X:Y:TEMPLATE[,...], as the server's monsters.place\n"
    "  --battles N         battles to fight (default 100); the run ends after them\n"
    "  --battle-seconds S  leave a battle after S seconds (default 8)\n"
    "  --relay-ms MS       time between a bot's value relays (default 250)\n";

// "STAGE:X:Y:TEMPLATE[, ...]"; false on anything else.
bool ParsePlaces(const std::string& text, std::vector<SPlace>* out) {
  // Cleared first, so a repeated --place replaces the earlier list instead of adding to it.
  out->clear();
  size_t i = 0;
  // Each entry is four decimal numbers joined by ':', and entries are separated by ','; for
  // example "1:200:300:7, 2:10:10:3" yields two places, and a trailing comma is accepted.
  while (i < text.size()) {
    long v[4];
    for (int k = 0; k < 4; ++k) {
      while (i < text.size() && text[i] == ' ') ++i;
      char* end = nullptr;
      // strtol itself skips leading whitespace and takes a sign; used is zero when no digits
      // followed, and a parsed "-1" is then rejected by the range check below.
      v[k] = std::strtol(text.c_str() + i, &end, 10);
      size_t used = static_cast<size_t>(end - (text.c_str() + i));
      if (!used || v[k] < 0 || v[k] > 65535) return false;
      i += used;
      if (k < 3) {
        if (i >= text.size() || text[i] != ':') return false;
        ++i;
      }
    }
    // Stage must be 0..4 and x and y below 512, while the template only needs to be in 0..65535;
    // EnterStage later sends stage + 1.
    if (v[0] > 4 || v[1] >= 512 || v[2] >= 512) return false;
    out->push_back(
        {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])});
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && text[i] != ',') return false;
    if (i < text.size()) ++i;
  }
  // An empty or all-space list parses to nothing and is refused.
  return !out->empty();
}

// A valid resident number per bot: the date part from the name prefix, the serial
// from the bot's number, so that the bots of one prefix never share a number.
std::string BotResident(const std::string& prefix, int index) {
  // Hashes the prefix bytes with a 32-bit multiply-and-xor hash, so every bot of one prefix gets
  // the same date digits.
  uint32_t h = 2166136261u;
  for (char c : prefix) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  char d[16];
  // Twelve digits: a two-digit value from h % 100, a month 1..12, a day 1..28, a fixed '1', then
  // the five-digit serial index % 100000 (count is at most 999, so serials never repeat within a
  // run).
  std::snprintf(d, sizeof d, "%02u%02u%02u1%05d", h % 100u, (h / 100u) % 12u + 1u, (h / 1200u) % 28u + 1u,
                index % 100000);
  static const int kW[12] = {2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5};
  int sum = 0;
  // Weighted digit sum for the check digit: the weights 2..9 then 2..5 multiply the twelve digits,
  // and the last digit is (11 - sum % 11) % 10; the result reads DDDDDD-DDDDDDC.
  for (int i = 0; i < 12; ++i) sum += (d[i] - '0') * kW[i];
  return std::string(d, 6) + "-" + std::string(d + 6, 6) + static_cast<char>('0' + (11 - sum % 11) % 10);
}

std::vector<uint8_t> NewRecord(const std::string& name, int look) {
  // Starts from an all-zero record of kRecordSize bytes; put writes a 32-bit value little-endian
  // at a byte offset, so 208 at offset 132 stores D0 00 00 00.
  std::vector<uint8_t> r(kRecordSize, 0);
  auto put = [&](int off, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[static_cast<size_t>(off + i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  // At most 12 name bytes are copied; the zero fill ends any shorter name.
  std::memcpy(r.data(), name.data(), std::min<size_t>(name.size(), 12));
  r[17] = '0';
  put(128, 1);    // level
  put(132, 208);  // HP
  put(136, 57);   // MP
  // The five values at offsets 144..160 are the ones ReadOwn sums into SOwn::attributes; here they
  // total 45.
  put(144, 5);    // Wisdom
  put(148, 17);   // Strength
  put(152, 5);    // Sinew
  put(156, 13);   // Dexterity
  put(160, 5);    // Brave
  put(184, static_cast<uint32_t>(look));
  put(188, 7);  // speed
  put(200, 100);
  // 1000 is 0x03E8, stored low byte first.
  r[212] = 0xE8;  // rating 1000
  r[213] = 0x03;
  return r;
}

// A bot starts Waiting until its start time, then moves SignUp, Login, Game, each on a fresh
// connection; Done and Failed are final and are skipped by Tick and AllOnStage.
enum class EPhase { Waiting, SignUp, Login, Game, Done, Failed };

// What a bot knows of the record fields the server owns, to report rewards as the
// client does.
struct SOwn {
  // Filled from a record by ReadOwn, advanced locally when the bot counts its rewards in OnRelay,
  // and overwritten when the server sends back field 11, 19 or 28.
  int64_t experience = 0, remain = 0, money = 0, attributes = 0, cls = 0;
};

struct SFoe {
  int x = 0, y = 0;
  bool alive = true;
};

// One per bot, held in CBots::m_bots, whose addresses are stored in each connection's user
// pointer; conn is non-null only while one of the bot's connections is open.
struct SBot {
  int index = 0;
  std::string name;
  EPhase phase = EPhase::Waiting;
  CConnection* conn = nullptr;
  // Bytes of the login reply collected across reads until kHandOverSize have arrived.
  std::vector<uint8_t> reply;
  uint64_t startMs = 0, nextStepMs = 0, nextChatMs = 0;
  bool inGame = false, waitingPick = false, sentSecondLogin = false;
  // Object id the server gives in LoginAnswer; also the key in m_byId.
  uint16_t id = 0;
  // The default start cell, which is also the centre of the wander square in Step.
  int x = 175, y = 298;
  // Items the bot has seen lying on the stage, one per cell; the key is built by Key and decoded
  // back in Step.
  std::map<uint32_t, uint16_t> items;  // cell (y << 16 | x) -> item
  // Item per inventory slot, 0 for an empty slot; loaded from record bytes 220..419 before the bot
  // enters the stage.
  std::array<uint16_t, 100> inventory{};
  // Count of non-zero slots; Step stops looking for items at 80.
  int held = 0;
  int dx = 1, dy = 0;  // heading while wandering
  // A pending pick-up: when it was sent, the item and the cell, used by Step's 2 s wait and by the
  // ItemPicked handler.
  uint64_t pickSinceMs = 0;
  uint16_t pickItem = 0;
  uint32_t pickCell = 0;
  // Battles.
  SOwn own;
  // Objects whose kind matches a placed template; the stage field stays 0 here.
  std::map<uint16_t, SPlace> monsters;  // on the stage, by id: cell and template
  // joining is set from a Confront or JoinBattle until BattleEntry or a 5 s timeout; leaving is
  // set by LeaveBattle until StageEntered clears it.
  bool joining = false, inBattle = false, leaving = false;
  uint64_t joinSinceMs = 0, nextAttackMs = 0, nextValuesMs = 0;
  uint16_t battle = 0;
  // The bot's own cell inside the battle, apart from its stage cell x and y.
  int bx = 0, by = 0;
  std::map<uint16_t, SFoe> foes;
  // Running count of values relays; its remainder by kValueTags is the tag of the next one.
  uint32_t valuesSent = 0;
  int monsterRun = 0;  // attacks on monsters in a row: the curse comes with the 100th
};

// Drives every bot from one reactor: the reactor delivers input and close events through OnInput
// and OnClosed, and Tick starts bots and paces their walking, chatting and fighting.
class CBots : public server::IService {
 public:
  // The fixed seed makes the sequence of random numbers the same on every run.
  CBots(const SOptions& o, uint32_t address) : m_o(o), m_address(address), m_rng(12345) {}

  int Run() {
    // Sized once before any connection exists; SBot addresses go into connection user pointers, so
    // the vector must not grow afterwards.
    m_bots.resize(static_cast<size_t>(m_o.count));
    // Without --ramp the spread is a quarter of the run but at most 5 s; the default 30 s run
    // gives min(5, 7.5) = 5 s.
    double ramp = m_o.ramp >= 0 ? m_o.ramp : std::min(5.0, m_o.seconds / 4);
    uint64_t start = MonotonicMs();
    for (int i = 0; i < m_o.count; ++i) {
      SBot& b = m_bots[static_cast<size_t>(i)];
      b.index = i;
      b.name = m_o.prefix + std::to_string(i);
      // Start times are spread evenly over the ramp: 10 bots over 5 s start 500 ms apart, bot 0 at
      // once.
      b.startMs = start + static_cast<uint64_t>(ramp * 1000 * i / std::max(1, m_o.count));
    }
    double seconds = m_o.seconds;
    // Battles end the run; the time limit only stops one that hangs (respawns included).
    if (m_o.battle && !m_o.secondsGiven) seconds = 120 + m_o.battles * (m_o.battleSeconds + 10);
    m_endMs = start + static_cast<uint64_t>(seconds * 1000);
    // One row per bot, one send time per values tag, all zero until that tag is sent.
    if (m_o.battle) m_sentAt.assign(m_bots.size(), std::vector<uint64_t>(kValueTags, 0));
    m_reactor.AddTimer(10, [this] { Tick(); });
    while (!m_finished) m_reactor.RunOnce(10);
    Report(static_cast<double>(MonotonicMs() - start) / 1000.0);
    // The exit status is 1 when any error reason was counted, including ones from Finish.
    return m_errors.empty() ? 0 : 1;
  }

  void OnInput(CConnection& c) override {
    // The user pointer and the identity check drop input arriving on a connection the bot has
    // already detached from.
    auto* b = static_cast<SBot*>(c.user);
    if (!b || b->conn != &c) return;
    if (b->phase == EPhase::SignUp) {
      // The first byte of the sign-up reply is the verdict; only 'P' or 'O' go on to the login,
      // any other byte is counted as an error that carries it.
      char letter = static_cast<char>(c.Input()[0]);
      c.Consume(c.Input().size());
      // Detached before StartLogin, which opens the next connection into b.conn.
      Detach(*b);
      if (letter != 'P' && letter != 'O') return Fail(*b, std::string("sign-up refused: ") + letter);
      StartLogin(*b);
      return;
    }
    if (b->phase == EPhase::Login) {
      b->reply.insert(b->reply.end(), c.Input().begin(), c.Input().end());
      c.Consume(c.Input().size());
      // Waits for the whole handover; a zero byte at its name offset counts as a refusal.
      if (b->reply.size() >= kHandOverSize) {
        Detach(*b);
        if (b->reply[kHandOverNameOffset] == 0) return Fail(*b, "login record without a name");
        StartGame(*b);
      }
      return;
    }
    if (b->phase == EPhase::Game) Parse(*b, c);
  }

  void OnClosed(CConnection& c) override {
    auto* b = static_cast<SBot*>(c.user);
    if (!b || b->conn != &c) return;
    // Cleared first so that Fail's Detach does not close this connection again.
    b->conn = nullptr;
    // A login connection closed with at least four bytes but short of the handover reports those
    // four bytes as the refusal text.
    if (b->phase == EPhase::Login && b->reply.size() >= 4)
      return Fail(*b, "login refused: " + std::string(b->reply.begin(), b->reply.begin() + 4));
    // A Done bot's close is expected and not counted.
    if (b->phase == EPhase::Done) return;
    Fail(*b, b->phase == EPhase::Game ? "game connection closed by the server"
                                      : "connection closed without a reply");
  }

 private:
  // Clears b.conn before closing, so any OnClosed for this connection finds b.conn no longer equal
  // to it and returns.
  void Detach(SBot& b) {
    CConnection* c = b.conn;
    b.conn = nullptr;
    if (c) c->Close(nullptr);
  }

  void Fail(SBot& b, const std::string& why) {
    // Errors are counted per reason text; Report prints each reason with its count.
    ++m_errors[why];
    Detach(b);
    b.phase = EPhase::Failed;
  }

  bool Open(SBot& b, int port) {
    // A blocking connect: the 5 s send timeout also bounds the connect on Linux, and a failure
    // fails the bot with the errno text.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(m_address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd);
      Fail(b, std::string("cannot connect: ") + std::strerror(errno));
      return false;
    }
    int one = 1;
    // Small commands go out without Nagle's delay, so the chat and relay latencies measure the
    // server rather than the sender's buffering.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    server::SConnectionLimits limits;
    limits.maxOutput = 1 << 20;
    limits.maxInput = 1 << 20;
    // The reactor takes the descriptor with 1 MiB input and output limits; user links it back to
    // its bot for OnInput and OnClosed.
    b.conn = m_reactor.Adopt(fd, *this, limits);
    if (!b.conn) {
      Fail(b, "cannot watch a socket");
      return false;
    }
    b.conn->user = &b;
    return true;
  }

  void StartSignUp(SBot& b) {
    // The phase is set before Open so that a failure in Open leaves the bot Failed rather than
    // Waiting, which would retry on every Tick.
    b.phase = EPhase::SignUp;
    if (!Open(b, m_o.portSignUp)) return;
    CSignUpRecord rec;
    rec.name = b.name;
    rec.personal = "Bot";
    rec.password = m_o.password;
    // Only name, password and resident number differ between bots; the other fields are the same
    // for all.
    rec.resident = BotResident(m_o.prefix, b.index);
    rec.birth = "85/01/01";
    rec.address = "Kor'van";
    rec.email = "bot@localhost";
    uint8_t bytes[kSignUpSize];
    SignUpEncode(rec, bytes);
    b.conn->Send(bytes, sizeof bytes);
  }

  void StartLogin(SBot& b) {
    b.phase = EPhase::Login;
    // Cleared so the handover check counts only this connection's bytes.
    b.reply.clear();
    if (!Open(b, m_o.portLogin)) return;
    uint8_t bytes[kLoginRequestSize];
    LoginRequestEncode({b.name, m_o.password}, bytes);
    b.conn->Send(bytes, sizeof bytes);
  }

  template <class T>
  void Send(SBot& b, const T& m) {
    // Sending is a no-op once the bot has no connection, so callers need not check.
    if (!b.conn) return;
    auto bytes = EncodeToBytes(m);
    b.conn->Send(bytes.data(), bytes.size());
    ++m_sent;
  }

  void StartGame(SBot& b) {
    b.phase = EPhase::Game;
    if (!Open(b, m_o.portGame)) return;
    // The game connection starts with a version request; the Version answer triggers the login.
    Send(b, cs::AskVersion{});
  }

  void SendLogin(SBot& b) {
    cs::Login l;
    l.name.Set(b.name);
    Send(b, l);
  }

  void Parse(SBot& b, CConnection& c) {
    const auto& in = c.Input();
    size_t pos = 0;
    while (pos < in.size()) {
      // Framing: one command byte, a fixed body whose size depends on the command, then a variable
      // part whose length is read from the fixed body; for a fixed body of 4 and a variable part
      // of 10 the command is 15 bytes.
      int fixed = FixedBodyLength(EDir::ToClient, in[pos]);
      if (fixed < 0) return Fail(b, "server sent an invalid command");
      // A partial command stops the loop; its bytes stay in the input for the next read, since
      // only whole commands are consumed.
      if (in.size() - pos < 1 + static_cast<size_t>(fixed)) break;
      int var = VariableBodyLength(EDir::ToClient, in[pos], in.data() + pos + 1);
      if (var < 0) return Fail(b, "server sent a bad length");
      size_t total = 1 + static_cast<size_t>(fixed) + static_cast<size_t>(var);
      if (in.size() - pos < total) break;
      ++m_received;
      Handle(b, in.data() + pos, total);
      // Handle may have failed or detached the bot; the input then belongs to a closed connection
      // and is left as it is.
      if (b.conn != &c) return;
      pos += total;
    }
    c.Consume(pos);
  }

  template <class T>
  bool Read(const uint8_t* cmd, size_t size, T& m) {
    // Decodes the body after the command byte.
    CByteReader r(cmd + 1, size - 1);
    return Decode(r, m);
  }

  // The login runs Version, Login, LoginAnswer, the stored character and kingdom requests,
  // StoredCharacter, a record request or store, EnterStage and finally StageEntered; the remaining
  // cases track items, monsters, battles and chat.
  void Handle(SBot& b, const uint8_t* cmd, size_t size) {
    switch (cmd[0]) {
      case sc::Version::kCmd: {
        sc::Version v;
        if (!Read(cmd, size, v) || v.version != 256) return Fail(b, "server version is not 256");
        SendLogin(b);
        return;
      }
      case sc::LoginAnswer::kCmd: {
        sc::LoginAnswer a;
        Read(cmd, size, a);
        // Id 0 means the name is already logged in: the bot asks the server to disconnect the
        // other session and logs in again once; a second id 0 fails it.
        if (a.id == 0) {
          if (b.sentSecondLogin) return Fail(b, "already connected twice");
          b.sentSecondLogin = true;
          cs::DisconnectOther d;
          d.name.Set(b.name);
          Send(b, d);
          SendLogin(b);
          return;
        }
        b.id = a.id;
        // Maps the server id to the bot index so that OnRelay can find the sender's send times.
        m_byId[a.id] = static_cast<size_t>(b.index);
        Send(b, cs::AskStoredCharacter{});
        Send(b, cs::AskStoredKingdom{});
        return;
      }
      case sc::StoredCharacter::kCmd: {
        sc::StoredCharacter s;
        Read(cmd, size, s);
        // A stored character gets its full record (code 50) requested; otherwise a new record is
        // stored and the bot enters the stage without waiting for an answer.
        if (s.answer) {
          cs::AskRecordField q;
          q.id = b.id;
          q.code = 50;
          Send(b, q);
        } else {
          cs::StoreRecordField st;
          st.code = 50;
          st.record = NewRecord(b.name, b.index % 64);
          ReadOwn(b, st.record.data());
          Send(b, st);
          EnterStage(b);
        }
        return;
      }
      case sc::RecordField::kCmd: {
        sc::RecordField f;
        if (!Read(cmd, size, f)) return;
        // Only the bot's own full record of the right size refreshes SOwn.
        if (f.id == b.id && f.code == 50 && f.record.size() == kRecordSize) ReadOwn(b, f.record.data());
        if (f.id == b.id && m_o.battle && b.inGame && (f.code == 11 || f.code == 19 || f.code == 28)) {
          // The server holds another value than the bot reported. Not an error by itself:
          // the bot counts the curse by the attacks it sent, the server by those it took.
          ++m_refusedReports;
          (f.code == 11 ? b.own.remain : f.code == 19 ? b.own.experience : b.own.money) = f.number;
          AskOwnRecord(b);
        }
        // The first full record before entering loads the inventory, two bytes per slot low byte
        // first; records arriving later in the game leave the inventory alone.
        if (f.id == b.id && f.code == 50 && !b.inGame) {
          b.held = 0;
          for (int i = 0; i < 100; ++i) {
            b.inventory[static_cast<size_t>(i)] =
                static_cast<uint16_t>(f.record[220 + 2 * i] | (f.record[221 + 2 * i] << 8));
            b.held += b.inventory[static_cast<size_t>(i)] != 0;
          }
          EnterStage(b);
        }
        return;
      }
      case sc::StageEntered::kCmd: {
        sc::StageEntered e;
        Read(cmd, size, e);
        b.x = e.x;
        b.y = e.y;
        // Counted once per bot; in battle mode StageEntered also comes back after every battle.
        if (!b.inGame) ++m_inGame;
        b.inGame = true;
        // Arriving on the stage ends any leave and any battle.
        b.leaving = b.inBattle = false;
        uint64_t now = MonotonicMs();
        // First step within one walk interval, first chat within two chat intervals, so the bots
        // do not act in step.
        b.nextStepMs = now + static_cast<uint64_t>(m_rng() % static_cast<uint32_t>(m_o.walkMs));
        b.nextChatMs = now + static_cast<uint64_t>(m_rng() % static_cast<uint32_t>(m_o.chatMs * 2));
        return;
      }
      case sc::ItemsPlaced::kCmd: {
        sc::ItemsPlaced p;
        if (Read(cmd, size, p))
          for (const auto& e : p.items) b.items[Key(e.x, e.y)] = e.item;
        return;
      }
      case sc::ItemLies::kCmd: {
        sc::ItemLies l;
        if (Read(cmd, size, l)) b.items[Key(l.x, l.y)] = l.item;
        return;
      }
      case sc::ItemPicked::kCmd: {
        sc::ItemPicked p;
        if (!Read(cmd, size, p)) return;
        // Anyone's pick-up removes the item from this bot's map.
        auto it = b.items.find(Key(p.x, p.y));
        uint16_t item = it != b.items.end() ? it->second : 0;
        if (it != b.items.end()) b.items.erase(it);
        // Step already erased its target from the map, so the bot's own pick-up takes the item
        // from pickItem instead.
        if (p.id == b.id && b.waitingPick && b.pickCell == Key(p.x, p.y)) item = b.pickItem;
        if (p.id == b.id) {
          b.waitingPick = false;
          // As the client does: the item goes to the first free slot, which is reported.
          for (int i = 0; i < 100 && item; ++i)
            if (!b.inventory[static_cast<size_t>(i)]) {
              b.inventory[static_cast<size_t>(i)] = item;
              ++b.held;
              ++m_picked;
              cs::StoreRecordField st;
              st.code = 51;
              // Code 51 reports the slot and the item; when no slot is free nothing is stored or
              // reported.
              st.slot = static_cast<uint8_t>(i);
              st.item = item;
              Send(b, st);
              break;
            }
        }
        return;
      }
      case sc::ObjectArea::kCmd: {
        sc::ObjectArea a;
        if (!Read(cmd, size, a)) return;
        // An area list replaces every known monster.
        b.monsters.clear();
        for (const auto& o : a.objects) NoteObject(b, o.id, o.x, o.y, o.kind);
        return;
      }
      case sc::ObjectAppear::kCmd: {
        sc::ObjectAppear a;
        if (Read(cmd, size, a)) NoteObject(b, a.id, a.x, a.y, a.kind);
        return;
      }
      case sc::ObjectMove::kCmd: {
        sc::ObjectMove m;
        if (Read(cmd, size, m)) NoteObject(b, m.entry.id, m.entry.x, m.entry.y, m.entry.kind);
        return;
      }
      case sc::ObjectLeave::kCmd: {
        sc::ObjectLeave l;
        if (Read(cmd, size, l)) b.monsters.erase(l.id);
        return;
      }
      case sc::BattleEntry::kCmd: {
        sc::BattleEntry e;
        if (Read(cmd, size, e)) OnBattleEntry(b, e);
        return;
      }
      case sc::BattleWalk::kCmd: {
        sc::BattleWalk w;
        if (!Read(cmd, size, w)) return;
        // Only foes listed at battle entry are moved; other ids are ignored.
        auto it = b.foes.find(w.id);
        if (it != b.foes.end()) {
          it->second.x = w.x;
          it->second.y = w.y;
        }
        return;
      }
      case sc::Relay::kCmd: {
        sc::Relay r;
        if (Read(cmd, size, r) && b.inBattle && r.battleId == b.battle) OnRelay(b, r);
        return;
      }
      case sc::Chat::kCmd: {
        sc::Chat m;
        // Own lines and sender 0 are not deliveries from another bot.
        if (!Read(cmd, size, m) || m.sender == b.id || m.sender == 0) return;
        // "botN <microseconds>": the latency from the sender's send to this delivery.
        std::string text(m.text.begin(), m.text.end());
        size_t sp = text.find(' ');
        if (sp == std::string::npos) return;
        // The text is "name microseconds" (in battle mode the recipient's name); the number after
        // the first space is the sender's NowUs, and zero or a future time gives no sample.
        uint64_t sent = std::strtoull(text.c_str() + sp + 1, nullptr, 10);
        uint64_t now = NowUs();
        if (sent && sent <= now) m_latencyUs.push_back(now - sent);
        ++m_chatDelivered;
        return;
      }
      default:
        return;
    }
  }

  // y in the high 16 bits and x in the low 16; Step splits it back with k & 0xFFFF and k >> 16.
  static uint32_t Key(int x, int y) { return static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x); }

  void EnterStage(SBot& b) {
    cs::EnterStage e;
    e.stage = 1;
    e.x = 175;
    e.y = 298;
    // Battle bots enter the placed monsters' stage at their ReturnCell instead of stage 1 at
    // 175,298.
    if (m_o.battle) {
      int x, y;
      ReturnCell(b, &x, &y);
      e.stage = static_cast<uint8_t>(m_o.places[0].stage + 1);
      e.x = static_cast<uint16_t>(x);
      e.y = static_cast<uint16_t>(y);
    }
    Send(b, e);
  }

  // The next step is scheduled first, so every early return still waits a full walk interval.
  void Step(SBot& b, uint64_t now) {
    b.nextStepMs = now + static_cast<uint64_t>(m_o.walkMs);
    // A pick-up the server does not answer was refused (the carrying rules).
    if (b.waitingPick && now - b.pickSinceMs < 2000) return;
    b.waitingPick = false;
    // The nearest item within sight, unless the bag is as full as the client allows.
    int tx = -1, ty = -1;
    uint16_t titem = 0;
    if (b.held < 80) {
      int best = 1 << 30;
      for (const auto& [k, item] : b.items) {
        int ix = static_cast<int>(k & 0xFFFF), iy = static_cast<int>(k >> 16);
        // Chebyshev distance, so diagonal steps count as one; only items within 13 cells are
        // considered, and on a tie the first key wins (lowest y, then lowest x).
        int d = std::max(std::abs(ix - b.x), std::abs(iy - b.y));
        if (d <= 13 && d < best) {
          best = d;
          tx = ix;
          ty = iy;
          titem = item;
        }
      }
    }
    // An item on the bot's cell or any of the eight around it is picked up instead of walked to.
    if (titem && std::abs(tx - b.x) <= 1 && std::abs(ty - b.y) <= 1) {
      cs::PickUp p;
      p.myId = b.id;
      p.item = titem;
      p.x = static_cast<uint16_t>(tx);
      p.y = static_cast<uint16_t>(ty);
      Send(b, p);
      b.waitingPick = true;
      b.pickSinceMs = now;
      b.pickItem = titem;
      b.pickCell = Key(tx, ty);
      b.items.erase(Key(tx, ty));  // an answer or someone else's pick-up follows
      return;
    }
    int nx, ny;
    if (titem) {
      // One step toward the item, diagonal when both coordinates differ: from (175,298) toward
      // (178,296) the bot steps to (176,297).
      nx = b.x + (tx > b.x) - (tx < b.x);
      ny = b.y + (ty > b.y) - (ty < b.y);
    } else {
      // Keep a heading for a while so that the bots spread over the area.
      if (m_rng() % 8 == 0 || (b.dx == 0 && b.dy == 0)) {
        b.dx = static_cast<int>(m_rng() % 3) - 1;
        b.dy = static_cast<int>(m_rng() % 3) - 1;
      }
      nx = b.x + b.dx;
      ny = b.y + b.dy;
      // A component that would leave the square is reversed for the following steps and clamped
      // now; with wander 40, x stays in 135..215 and y in 258..338.
      if (std::abs(nx - 175) > m_o.wander) b.dx = -b.dx;
      if (std::abs(ny - 298) > m_o.wander) b.dy = -b.dy;
      nx = std::clamp(nx, 175 - m_o.wander, 175 + m_o.wander);
      ny = std::clamp(ny, 298 - m_o.wander, 298 + m_o.wander);
    }
    // A zero heading or a clamp at the edge can leave the bot in place; no Walk is sent then.
    if (nx == b.x && ny == b.y) return;
    b.x = nx;
    b.y = ny;
    cs::Walk w;
    w.x = static_cast<uint16_t>(nx);
    w.y = static_cast<uint16_t>(ny);
    Send(b, w);
  }

  void Chat(SBot& b, uint64_t now) {
    // The next line follows in chatMs/2 up to 3*chatMs/2 ms, so the average interval is chatMs.
    b.nextChatMs = now + static_cast<uint64_t>(m_o.chatMs / 2 + m_rng() % static_cast<uint32_t>(m_o.chatMs));
    cs::Chat m;
    m.myId = b.id;
    m.name.Set(b.name);
    std::string text = b.name + " " + std::to_string(NowUs());
    if (m_o.battle) {
      // Whispered to the next bot, which hears it also in a battle.
      if (m_bots.size() < 2) return;
      m.mode = 1;
      text = m_bots[(static_cast<size_t>(b.index) + 1) % m_bots.size()].name + " " + std::to_string(NowUs());
    }
    m.text.assign(text.begin(), text.end());
    // The text is sent with a terminating zero byte.
    m.text.push_back(0);
    Send(b, m);
    ++m_chatSent;
  }

  void Tick() {
    // After Finish started no bot acts, even if the reactor runs the timer again.
    if (m_finishing) return;
    uint64_t now = MonotonicMs();
    if (now >= m_endMs) {
      // Battles still owed when time runs out count as one error each.
      if (m_o.battle && m_battlesDone < m_o.battles)
        m_errors["battles not fought in time"] += m_o.battles - m_battlesDone;
      Finish();
      return;
    }
    // Battle mode ends early only once the battles are done and every bot has returned to the
    // stage.
    if (m_o.battle && m_battlesDone >= m_o.battles && AllOnStage()) {
      Finish();
      return;
    }
    for (auto& b : m_bots) {
      if (b.phase == EPhase::Waiting && now >= b.startMs) StartSignUp(b);
      if (b.phase != EPhase::Game || !b.inGame) continue;
      if (m_o.battle)
        BattleStep(b, now);
      else if (now >= b.nextStepMs)
        Step(b, now);
      if (b.phase == EPhase::Game && now >= b.nextChatMs) Chat(b, now);
    }
  }

  // ---- Battles ----

  static constexpr uint32_t kValueTags = 200 * 50;  // HP 1..200 by MP 0..49
  // Ids at or above this are taken as server objects; lower ids are never treated as monsters or
  // foes.
  static constexpr uint16_t kFirstServerId = 1000;

  // Little-endian 32-bit read, sign-extended into int64_t.
  static int64_t Get32(const uint8_t* r, int off) {
    return static_cast<int32_t>(r[off] | r[off + 1] << 8 | r[off + 2] << 16 |
                                static_cast<uint32_t>(r[off + 3]) << 24);
  }

  // Takes class, remaining points, experience, money and the attribute total from fixed record
  // offsets; OnRelay computes rewards from these.
  static void ReadOwn(SBot& b, const uint8_t* r) {
    b.own.cls = Get32(r, 52);
    b.own.remain = Get32(r, 140);
    b.own.experience = Get32(r, 172);
    b.own.money = Get32(r, 208);
    b.own.attributes = Get32(r, 144) + Get32(r, 148) + Get32(r, 152) + Get32(r, 156) + Get32(r, 160);
  }

  void NoteObject(SBot& b, uint16_t id, int x, int y, int kind) {
    // Keeps only server objects whose kind is one of the placed templates.
    if (id < kFirstServerId) return;
    for (const SPlace& p : m_o.places)
      if (p.kind == kind) {
        b.monsters[id] = {0, x, y, kind};
        return;
      }
  }

  // Where bot B waits on the stage: beside the first placed monster, the first bot
  // close enough to challenge it.
  void ReturnCell(const SBot& b, int* x, int* y) const {
    const SPlace& p = m_o.places[0];
    *x = std::clamp(p.x - 1 - b.index % 3, 1, 510);
    *y = std::clamp(p.y - 1 + b.index / 3 % 3, 1, 510);
  }

  // Every bot that plays stands on the stage (those that failed or ended count as well).
  bool AllOnStage() const {
    // Failed and finished bots are skipped; any other bot that is not settled on the stage, or is
    // joining, fighting or leaving, makes the answer false.
    for (const auto& b : m_bots) {
      if (b.phase == EPhase::Failed || b.phase == EPhase::Done) continue;
      if (b.phase != EPhase::Game || !b.inGame || b.inBattle || b.joining || b.leaving) return false;
    }
    return true;
  }

  void BattleStep(SBot& b, uint64_t now) {
    // A challenge or join left unanswered for 5 s is dropped and counted.
    if (b.joining && now - b.joinSinceMs > 5000) {
      // Not answered: the monster was taken or moved; the next step tries again.
      b.joining = false;
      ++m_unanswered;
    }
    if (b.inBattle) return Fight(b, now);
    // Only bot 0 challenges; the other bots enter through the JoinBattle that OnBattleEntry sends
    // them.
    if (b.index != 0 || b.joining || b.leaving || m_battlesStarted >= m_o.battles) return;
    // A new battle waits until every bot is back on the stage, so all of them can join it.
    if (now < b.nextStepMs || !AllOnStage()) return;
    b.nextStepMs = now + 250;
    // The nearest monster of the placed kinds.
    uint16_t target = 0;
    int best = 1 << 30, tx = 0, ty = 0;
    for (const auto& [id, m] : b.monsters) {
      int d = std::max(std::abs(m.x - b.x), std::abs(m.y - b.y));
      if (d < best) {
        best = d;
        target = id;
        tx = m.x;
        ty = m.y;
      }
    }
    if (!target) return;
    // When not adjacent the bot sends one Walk straight to the cell left of the monster, takes
    // that cell as its own, and challenges at once.
    if (best > 1) {
      cs::Walk w;
      w.x = static_cast<uint16_t>(tx - 1);
      w.y = static_cast<uint16_t>(ty);
      Send(b, w);
      b.x = tx - 1;
      b.y = ty;
    }
    cs::Confront c;
    c.myId = b.id;
    c.target = target;
    Send(b, c);
    b.joining = true;
    b.joinSinceMs = now;
  }

  void OnBattleEntry(SBot& b, const sc::BattleEntry& e) {
    b.joining = false;
    // A zero battle id is a refusal; the reason code arrives in centreX and becomes part of the
    // error text.
    if (!e.battle) {
      ++m_errors["battle entry refused (reason " + std::to_string(e.centreX) + ")"];
      return;
    }
    uint64_t now = MonotonicMs();
    b.inBattle = true;
    b.battle = e.battle;
    b.foes.clear();
    // Foes are the server participants that have a cell.
    for (const auto& p : e.participants)
      if (p.id >= kFirstServerId && p.x != CParticipantEntry::kNotPlaced) b.foes[p.id] = {p.x, p.y, true};
    // A cell of its own round the centre, as the client's random steps would find.
    static const int kOffsets[8][2] = {{-2, 0}, {2, 0}, {0, -2}, {0, 2}, {-2, -2}, {2, 2}, {-2, 2}, {2, -2}};
    // Eight offsets of two cells round the centre, doubled for indexes 8..15 and tripled for
    // 16..23: bot 9 uses (2,0) * 2, four cells right of the centre.
    b.bx = e.centreX + kOffsets[b.index % 8][0] * (1 + b.index / 8);
    b.by = e.centreY + kOffsets[b.index % 8][1] * (1 + b.index / 8);
    // Kind 1 announces the bot's own cell, with its id as its side.
    CRelay r;
    r.battleId = b.battle;
    r.kind = 1;
    r.participant.id = b.id;
    r.participant.x = static_cast<uint16_t>(b.bx);
    r.participant.y = static_cast<uint16_t>(b.by);
    r.participant.side = b.id;
    SendRelay(b, r);
    SendValues(b);
    b.nextStepMs = now + 250;
    // The first attack may follow as soon as the bot stands next to a foe.
    b.nextAttackMs = now;
    // Clients relay when their own values change, not all at once.
    b.nextValuesMs = now + m_rng() % static_cast<uint32_t>(m_o.relayMs);
    if (b.index != 0) return;
    // The leader's battle: the others join it.
    ++m_battlesStarted;
    m_battleStartMs = now;
    for (auto& o : m_bots) {
      // Only in-game bots not already fighting are asked to join.
      if (&o == &b || o.phase != EPhase::Game || !o.inGame || o.inBattle) continue;
      cs::JoinBattle j;
      j.myId = o.id;
      j.mark = e.battle;
      Send(o, j);
      o.joining = true;
      o.joinSinceMs = now;
    }
  }

  void SendRelay(SBot& b, CRelay r) {
    cs::Relay m;
    // Copies the relay into the command through its CRelay base.
    static_cast<CRelay&>(m) = r;
    Send(b, m);
    ++m_relaysSent;
  }

  // The bot's HP and MP relay, the values tagging it for the latency.
  void SendValues(SBot& b) {
    // Tags cycle, so after 10000 relays a tag's send time is overwritten; a delivery arriving
    // later than that would be timed from the newer send.
    uint32_t tag = b.valuesSent++ % kValueTags;
    CRelay r;
    r.battleId = b.battle;
    r.kind = 7;
    r.sender = b.id;
    r.hp = static_cast<uint16_t>(1 + tag % 200);
    r.mp = static_cast<uint16_t>(tag / 200);
    m_sentAt[static_cast<size_t>(b.index)][tag] = NowUs();
    SendRelay(b, r);
  }

  void Fight(SBot& b, uint64_t now) {
    bool alive = false;
    for (const auto& [id, f] : b.foes) alive = alive || f.alive;
    // A bot leaves once every foe it knows is dead, or when the shared battle time has passed.
    if (!alive || now - m_battleStartMs > static_cast<uint64_t>(m_o.battleSeconds * 1000))
      return LeaveBattle(b);
    if (now >= b.nextValuesMs) {
      b.nextValuesMs = now + static_cast<uint64_t>(m_o.relayMs);
      SendValues(b);
    }
    if (now < b.nextStepMs) return;
    b.nextStepMs = now + 250;
    uint16_t target = 0;
    int best = 1 << 30;
    for (const auto& [id, f] : b.foes) {
      int d = std::max(std::abs(f.x - b.bx), std::abs(f.y - b.by));
      if (f.alive && d < best) {
        best = d;
        target = id;
      }
    }
    // At least one foe is alive here, so the target found above exists.
    const SFoe& t = b.foes[target];
    if (best > 1) {
      // One step toward the target, skipped for this round when a living foe stands on that cell.
      int nx = b.bx + (t.x > b.bx) - (t.x < b.bx), ny = b.by + (t.y > b.by) - (t.y < b.by);
      for (const auto& [id, f] : b.foes)
        if (f.alive && f.x == nx && f.y == ny) return;  // another stands in the way
      b.bx = nx;
      b.by = ny;
      cs::BattleWalk w;
      w.myId = b.id;
      w.x = static_cast<uint16_t>(nx);
      w.y = static_cast<uint16_t>(ny);
      Send(b, w);
      return;
    }
    // Attacks only from an adjacent cell, at most once a second.
    if (now < b.nextAttackMs) return;
    // An attack animation takes about a second.
    b.nextAttackMs = now + 1000;
    CRelay r;
    r.battleId = b.battle;
    r.kind = 4;
    r.attacker = b.id;
    r.target = target;
    SendRelay(b, r);
    ++m_attacks;
    // Every 100th attack in a row sets class 1000, which stops OnRelay counting rewards until the
    // requested record restores the real class.
    if (++b.monsterRun == 100) {
      // The curse: a monster's figure collects no rewards; the record tells which.
      b.monsterRun = 0;
      b.own.cls = 1000;
      AskOwnRecord(b);
    }
  }

  void LeaveBattle(SBot& b) {
    // Leaves the battle and at once asks to re-enter the stage at its ReturnCell; leaving holds
    // AllOnStage false until StageEntered.
    Send(b, cs::LeaveBattle{b.id});
    int x, y;
    ReturnCell(b, &x, &y);
    cs::EnterStage e;
    e.stage = static_cast<uint8_t>(m_o.places[0].stage + 1);
    e.x = static_cast<uint16_t>(x);
    e.y = static_cast<uint16_t>(y);
    Send(b, e);
    b.inBattle = false;
    b.leaving = true;
    b.foes.clear();
    // The leader's leave completes the battle.
    if (b.index == 0) ++m_battlesDone;
  }

  void OnRelay(SBot& b, const sc::Relay& r) {
    // A values relay from another bot: its tag selects the sender's send time, so each receiving
    // bot adds one latency sample; relays out of the tag ranges or from unknown senders are
    // ignored.
    if (r.kind == 7) {
      auto it = m_byId.find(r.sender);
      if (it == m_byId.end() || r.sender == b.id || r.hp < 1 || r.hp > 200 || r.mp >= 50) return;
      uint64_t sent = m_sentAt[it->second][static_cast<size_t>(r.hp - 1 + 200 * r.mp)];
      uint64_t now = NowUs();
      if (sent && sent <= now) m_relayUs.push_back(now - sent);
      return;
    }
    if (r.kind != kRelayDeath) return;
    auto it = b.foes.find(r.dead);
    // Every bot marks the foe dead; only the killer goes on to count rewards.
    if (it == b.foes.end() || !it->second.alive) return;
    it->second.alive = false;
    if (r.killer != b.id) return;
    ++m_kills;
    // The rewards as the client counts and reports them (a side of one shares nothing).
    if (r.experience > 0 && b.own.cls >= 0 && b.own.cls <= 6) {
      b.own.experience = std::min<int64_t>(b.own.experience + r.experience, INT32_MAX);
      for (;;) {
        // Levelling: with the new record's attributes 45, no remaining points and class 0, a = 0
        // and 30 is needed; 70 experience becomes 40 with one point, then a = 1 needs 30 leaving
        // 10 with two points, then a = 2 needs 31 and the loop stops.
        int64_t a = b.own.remain + b.own.attributes - (b.own.cls == 6 ? 139 : 45);
        // A negative a costs a flat 30.
        int64_t need = a < 0 ? 30 : a * a / 4 + 30;
        if (b.own.experience < need) break;
        b.own.experience -= need;
        ++b.own.remain;
        ReportField(b, 11, b.own.remain);
      }
      ReportField(b, 19, b.own.experience);
    }
    // Money is capped like experience and reported only for classes 0..6.
    if (r.money > 0 && b.own.cls >= 0 && b.own.cls <= 6) {
      b.own.money = std::min<int64_t>(b.own.money + r.money, INT32_MAX);
      ReportField(b, 28, b.own.money);
    }
  }

  void AskOwnRecord(SBot& b) {
    cs::AskRecordField q;
    q.id = b.id;
    q.code = 50;
    Send(b, q);
  }

  void ReportField(SBot& b, uint8_t code, int64_t value) {
    cs::StoreRecordField f;
    f.code = code;
    // The value is sent as 32 bits; each call counts one reward report.
    f.number = static_cast<uint32_t>(value);
    Send(b, f);
    ++m_rewardReports;
  }

  void Finish() {
    m_finishing = true;
    for (auto& b : m_bots) {
      // A bot in the game sends LeaveStage and Quit, its connection closes once flushed, and
      // b.conn is cleared so that the later close is ignored.
      if (b.phase == EPhase::Game && b.conn) {
        Send(b, cs::LeaveStage{b.id});
        Send(b, cs::Quit{});
        b.phase = EPhase::Done;
        b.conn->CloseAfterFlush();
        b.conn = nullptr;
      } else if (b.phase == EPhase::Waiting) {
        b.phase = EPhase::Done;
      } else if (b.phase != EPhase::Failed && b.phase != EPhase::Done) {
        Fail(b, "not in the game at the end");
      }
    }
    // A last pass writes the leave commands out.
    for (int i = 0; i < 20; ++i) m_reactor.RunOnce(5);
    m_finished = true;
  }

  // Milliseconds at fraction P of the sorted samples.
  static double Percentile(std::vector<uint64_t>& v, double p) {
    // Sorts the samples in place and picks index p * (n - 1) rounded down: of 101 samples, p99 is
    // the one at index 99; callers only pass non-empty vectors.
    std::sort(v.begin(), v.end());
    return static_cast<double>(v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))]) / 1000.0;
  }

  void Report(double secs) {
    std::printf("bots: %d started, %d reached the game, %.1f s\n", m_o.count, m_inGame, secs);
    std::printf("commands sent: %" PRIu64 " (%.0f/s), received: %" PRIu64 " (%.0f/s)\n", m_sent,
                m_sent / secs, m_received, m_received / secs);
    std::printf("chat lines: %" PRIu64 " sent, %" PRIu64 " delivered to others\n", m_chatSent,
                m_chatDelivered);
    if (!m_latencyUs.empty()) {
      std::printf("chat latency ms: p50 %.2f, p99 %.2f, max %.2f\n", Percentile(m_latencyUs, 0.5),
                  Percentile(m_latencyUs, 0.99), static_cast<double>(m_latencyUs.back()) / 1000.0);
    }
    if (m_o.battle) {
      std::printf("battles: %d fought, %" PRIu64 " monsters killed, %" PRIu64 " attacks, %" PRIu64
                  " reward reports, %" PRIu64 " challenges unanswered\n",
                  m_battlesDone, m_kills, m_attacks, m_rewardReports, m_unanswered);
      std::printf("reward reports refused by the server: %" PRIu64 "\n", m_refusedReports);
      std::printf("relays: %" PRIu64 " sent, %zu timed deliveries\n", m_relaysSent, m_relayUs.size());
      if (!m_relayUs.empty()) {
        double p99 = Percentile(m_relayUs, 0.99);
        std::printf("relay latency ms: p50 %.2f, p99 %.2f, max %.2f\n", Percentile(m_relayUs, 0.5), p99,
                    static_cast<double>(m_relayUs.back()) / 1000.0);
        if (!m_latencyUs.empty())
          std::printf("relay p99 / chat p99: %.2f\n", p99 / Percentile(m_latencyUs, 0.99));
      }
    } else {
      std::printf("items picked up: %" PRIu64 "\n", m_picked);
    }
    // Totals the errors across all reasons.
    int total = 0;
    for (const auto& [why, n] : m_errors) total += n;
    std::printf("errors: %d\n", total);
    for (const auto& [why, n] : m_errors) std::printf("  %d x %s\n", n, why.c_str());
  }

  SOptions m_o;
  // IPv4 address in host byte order; Open converts it back with htonl.
  uint32_t m_address;
  CReactor m_reactor;
  std::vector<SBot> m_bots;
  std::mt19937 m_rng;
  uint64_t m_endMs = 0;
  bool m_finished = false;
  bool m_finishing = false;
  uint64_t m_sent = 0, m_received = 0, m_chatSent = 0, m_chatDelivered = 0, m_picked = 0;
  int m_inGame = 0;
  std::vector<uint64_t> m_latencyUs;
  // Battles.
  std::map<uint16_t, size_t> m_byId;            // bot index by object id
  std::vector<std::vector<uint64_t>> m_sentAt;  // per bot, the send time of each value tag
  std::vector<uint64_t> m_relayUs;
  // Started counts the leader's entries, done its leaves; Tick compares done with --battles.
  int m_battlesStarted = 0, m_battlesDone = 0;
  uint64_t m_battleStartMs = 0;
  uint64_t m_kills = 0, m_attacks = 0, m_rewardReports = 0, m_relaysSent = 0, m_unanswered = 0;
  uint64_t m_refusedReports = 0;
  std::map<std::string, int> m_errors;
};

bool ParseArgs(const std::vector<std::string>& args, SOptions& o, std::string* error) {
  // args[0] is skipped; --battle takes no value, every other option consumes the next argument.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--battle") {
      o.battle = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      *error = "unknown option or missing value: " + a;
      return false;
    }
    const std::string& v = args[++i];
    char* end = nullptr;
    double num = std::strtod(v.c_str(), &end);
    // Numeric only when the whole value parses; fractions pass the range checks and are truncated
    // for integer options, so "--count 2.9" gives 2.
    bool isNum = end && *end == 0 && !v.empty();
    auto need = [&](double lo, double hi) {
      if (isNum && num >= lo && num <= hi) return true;
      *error = "bad value for " + a + ": " + v;
      return false;
    };
    if (a == "--server") {
      o.host = v;
    } else if (a == "--password-file") {
      std::FILE* f = std::fopen(v.c_str(), "r");
      char line[64] = {};
      // Only the first line counts, at most 63 bytes of it; trailing CR and LF are stripped, and a
      // missing or unreadable file leaves the password empty and is refused.
      bool read = f && std::fgets(line, sizeof line, f);
      if (f) std::fclose(f);
      std::string pw = read ? line : "";
      while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r')) pw.pop_back();
      if (pw.empty() || pw.size() > kPasswordMaxBytes) {
        *error = "--password-file: " + v + " must hold a password of 1 to 9 bytes on its first line";
        return false;
      }
      o.password = pw;
    } else if (a == "--prefix") {
      // 1..7 bytes; with count at most 999 a bot name is then at most 10 bytes.
      if (v.empty() || v.size() > 7) {
        *error = "--prefix takes 1 to 7 letters or digits";
        return false;
      }
      o.prefix = v;
    } else if (a == "--count") {
      if (!need(1, 999)) return false;
      o.count = static_cast<int>(num);
      o.countGiven = true;
    } else if (a == "--seconds") {
      if (!need(1, 86400)) return false;
      o.seconds = num;
      o.secondsGiven = true;
    } else if (a == "--ramp") {
      if (!need(0, 3600)) return false;
      o.ramp = num;
    } else if (a == "--port-signup" || a == "--port-login" || a == "--port-game") {
      if (!need(1, 65535)) return false;
      int& port = a == "--port-signup" ? o.portSignUp : a == "--port-login" ? o.portLogin : o.portGame;
      port = static_cast<int>(num);
    } else if (a == "--walk-ms") {
      if (!need(10, 60000)) return false;
      o.walkMs = static_cast<int>(num);
    } else if (a == "--chat-ms") {
      if (!need(10, 600000)) return false;
      o.chatMs = static_cast<int>(num);
    } else if (a == "--place") {
      if (!ParsePlaces(v, &o.places)) {
        *error = "--place takes STAGE:X:Y:TEMPLATE[,...]: " + v;
        return false;
      }
    } else if (a == "--battles") {
      if (!need(1, 100000)) return false;
      o.battles = static_cast<int>(num);
    } else if (a == "--battle-seconds") {
      if (!need(1, 3600)) return false;
      o.battleSeconds = num;
    } else if (a == "--relay-ms") {
      if (!need(10, 60000)) return false;
      o.relayMs = static_cast<int>(num);
    } else {
      *error = "unknown option " + a;
      return false;
    }
  }
  // Checked after all options, so --battle, --place and --count may come in any order.
  if (o.battle) {
    if (o.places.empty()) {
      *error = "--battle needs --place, the monsters the server places";
      return false;
    }
    // In a battle the participants relay to each other; four fight together by default.
    if (!o.countGiven) o.count = 4;
    if (o.count > 24) {
      *error = "--battle takes at most 24 bots, the players of one battle";
      return false;
    }
  }
  return true;
}

int BotsMain(const std::vector<std::string>& args) {
  // Help is honoured anywhere in the arguments, before any parsing.
  for (const auto& a : args)
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  SOptions o;
  std::string error;
  if (!ParseArgs(args, o, &error)) {
    std::fprintf(stderr, "kvtool bots: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // Only IPv4 addresses are asked for; the first result is used.
  if (getaddrinfo(o.host.c_str(), nullptr, &hints, &res) != 0 || !res) {
    std::fprintf(stderr, "kvtool bots: cannot resolve %s\n", o.host.c_str());
    return 2;
  }
  uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(res);
  if (o.password.empty()) {
    // Never a password anyone could guess from the tool: a server's bot accounts are
    // real accounts.
    static const char kChars[] = "abcdefghijkmnpqrstuvwxyz23456789";
    std::random_device rd;
    // Without --password-file, kPasswordMaxBytes characters are drawn from random_device out of a
    // 32-character set and printed once, since accounts made now can only be reused with it.
    for (size_t i = 0; i < kPasswordMaxBytes; ++i) o.password += kChars[rd() % (sizeof kChars - 1)];
    std::printf("bots: the password of this run's accounts is %s\n", o.password.c_str());
    std::fflush(stdout);
  }
  // Only warnings and above are logged unless KVTOOL_LOG is set.
  if (!std::getenv("KVTOOL_LOG")) LogSetLevel(LogLevel::Warn);
  CBots bots(o, address);
  return bots.Run();
}

}  // namespace

KV_TOOL("bots", "bot players for load tests and smoke tests of kvserver", BotsMain);

}  // namespace kv::tool
