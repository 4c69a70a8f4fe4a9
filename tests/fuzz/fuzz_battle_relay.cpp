// What the game port reads from clients in a battle: two players in a fight with a
// placed monster send arbitrary relays, steps, misses and leaves, through the real
// service, the battles, the ledger and the world, over socket pairs. The relay header
// carries the battle's real id, so the checks behind it are reached.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/Log.h"
#include "common/Protocol.h"
#include "server/Accounts.h"
#include "server/AuthServices.h"
#include "server/Database.h"
#include "server/GameService.h"
#include "server/Reactor.h"
#include "server/World.h"

namespace {

using namespace kv::server;
using kv::proto::EDir;

// The fighters enter on row kMonsterY at x 176 and 175, one and two cells left of the monster.
constexpr int kMonsterX = 177, kMonsterY = 298;

// Client side of one socket pair. in holds bytes not yet parsed. id comes from command 2, and
// battle from command 27; battle stays 0 until a nonzero battle id is seen.
struct SPeer {
  int fd = -1;  // our end
  std::vector<uint8_t> in;
  uint16_t id = 0;
  uint16_t battle = 0;
};

// Built once and reused across runs, so the database, accounts and world keep their state. Each
// member is built after the ones it is given: accounts need db and resident, and game needs all of
// them.
struct SHarness {
  CDatabase db;
  CWorldData data;
  SServerConfig cfg;
  std::array<uint8_t, 32> key{};
  std::unique_ptr<CResidentHasher> resident;
  std::unique_ptr<CAccounts> accounts;
  std::unique_ptr<CLoginTickets> tickets;
  std::unique_ptr<CWorld> world;
  std::unique_ptr<CReactor> reactor;
  std::unique_ptr<CGameService> game;
  // Simulated milliseconds fed to world->Tick, started from MonotonicMs and only ever increased.
  uint64_t clock = 0;

  SHarness() {
    kv::LogSetLevel(kv::LogLevel::Off);
    std::string err;
    db.Open(":memory:", false, &err);
    // The template number 17 matches the last field of the single entry in cfg.monsterPlaces.
    STemplate monster;
    monster.number = 17;
    std::memcpy(&monster.record[rec::kTemplateText], "17", 2);
    monster.record[rec::kFigureType] = 3;
    rec::SetU32(monster.record, rec::kClass, 101);
    rec::SetU32(monster.record, rec::kHp, 40);
    rec::SetU32(monster.record, rec::kLevel, 2);
    rec::SetU32(monster.record, rec::kMoney, 50);
    rec::SetU32(monster.record, rec::kDexterity, 200);
    rec::SetU32(monster.record, rec::kBrave, 200);
    rec::SetU16(monster.record, rec::kInventory, 1);
    PrepareTemplate(monster.record);
    data.templates.push_back(monster);
    // Template 0's record is what each login sends as the new character (templates[1], pushed
    // second).
    STemplate player;
    player.number = 0;
    std::memcpy(&player.record[rec::kTemplateText], "0", 1);
    rec::SetU32(player.record, rec::kStrength, 62);
    rec::SetU32(player.record, rec::kDexterity, 13);
    PrepareTemplate(player.record);
    data.templates.push_back(player);
    data.items.resize(6);
    for (size_t i = 1; i < data.items.size(); ++i) {
      data.items[i].name = "item";
      data.items[i].weight = 1;
      data.items[i].transfer = static_cast<uint32_t>(i % 4);
      data.items[i].slot = static_cast<uint32_t>(i % 3);
    }
    data.stages[0].width = data.stages[0].height = 512;
    data.stages[0].flags.assign(512 * 512, 1);
    // No random monsters or items, so the placed monster is the only one.
    cfg.monstersPerStage = 0;
    cfg.itemsPerStage = 0;
    // One-second respawn: the 5000 ms each Run adds brings the monster back after a kill.
    cfg.monsterRespawnSec = 1;
    cfg.monsterPlaces = {{0, kMonsterX, kMonsterY, 17}};
    cfg.checkMoves = false;  // the fighters are placed beside the monster
    resident = std::make_unique<CResidentHasher>(key);
    accounts = std::make_unique<CAccounts>(db, *resident, std::vector<std::string>{}, 70);
    const char* names[2] = {"fuzz", "other"};
    for (int i = 0; i < 2; ++i) {
      SSignUp f;
      f.name = names[i];
      f.personal = "p";
      f.password = "pw";
      f.resident = names[i];
      accounts->Register(f, "$argon2id$none", resident->Hash(names[i]));
    }
    tickets = std::make_unique<CLoginTickets>(120000);
    world = std::make_unique<CWorld>(data, db, cfg, 1);
    world->Start(0);
    reactor = std::make_unique<CReactor>();
    game = std::make_unique<CGameService>(db, *accounts, *tickets, *world, cfg);
    clock = MonotonicMs();
  }

  // Loops until every byte is written. When a nonblocking send writes nothing, one reactor pass
  // lets the server drain its side before the retry.
  void Send(SPeer& p, const std::vector<uint8_t>& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(p.fd, bytes.data() + off, bytes.size() - off, MSG_DONTWAIT);
      if (n <= 0) {
        Pump();
        continue;
      }
      off += static_cast<size_t>(n);
    }
  }

  // Runs the loop and reads what the server said: the login answer and the battle entry.
  void Pump(SPeer* peers = nullptr) {
    reactor->RunOnce(0);
    if (!peers) return;
    for (int i = 0; i < 2; ++i) {
      SPeer& p = peers[i];
      uint8_t buf[65536];
      ssize_t n;
      while ((n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) p.in.insert(p.in.end(), buf, buf + n);
      size_t pos = 0;
      while (pos < p.in.size()) {
        const int cmd = p.in[pos];
        const int fixed = kv::proto::FixedBodyLength(EDir::ToClient, cmd);
        // An unknown command or a fixed body not yet complete stops parsing, and the bytes stay in
        // p.in.
        if (fixed < 0 || p.in.size() - pos < 1 + static_cast<size_t>(fixed)) break;
        const int var = kv::proto::VariableBodyLength(EDir::ToClient, cmd, &p.in[pos + 1]);
        if (var < 0) __builtin_trap();  // the server wrote a command no client can read
        const size_t total = 1 + static_cast<size_t>(fixed) + static_cast<size_t>(var);
        if (p.in.size() - pos < total) break;
        const uint8_t* body = &p.in[pos + 1];
        // The body's first two bytes are the id, low byte first: 0x34 0x12 gives 0x1234.
        if (cmd == 2) p.id = static_cast<uint16_t>(body[0] | (body[1] << 8));
        // Body bytes 2 and 3 hold the battle id, and a zero id is ignored.
        if (cmd == 27 && (body[2] | body[3])) p.battle = static_cast<uint16_t>(body[2] | (body[3] << 8));
        pos += total;
      }
      // Only whole commands are dropped; a partial tail waits for the next Pump.
      p.in.erase(p.in.begin(), p.in.begin() + static_cast<long>(pos));
    }
  }

  // Appends x low byte first.
  static void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
  }

  void Run(const uint8_t* data, size_t size) {
    // The monster killed last time is back.
    clock += 5000;
    world->Tick(clock);
    SConnectionLimits limits;
    limits.maxOutput = 1 << 20;
    // Fresh peers every run, so ids and battles are learned again from the server's answers.
    SPeer peers[2];
    const char* names[2] = {"fuzz", "other"};
    for (int i = 0; i < 2; ++i) {
      int fds[2];
      // fds[0] is handed to the reactor as the server's end and fds[1] kept as ours.
      socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
      reactor->Adopt(fds[0], *game, limits);
      peers[i].fd = fds[1];
      // A ticket for each name from the loopback address must exist before that name's login
      // arrives.
      tickets->Issue(NameKey(names[i]), INADDR_LOOPBACK, MonotonicMs());
      // The login command is byte 2, then the name zero-padded to 12 bytes, then two bytes, then
      // the whole character record.
      std::vector<uint8_t> s(13, 0);
      s[0] = 2;
      std::memcpy(&s[1], names[i], std::strlen(names[i]));
      const uint8_t store[] = {53, 50};
      s.insert(s.end(), store, store + sizeof store);
      const Record& made = this->data.templates[1].record;
      s.insert(s.end(), made.begin(), made.end());
      // Command 3: x as 176 or 175 low byte first, then 42, 1, which is 298, kMonsterY, low byte
      // first.
      const uint8_t enter[] = {3, 1, static_cast<uint8_t>(kMonsterX - 1 - i), 0, 42, 1};
      s.insert(s.end(), enter, enter + sizeof enter);
      Send(peers[i], s);
    }
    // Three passes to receive the login answers that set each peer's id.
    for (int k = 0; k < 3; ++k) Pump(peers);
    // The first challenges the monster, the second joins through the mark.
    std::vector<uint8_t> confront{24};
    Put16(confront, peers[0].id);
    Put16(confront, static_cast<uint16_t>(kFirstMonsterId));
    Send(peers[0], confront);
    for (int k = 0; k < 3; ++k) Pump(peers);
    // The warning prints at most once per process, however many runs start no battle.
    static bool warned = false;
    if (!peers[0].battle && !warned) {
      warned = true;
      std::fprintf(stderr, "fuzz_battle_relay: the harness started no battle; relays test nothing\n");
    }
    // Command 27 with the second player's id and the first player's battle id.
    if (peers[0].battle) {
      std::vector<uint8_t> join{27};
      Put16(join, peers[1].id);
      Put16(join, peers[0].battle);
      Send(peers[1], join);
      for (int k = 0; k < 3; ++k) Pump(peers);
    }
    // Records: op, length, bytes. Op bit 0 picks the client; op / 2 mod 5: a relay of
    // kind BYTE 0 with the rest as payload, a battle step, a miss, a leave, the clock.
    // The monster is 1000 (e8 03).
    size_t pos = 0;
    // Each record needs two header bytes, and its length is clamped to what is left. With size 5
    // and data[1] = 200, len is min(200, 3) = 3.
    while (pos + 2 <= size) {
      const uint8_t op = data[pos];
      const size_t len = std::min<size_t>(data[pos + 1], size - pos - 2);
      const uint8_t* p = data + pos + 2;
      pos += 2 + len;
      SPeer& from = peers[op & 1];
      std::vector<uint8_t> cmd;
      switch ((op >> 1) % 5) {
        case 0: {
          if (len < 1) break;
          // Relay layout: 30, 0, the battle id (the sender's, or the first player's if the sender
          // has none), the kind, the payload length, then the payload. These seven header bytes
          // are why the id rewrite starts at index 7.
          cmd = {30, 0};
          Put16(cmd, from.battle ? from.battle : peers[0].battle);
          cmd.push_back(p[0]);
          Put16(cmd, static_cast<uint16_t>(len - 1));
          cmd.insert(cmd.end(), p + 1, p + len);
          // Ids vary from run to run: 0xFFFF names the sender, 0xFFFE the other player.
          for (size_t k = 7; k + 1 < cmd.size(); k += 2) {
            const uint16_t v = static_cast<uint16_t>(cmd[k] | (cmd[k + 1] << 8));
            const uint16_t id = v == 0xFFFF ? from.id : v == 0xFFFE ? peers[(op & 1) ^ 1].id : v;
            cmd[k] = static_cast<uint8_t>(id);
            cmd[k + 1] = static_cast<uint8_t>(id >> 8);
          }
          break;
        }
        case 1:
          cmd = {32};
          Put16(cmd, from.id);
          // Up to four record bytes, zero-padded so the step command is seven bytes long.
          cmd.insert(cmd.end(), p, p + std::min<size_t>(len, 4));
          cmd.resize(7, 0);
          break;
        case 2:
          cmd = {31};
          Put16(cmd, from.id);
          Put16(cmd, static_cast<uint16_t>(kFirstMonsterId));
          Put16(cmd, 0);
          break;
        case 3:
          cmd = {34};
          Put16(cmd, from.id);
          break;
        default:
          // Advances 33 ms times the first byte, or 33 ms for an empty record; p[0] = 10 gives 330
          // ms, and p[0] = 0 adds nothing.
          clock += 33u * (len ? p[0] : 1);
          world->Tick(clock);
          break;
      }
      // A relay record with no bytes builds no command, so nothing is sent.
      if (!cmd.empty()) Send(from, cmd);
      Pump(peers);
    }
    // A final two seconds lets timed battle rules run before the peers hang up.
    clock += 2000;
    world->Tick(clock);
    Pump(peers);
    ::close(peers[0].fd);
    ::close(peers[1].fd);
    // Three passes after closing, so the server sees both hangups before the next run adopts new
    // sockets.
    for (int k = 0; k < 3; ++k) reactor->RunOnce(0);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Created on the first input and never destroyed; every run shares it.
  static SHarness* h = new SHarness();
  h->Run(data, size);
  return 0;
}
