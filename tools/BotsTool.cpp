// kvtool bots: bot players that sign up, log in, enter the first stage, walk, chat
// and pick up items, for load tests of kvserver and as an operator's smoke test.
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

uint64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

struct SOptions {
  std::string host = "127.0.0.1";
  int portSignUp = kSignUpPort, portLogin = kLoginPort, portGame = 8020;
  int count = 10;
  double seconds = 30;
  double ramp = -1;  // seconds over which the bots start; -1: a quarter of the run, at most 5 s
  std::string prefix = "bot";
  int walkMs = 400;
  int chatMs = 5000;
  int wander = 40;
};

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
    "  --chat-ms MS        average time between chat lines (default 5000)\n";

// A valid resident number per bot: the date part from the name prefix, the serial
// from the bot's number, so that the bots of one prefix never share a number.
std::string BotResident(const std::string& prefix, int index) {
  uint32_t h = 2166136261u;
  for (char c : prefix) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  char d[16];
  std::snprintf(d, sizeof d, "%02u%02u%02u1%05d", h % 100u, (h / 100u) % 12u + 1u, (h / 1200u) % 28u + 1u,
                index % 100000);
  static const int kW[12] = {2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5};
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (d[i] - '0') * kW[i];
  return std::string(d, 6) + "-" + std::string(d + 6, 6) + static_cast<char>('0' + (11 - sum % 11) % 10);
}

std::vector<uint8_t> NewRecord(const std::string& name, int look) {
  std::vector<uint8_t> r(kRecordSize, 0);
  auto put = [&](int off, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[static_cast<size_t>(off + i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::memcpy(r.data(), name.data(), std::min<size_t>(name.size(), 12));
  r[17] = '0';
  put(128, 1);    // level
  put(132, 208);  // HP
  put(136, 57);   // MP
  put(144, 5);    // Wisdom
  put(148, 17);   // Strength
  put(152, 5);    // Sinew
  put(156, 13);   // Dexterity
  put(160, 5);    // Brave
  put(184, static_cast<uint32_t>(look));
  put(188, 7);  // speed
  put(200, 100);
  r[212] = 0xE8;  // rating 1000
  r[213] = 0x03;
  return r;
}

enum class EPhase { Waiting, SignUp, Login, Game, Done, Failed };

struct SBot {
  int index = 0;
  std::string name;
  EPhase phase = EPhase::Waiting;
  CConnection* conn = nullptr;
  std::vector<uint8_t> reply;
  uint64_t startMs = 0, nextStepMs = 0, nextChatMs = 0;
  bool inGame = false, waitingPick = false, sentSecondLogin = false;
  uint16_t id = 0;
  int x = 175, y = 298;
  std::map<uint32_t, uint16_t> items;  // cell (y << 16 | x) -> item
  std::array<uint16_t, 100> inventory{};
  int held = 0;
  int dx = 1, dy = 0;  // heading while wandering
  uint64_t pickSinceMs = 0;
  uint16_t pickItem = 0;
  uint32_t pickCell = 0;
};

class CBots : public server::IService {
 public:
  CBots(const SOptions& o, uint32_t address) : m_o(o), m_address(address), m_rng(12345) {}

  int Run() {
    m_bots.resize(static_cast<size_t>(m_o.count));
    double ramp = m_o.ramp >= 0 ? m_o.ramp : std::min(5.0, m_o.seconds / 4);
    uint64_t start = MonotonicMs();
    for (int i = 0; i < m_o.count; ++i) {
      SBot& b = m_bots[static_cast<size_t>(i)];
      b.index = i;
      b.name = m_o.prefix + std::to_string(i);
      b.startMs = start + static_cast<uint64_t>(ramp * 1000 * i / std::max(1, m_o.count));
    }
    m_endMs = start + static_cast<uint64_t>(m_o.seconds * 1000);
    m_reactor.AddTimer(10, [this] { Tick(); });
    while (!m_finished) m_reactor.RunOnce(10);
    Report(static_cast<double>(MonotonicMs() - start) / 1000.0);
    return m_errors.empty() ? 0 : 1;
  }

  void OnInput(CConnection& c) override {
    auto* b = static_cast<SBot*>(c.user);
    if (!b || b->conn != &c) return;
    if (b->phase == EPhase::SignUp) {
      char letter = static_cast<char>(c.Input()[0]);
      c.Consume(c.Input().size());
      Detach(*b);
      if (letter != 'P' && letter != 'O') return Fail(*b, std::string("sign-up refused: ") + letter);
      StartLogin(*b);
      return;
    }
    if (b->phase == EPhase::Login) {
      b->reply.insert(b->reply.end(), c.Input().begin(), c.Input().end());
      c.Consume(c.Input().size());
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
    b->conn = nullptr;
    if (b->phase == EPhase::Login && b->reply.size() >= 4)
      return Fail(*b, "login refused: " + std::string(b->reply.begin(), b->reply.begin() + 4));
    if (b->phase == EPhase::Done) return;
    Fail(*b, b->phase == EPhase::Game ? "game connection closed by the server"
                                      : "connection closed without a reply");
  }

 private:
  void Detach(SBot& b) {
    CConnection* c = b.conn;
    b.conn = nullptr;
    if (c) c->Close(nullptr);
  }

  void Fail(SBot& b, const std::string& why) {
    ++m_errors[why];
    Detach(b);
    b.phase = EPhase::Failed;
  }

  bool Open(SBot& b, int port) {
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
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    server::SConnectionLimits limits;
    limits.maxOutput = 1 << 20;
    limits.maxInput = 1 << 20;
    b.conn = m_reactor.Adopt(fd, *this, limits);
    if (!b.conn) {
      Fail(b, "cannot watch a socket");
      return false;
    }
    b.conn->user = &b;
    return true;
  }

  void StartSignUp(SBot& b) {
    b.phase = EPhase::SignUp;
    if (!Open(b, m_o.portSignUp)) return;
    CSignUpRecord rec;
    rec.name = b.name;
    rec.personal = "Bot";
    rec.password = "botpass";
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
    b.reply.clear();
    if (!Open(b, m_o.portLogin)) return;
    uint8_t bytes[kLoginRequestSize];
    LoginRequestEncode({b.name, "botpass"}, bytes);
    b.conn->Send(bytes, sizeof bytes);
  }

  template <class T>
  void Send(SBot& b, const T& m) {
    if (!b.conn) return;
    auto bytes = EncodeToBytes(m);
    b.conn->Send(bytes.data(), bytes.size());
    ++m_sent;
  }

  void StartGame(SBot& b) {
    b.phase = EPhase::Game;
    if (!Open(b, m_o.portGame)) return;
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
      int fixed = FixedBodyLength(EDir::ToClient, in[pos]);
      if (fixed < 0) return Fail(b, "server sent an invalid command");
      if (in.size() - pos < 1 + static_cast<size_t>(fixed)) break;
      int var = VariableBodyLength(EDir::ToClient, in[pos], in.data() + pos + 1);
      if (var < 0) return Fail(b, "server sent a bad length");
      size_t total = 1 + static_cast<size_t>(fixed) + static_cast<size_t>(var);
      if (in.size() - pos < total) break;
      ++m_received;
      Handle(b, in.data() + pos, total);
      if (b.conn != &c) return;
      pos += total;
    }
    c.Consume(pos);
  }

  template <class T>
  bool Read(const uint8_t* cmd, size_t size, T& m) {
    CByteReader r(cmd + 1, size - 1);
    return Decode(r, m);
  }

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
        Send(b, cs::AskStoredCharacter{});
        Send(b, cs::AskStoredKingdom{});
        return;
      }
      case sc::StoredCharacter::kCmd: {
        sc::StoredCharacter s;
        Read(cmd, size, s);
        if (s.answer) {
          cs::AskRecordField q;
          q.id = b.id;
          q.code = 50;
          Send(b, q);
        } else {
          cs::StoreRecordField st;
          st.code = 50;
          st.record = NewRecord(b.name, b.index % 64);
          Send(b, st);
          EnterStage(b);
        }
        return;
      }
      case sc::RecordField::kCmd: {
        sc::RecordField f;
        if (!Read(cmd, size, f)) return;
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
        if (!b.inGame) ++m_inGame;
        b.inGame = true;
        uint64_t now = MonotonicMs();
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
        auto it = b.items.find(Key(p.x, p.y));
        uint16_t item = it != b.items.end() ? it->second : 0;
        if (it != b.items.end()) b.items.erase(it);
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
              st.slot = static_cast<uint8_t>(i);
              st.item = item;
              Send(b, st);
              break;
            }
        }
        return;
      }
      case sc::Chat::kCmd: {
        sc::Chat m;
        if (!Read(cmd, size, m) || m.sender == b.id || m.sender == 0) return;
        // "botN <microseconds>": the latency from the sender's send to this delivery.
        std::string text(m.text.begin(), m.text.end());
        size_t sp = text.find(' ');
        if (sp == std::string::npos) return;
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

  static uint32_t Key(int x, int y) { return static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x); }

  void EnterStage(SBot& b) {
    cs::EnterStage e;
    e.stage = 1;
    e.x = 175;
    e.y = 298;
    Send(b, e);
  }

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
        int d = std::max(std::abs(ix - b.x), std::abs(iy - b.y));
        if (d <= 13 && d < best) {
          best = d;
          tx = ix;
          ty = iy;
          titem = item;
        }
      }
    }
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
      if (std::abs(nx - 175) > m_o.wander) b.dx = -b.dx;
      if (std::abs(ny - 298) > m_o.wander) b.dy = -b.dy;
      nx = std::clamp(nx, 175 - m_o.wander, 175 + m_o.wander);
      ny = std::clamp(ny, 298 - m_o.wander, 298 + m_o.wander);
    }
    if (nx == b.x && ny == b.y) return;
    b.x = nx;
    b.y = ny;
    cs::Walk w;
    w.x = static_cast<uint16_t>(nx);
    w.y = static_cast<uint16_t>(ny);
    Send(b, w);
  }

  void Chat(SBot& b, uint64_t now) {
    b.nextChatMs = now + static_cast<uint64_t>(m_o.chatMs / 2 + m_rng() % static_cast<uint32_t>(m_o.chatMs));
    cs::Chat m;
    m.myId = b.id;
    m.name.Set(b.name);
    std::string text = b.name + " " + std::to_string(NowUs());
    m.text.assign(text.begin(), text.end());
    m.text.push_back(0);
    Send(b, m);
    ++m_chatSent;
  }

  void Tick() {
    if (m_finishing) return;
    uint64_t now = MonotonicMs();
    if (now >= m_endMs) {
      Finish();
      return;
    }
    for (auto& b : m_bots) {
      if (b.phase == EPhase::Waiting && now >= b.startMs) StartSignUp(b);
      if (b.phase != EPhase::Game || !b.inGame) continue;
      if (now >= b.nextStepMs) Step(b, now);
      if (b.phase == EPhase::Game && now >= b.nextChatMs) Chat(b, now);
    }
  }

  void Finish() {
    m_finishing = true;
    for (auto& b : m_bots) {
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

  void Report(double secs) {
    std::printf("bots: %d started, %d reached the game, %.1f s\n", m_o.count, m_inGame, secs);
    std::printf("commands sent: %" PRIu64 " (%.0f/s), received: %" PRIu64 " (%.0f/s)\n", m_sent,
                m_sent / secs, m_received, m_received / secs);
    std::printf("chat lines: %" PRIu64 " sent, %" PRIu64 " delivered to others\n", m_chatSent,
                m_chatDelivered);
    if (!m_latencyUs.empty()) {
      std::sort(m_latencyUs.begin(), m_latencyUs.end());
      auto pct = [&](double p) {
        size_t i = static_cast<size_t>(p * static_cast<double>(m_latencyUs.size() - 1));
        return static_cast<double>(m_latencyUs[i]) / 1000.0;
      };
      std::printf("chat latency ms: p50 %.2f, p99 %.2f, max %.2f\n", pct(0.5), pct(0.99),
                  static_cast<double>(m_latencyUs.back()) / 1000.0);
    }
    std::printf("items picked up: %" PRIu64 "\n", m_picked);
    int total = 0;
    for (const auto& [why, n] : m_errors) total += n;
    std::printf("errors: %d\n", total);
    for (const auto& [why, n] : m_errors) std::printf("  %d x %s\n", n, why.c_str());
  }

  SOptions m_o;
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
  std::map<std::string, int> m_errors;
};

bool ParseArgs(const std::vector<std::string>& args, SOptions& o, std::string* error) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) {
      *error = "unknown option or missing value: " + a;
      return false;
    }
    const std::string& v = args[++i];
    char* end = nullptr;
    double num = std::strtod(v.c_str(), &end);
    bool isNum = end && *end == 0 && !v.empty();
    auto need = [&](double lo, double hi) {
      if (isNum && num >= lo && num <= hi) return true;
      *error = "bad value for " + a + ": " + v;
      return false;
    };
    if (a == "--server") {
      o.host = v;
    } else if (a == "--prefix") {
      if (v.empty() || v.size() > 7) {
        *error = "--prefix takes 1 to 7 letters or digits";
        return false;
      }
      o.prefix = v;
    } else if (a == "--count") {
      if (!need(1, 999)) return false;
      o.count = static_cast<int>(num);
    } else if (a == "--seconds") {
      if (!need(1, 86400)) return false;
      o.seconds = num;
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
    } else {
      *error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

int BotsMain(const std::vector<std::string>& args) {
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
  if (getaddrinfo(o.host.c_str(), nullptr, &hints, &res) != 0 || !res) {
    std::fprintf(stderr, "kvtool bots: cannot resolve %s\n", o.host.c_str());
    return 2;
  }
  uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(res);
  if (!std::getenv("KVTOOL_LOG")) LogSetLevel(LogLevel::Warn);
  CBots bots(o, address);
  return bots.Run();
}

}  // namespace

KV_TOOL("bots", "bot players for load tests and smoke tests of kvserver", BotsMain);

}  // namespace kv::tool
