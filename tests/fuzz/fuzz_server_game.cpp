// What the game port reads from a client, after a valid login and a new character:
// arbitrary command streams through the real service, the ledger, the world and the
// database, over a socket pair.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/Log.h"
#include "server/Accounts.h"
#include "server/AuthServices.h"
#include "server/Database.h"
#include "server/GameService.h"
#include "server/Reactor.h"
#include "server/World.h"

namespace {

using namespace kv::server;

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

  SHarness() {
    kv::LogSetLevel(kv::LogLevel::Off);
    std::string err;
    db.Open(":memory:", false, &err);
    STemplate monster;
    monster.number = 17;
    monster.record[rec::kFigureType] = 3;
    std::memcpy(&monster.record[0], "Remora", 6);
    data.templates.push_back(monster);
    // The figure both players make their new characters from; it carries items 1 to 3
    // and 60 and 96, which have no records.
    STemplate player;
    player.number = 0;
    std::memcpy(&player.record[rec::kTemplateText], "0", 1);
    rec::SetU32(player.record, rec::kStrength, 17);
    PrepareTemplate(player.record);
    data.templates.push_back(player);
    data.items.resize(6);
    for (size_t i = 1; i < data.items.size(); ++i) {
      data.items[i].name = "item";
      data.items[i].weight = 1;
      data.items[i].transfer = static_cast<uint32_t>(i % 5);
      data.items[i].slot = static_cast<uint32_t>(i % 3);
      data.items[i].classRestriction = static_cast<uint32_t>(i % 4);
    }
    data.stages[0].width = data.stages[0].height = 512;
    data.stages[0].flags.assign(512 * 512, 1);
    cfg.monstersPerStage = 4;
    cfg.itemsPerStage = 8;
    resident = std::make_unique<CResidentHasher>(key);
    accounts = std::make_unique<CAccounts>(db, *resident, std::vector<std::string>{}, 70);
    SSignUp f;
    f.name = "fuzz";
    f.personal = "p";
    f.password = "pw";
    f.resident = "900101-1234568";
    std::vector<uint8_t> rk = resident->Hash("9001011234568");
    accounts->Register(f, "$argon2id$none", rk);
    f.name = "other";
    f.resident = "x";
    accounts->Register(f, "$argon2id$none", resident->Hash("x"));
    tickets = std::make_unique<CLoginTickets>(120000);
    world = std::make_unique<CWorld>(data, db, cfg, 1);
    world->Start(0);
    reactor = std::make_unique<CReactor>();
    game = std::make_unique<CGameService>(db, *accounts, *tickets, *world, cfg);
  }

  // One client: logs in as "fuzz" (an operator), a second one as "other", then sends DATA.
  void Run(const uint8_t* data, size_t size) {
    SConnectionLimits limits;
    limits.maxOutput = 1 << 20;
    int fds[2][2];
    std::vector<uint8_t> streams[2];
    const char* names[2] = {"other", "fuzz"};
    for (int i = 0; i < 2; ++i) {
      socketpair(AF_UNIX, SOCK_STREAM, 0, fds[i]);
      reactor->Adopt(fds[i][0], *game, limits);
      tickets->Issue(NameKey(names[i]), INADDR_LOOPBACK, MonotonicMs());
      uint8_t login[13] = {2};
      std::memcpy(login + 1, names[i], std::strlen(names[i]));
      streams[i].assign(login, login + 13);
      // A new character from the template, as the login's new-character step sends it.
      const uint8_t store[] = {53, 50};
      streams[i].insert(streams[i].end(), store, store + sizeof store);
      const Record& made = this->data.templates[1].record;
      streams[i].insert(streams[i].end(), made.begin(), made.end());
      // Both enter the first stage next to each other.
      const uint8_t enter[] = {3, 1, 175, 0, 42, 1};
      streams[i].insert(streams[i].end(), enter, enter + sizeof enter);
    }
    streams[1].insert(streams[1].end(), data, data + size);
    for (int i = 0; i < 2; ++i) {
      size_t off = 0;
      while (off < streams[i].size()) {
        ssize_t n = ::send(fds[i][1], streams[i].data() + off, streams[i].size() - off, MSG_DONTWAIT);
        if (n <= 0) {
          reactor->RunOnce(0);
          Drain(fds[i][1]);
          continue;
        }
        off += static_cast<size_t>(n);
      }
      reactor->RunOnce(0);
    }
    for (int k = 0; k < 4; ++k) {
      reactor->RunOnce(0);
      Drain(fds[0][1]);
      Drain(fds[1][1]);
    }
    ::close(fds[1][1]);
    ::close(fds[0][1]);
    for (int k = 0; k < 3; ++k) reactor->RunOnce(0);
  }

  static void Drain(int fd) {
    uint8_t buf[65536];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SHarness* h = new SHarness();
  h->Run(data, size);
  return 0;
}
