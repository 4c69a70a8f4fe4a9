/*
 * Builds the server from its parts and wires them together. It opens or creates the database,
 * loads the world data and gets the resident-number key, then creates the reactor, work queue,
 * hashers, accounts, tickets, live world and services, each after the parts it takes references
 * to. Start then opens each listening port with its own connection limits. It also registers
 * repeating timers for the world tick, the login tick, ticket expiry with housekeeping, and a
 * status line every minute. Run, Stop and StopOnSignals forward to the reactor and do nothing
 * useful until Start has created it. RunAdminAction works on its own: it opens an existing
 * database without a reactor and changes one account.
 */
#include "server/Server.h"

#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <random>

#include "common/DataDir.h"
#include "common/Log.h"
#include "common/Settings.h"
#include "common/TextCode.h"
#include "server/Accounts.h"
#include "server/AuthServices.h"
#include "server/Database.h"
#include "server/GameService.h"
#include "server/Reactor.h"
#include "server/UpdateService.h"
#include "server/WorkQueue.h"
#include "server/World.h"
#include "server/WorldData.h"

namespace kv::server {

namespace {

// The game's pack as the game's programs find theirs (beside the program, then the
// data folders of a system installation).
std::string DefaultPack() {
  return FindDataDir() + "/Resource.dat";
}

// The default place is made when missing; a folder the operator named must exist, so
// that a mistyped path is reported instead of quietly holding a new, empty database.
// An operator action changes an existing database only.
int OpenDatabase(const SServerConfig& cfg, CDatabase& db, bool create, std::string* error) {
  // An empty dbPath means the default location. Only that default folder is ever created, and only
  // when create is set, so a missing named folder fails the stat check below.
  std::string path = cfg.dbPath.empty() ? DefaultDatabasePath() : cfg.dbPath;
  size_t slash = path.rfind('/');
  // A bare file name has no folder to check, and "/name" lies in the root (slash 0). Both go
  // straight to Open.
  if (slash != std::string::npos && slash > 0) {
    std::string folder = path.substr(0, slash);
    if (cfg.dbPath.empty() && create) MakeDirs(folder, 0700);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      if (error) *error = "database folder " + folder + " does not exist";
      return -1;
    }
  }
  SDatabaseOptions o;
  o.fullSync = cfg.fullSync;
  o.create = create;
  // The value is widened before multiplying so that large settings cannot overflow int; 4096 KiB
  // becomes 4194304 bytes.
  o.walLimitBytes = static_cast<int64_t>(cfg.walLimitKiB) * 1024;
  return db.Open(path, o, error);
}

// The key of the resident-number hash: from the settings, else made once and kept
// in the database so that hashes stay comparable across restarts.
bool ResidentKey(const SServerConfig& cfg, CDatabase& db, std::array<uint8_t, 32>& key) {
  // A configured key takes precedence and is never written to the database. If it does not parse,
  // false is returned and Start fails.
  if (!cfg.residentKeyHex.empty()) return ParseKeyHex(cfg.residentKeyHex, key);
  std::vector<uint8_t> stored;
  // A stored value of the wrong length is treated as absent and replaced by a new random key.
  if (db.GetValue("resident_key", stored) && stored.size() == key.size()) {
    std::copy(stored.begin(), stored.end(), key.begin());
    return true;
  }
  randombytes_buf(key.data(), key.size());
  KV_WARN("no resident_key setting: a new key was made and kept in the database");
  // The new key is committed in its own transaction. A failure of either SetValue or Commit makes
  // Start fail.
  CTransaction tx(db);
  return db.SetValue("resident_key", std::vector<uint8_t>(key.begin(), key.end())) && tx.Commit();
}

// The connection limit, lowered to what the descriptor limit allows: the database,
// the listeners and the loop need some too.
size_t ConnectionCap(const SServerConfig& cfg) {
  constexpr rlim_t kReserve = 32;
  auto want = static_cast<rlim_t>(cfg.maxConnections) + kReserve;
  rlimit rl{};
  // If the limit cannot be read, the configured count is used unchanged.
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return static_cast<size_t>(cfg.maxConnections);
  // Example: maxConnections 1000 wants 1032 descriptors. With a soft limit of 1024 and a hard
  // limit of 4096, the soft limit is raised to 1032 and 1000 is kept. With a hard limit of 1024,
  // the soft limit stays at 1024 and the cap below becomes 992.
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
    rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max == RLIM_INFINITY || rl.rlim_max >= want ? want : rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= want) return static_cast<size_t>(cfg.maxConnections);
  // At a limit of 64 or less, half the limit goes to connections instead; a limit of 40 gives 20.
  size_t cap = rl.rlim_cur > kReserve * 2 ? static_cast<size_t>(rl.rlim_cur - kReserve) : static_cast<size_t>(rl.rlim_cur / 2);
  KV_WARN("server: the descriptor limit (%llu) allows %zu connections, not net.max_connections=%d",
          static_cast<unsigned long long>(rl.rlim_cur), cap, cfg.maxConnections);
  return cap;
}

}  // namespace

// The services hold references to the earlier members, so Start creates them in dependency order.
struct CServer::SParts {
  CDatabase db;
  CWorldData world;
  std::unique_ptr<CReactor> reactor;
  std::unique_ptr<CWorkQueue> work;
  std::unique_ptr<CResidentHasher> resident;
  std::unique_ptr<CPasswordHasher> hasher;
  std::unique_ptr<CAccounts> accounts;
  std::unique_ptr<CLoginTickets> tickets;
  std::unique_ptr<CWorld> live;
  std::unique_ptr<CSignUpService> signUp;
  std::unique_ptr<CLoginService> login;
  std::unique_ptr<CGameService> game;
  std::unique_ptr<CUpdateService> update;
};

CServer::CServer(SServerConfig cfg) : m_cfg(std::move(cfg)), m_parts(std::make_unique<SParts>()) {}

CServer::~CServer() {
  if (!m_parts) return;
  // Workers first: nothing may post back into a loop that is going away.
  m_parts->work.reset();
  // The reactor is reset before SParts destroys the services and world that its timers and
  // connections point into.
  m_parts->reactor.reset();
}

int CServer::Start(std::string* error, const CWorldData* world) {
  auto& p = *m_parts;
  // Must succeed before ResidentKey calls randombytes_buf.
  if (sodium_init() < 0) {
    if (error) *error = "libsodium cannot start";
    return -1;
  }
  if (OpenDatabase(m_cfg, p.db, true, error) != 0) return -1;
  // Given world data is copied, so the caller's object need not outlive the server.
  if (world) {
    p.world = *world;
  } else {
    std::string pack = m_cfg.packPath.empty() ? DefaultPack() : m_cfg.packPath;
    if (LoadWorldData(pack, p.world, error) != 0) return -1;
  }
  std::array<uint8_t, 32> key{};
  if (!ResidentKey(m_cfg, p.db, key)) {
    if (error) *error = "cannot keep the resident number key in the database";
    return -1;
  }
  p.reactor = std::make_unique<CReactor>();
  // The work queue takes a reference to the reactor, so the reactor is made first.
  p.work = std::make_unique<CWorkQueue>(*p.reactor, m_cfg.workers, static_cast<size_t>(m_cfg.queueMax));
  p.resident = std::make_unique<CResidentHasher>(key);
  p.hasher =
      std::make_unique<CPasswordHasher>(m_cfg.passwordOps, static_cast<size_t>(m_cfg.passwordMemKiB) * 1024);
  p.accounts = std::make_unique<CAccounts>(p.db, *p.resident, m_cfg.reservedNames, m_cfg.accessDefault);
  p.tickets = std::make_unique<CLoginTickets>(static_cast<uint64_t>(m_cfg.ticketSeconds) * 1000);
  p.live = std::make_unique<CWorld>(p.world, p.db, m_cfg, std::random_device{}());
  // A failure here leaves the database open; the destructor releases everything already made.
  if (p.live->Start(MonotonicMs()) != 0) {
    if (error) *error = "cannot read the ground items from the database";
    return -1;
  }
  p.signUp = std::make_unique<CSignUpService>(*p.accounts, *p.work, *p.hasher, m_cfg);
  p.login = std::make_unique<CLoginService>(*p.accounts, *p.work, *p.tickets, m_cfg);
  p.game = std::make_unique<CGameService>(p.db, *p.accounts, *p.tickets, *p.live, m_cfg);

  p.reactor->SetMaxConnections(ConnectionCap(m_cfg));
  p.reactor->SetAcceptPause(static_cast<uint64_t>(m_cfg.acceptPauseMs));
  // The sign-up and login ports share these limits: 4 KiB buffers each way, a deadline per request
  // taken from requestTimeoutSec, and the per-address cap.
  SConnectionLimits request;
  request.maxInput = 4096;
  request.maxOutput = 4096;
  request.deadlineMs = static_cast<uint64_t>(m_cfg.requestTimeoutSec) * 1000;
  request.maxPerAddress = static_cast<size_t>(m_cfg.maxPerAddress);
  // The game port has no deadline, a larger input buffer and the configured output limit.
  SConnectionLimits game;
  game.maxInput = 96 * 1024;
  game.maxOutput = m_cfg.maxOutputBytes;
  game.maxPerAddress = static_cast<size_t>(m_cfg.maxPerAddress);
  // Listen returns the port actually bound, which differs from the setting when that is 0. After a
  // failure, ports opened earlier stay open until the server is destroyed.
  m_portSignUp = p.reactor->Listen(m_cfg.bind, m_cfg.portSignUp, *p.signUp, request, error);
  if (m_portSignUp < 0) return -1;
  m_portLogin = p.reactor->Listen(m_cfg.bind, m_cfg.portLogin, *p.login, request, error);
  if (m_portLogin < 0) return -1;
  m_portGame = p.reactor->Listen(m_cfg.bind, m_cfg.portGame, *p.game, game, error);
  if (m_portGame < 0) return -1;
  // The update service runs when its port is 0 or more, or when a release folder is named. With
  // only the release folder set, port 9020 is used.
  if (m_cfg.portUpdate >= 0 || !m_cfg.releaseDir.empty()) {
    SUpdateServiceConfig uc;
    std::string pack = m_cfg.packPath.empty() ? DefaultPack() : m_cfg.packPath;
    size_t slash = pack.rfind('/');
    // The pack's folder. A bare name gives ".", and a pack at the root gives "/" because slash 0
    // keeps one character. "/srv/kv/Resource.dat" gives "/srv/kv".
    uc.folder = slash == std::string::npos ? "." : pack.substr(0, slash ? slash : 1);
    uc.releases = m_cfg.releaseDir;
    uc.rateBytesPerSec = uint64_t(m_cfg.updateRate);
    uc.maxPerAddress = m_cfg.updatePerAddress;
    p.update = std::make_unique<CUpdateService>(*p.reactor, uc);
    // Builds a first snapshot now, so a missing version file or unreadable release stops startup
    // instead of failing every connection.
    if (!p.update->CheckServable(error)) return -1;
    SConnectionLimits upd;
    upd.maxInput = 4096;
    upd.maxOutput = 1 << 20;
    m_portUpdate = p.reactor->Listen(m_cfg.bind, m_cfg.portUpdate >= 0 ? m_cfg.portUpdate : 9020, *p.update, upd, error);
    if (m_portUpdate < 0) return -1;
  }

  // Plain pointers are captured; the timers live in the reactor, which the destructor resets
  // before these objects are freed.
  CWorld* live = p.live.get();
  CGameService* svc = p.game.get();
  CLoginTickets* tickets = p.tickets.get();
  CLoginService* login = p.login.get();
  p.reactor->AddTimer(static_cast<uint64_t>(m_cfg.tickMs), [live] { live->Tick(MonotonicMs()); });
  p.reactor->AddTimer(100, [login] { login->Tick(MonotonicMs()); });
  p.reactor->AddTimer(1000, [svc, tickets] {
    uint64_t now = MonotonicMs();
    tickets->Expire(now);
    svc->Housekeeping(now);
  });
  p.reactor->AddTimer(60000, [svc] {
    KV_INFO("server: %zu players, %llu commands handled", svc->PlayerCount(),
            static_cast<unsigned long long>(svc->CommandsHandled()));
  });
  return 0;
}

// -1 when Start never got as far as creating the reactor.
int CServer::Run() {
  return m_parts->reactor ? m_parts->reactor->Run() : -1;
}

void CServer::Stop() {
  if (m_parts->reactor) m_parts->reactor->Stop();
}

void CServer::StopOnSignals() {
  if (m_parts->reactor) m_parts->reactor->StopOnSignals();
}

int RunAdminAction(const SServerConfig& cfg, const std::string& verb, const std::string& name, int value,
                   std::string* error) {
  CDatabase db;
  if (OpenDatabase(cfg, db, false, error) != 0) return -1;
  std::array<uint8_t, 32> key{};
  CResidentHasher resident(key);  // not used by these actions
  // No reserved names: only suspension and access are changed here.
  CAccounts accounts(db, resident, {}, cfg.accessDefault);
  // The accounts are looked up by the CP949 form of the UTF-8 name given.
  std::string cp = Utf8ToCp949(name);
  bool ok = false;
  if (verb == "suspend" || verb == "unsuspend")
    ok = accounts.SetSuspended(cp, verb == "suspend");
  else if (verb == "access")
    ok = accounts.SetAccess(cp, value);
  // Any failure is reported as an unknown character, including a verb that matches no branch.
  if (!ok && error) *error = "no character named '" + name + "'";
  return ok ? 0 : -1;
}

}  // namespace kv::server
