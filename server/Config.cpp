/*
 * Reads the server's settings into an SServerConfig from name=value files and from the command
 * line, and supplies the usage text and a few defaults. ParseCommandLine first loads every
 * --config file in the order given, then applies the other options. Options therefore override
 * file values wherever they stand on the line. Every named setting, from a file or from an option,
 * goes through SetValue: the table of bounded integer keys first, then the keys that need special
 * parsing. Failures report a message through the optional error string, with the file path and
 * line number for file errors.
 */
#include "server/Config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/Log.h"
#include "common/TextCode.h"

namespace kv::server {

namespace {

// Parses the whole string as a base-10 integer within lo..hi inclusive. errno catches values
// beyond long long, and *end rejects trailing text, so "12x" fails. The empty check is needed
// because strtoll on "" stops at the terminator and would pass as 0.
bool ToInt(const std::string& s, long long lo, long long hi, long long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Splits a comma list, trims spaces and tabs from each item and drops empty items, so "a, ,b,"
// yields two names.
std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> out;
  size_t i = 0;
  // The <= lets the text after the last comma be taken as an item; when j reaches the end, i
  // becomes size+1 and the loop stops.
  while (i <= list.size()) {
    size_t j = list.find(',', i);
    if (j == std::string::npos) j = list.size();
    std::string item = list.substr(i, j - i);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.erase(item.begin());
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.pop_back();
    // Settings are UTF-8; the game's names are code page 949.
    if (!item.empty()) out.push_back(Utf8ToCp949(item));
    i = j + 1;
  }
  return out;
}

// A setting name with its inclusive bounds and a pointer to the int member it fills, so that one
// loop in SetValue can set any of these fields.
struct SIntKey {
  const char* name;
  long long lo, hi;
  int SServerConfig::*field;
};

// Every hi here fits in int, because SetValue narrows the parsed value to int; wider settings such
// as update.rate are handled by hand instead.
const SIntKey kIntKeys[] = {
    {"port.signup", 0, 65535, &SServerConfig::portSignUp},
    {"port.login", 0, 65535, &SServerConfig::portLogin},
    {"port.game", 0, 65535, &SServerConfig::portGame},
    {"port.update", 0, 65535, &SServerConfig::portUpdate},
    {"update.per_address", 1, 1000, &SServerConfig::updatePerAddress},
    {"access.default", -32768, 32767, &SServerConfig::accessDefault},
    {"access.login_min", -32768, 32767, &SServerConfig::accessLoginMin},
    {"access.operator", -32768, 32767, &SServerConfig::accessOperator},
    {"workers", 1, 64, &SServerConfig::workers},
    {"auth.queue_max", 1, 100000, &SServerConfig::queueMax},
    {"auth.queue_per_address", 1, 100000, &SServerConfig::queuePerAddress},
    {"login.free_failures", 0, 1000, &SServerConfig::loginFreeFailures},
    {"login.max_delay_seconds", 1, 3600, &SServerConfig::loginMaxDelaySec},
    {"net.max_connections", 1, 1000000, &SServerConfig::maxConnections},
    {"net.max_per_address", 1, 1000000, &SServerConfig::maxPerAddress},
    {"net.accept_pause_ms", 10, 60000, &SServerConfig::acceptPauseMs},
    {"db.wal_limit_kib", 64, 1 << 20, &SServerConfig::walLimitKiB},
    {"request_timeout", 1, 3600, &SServerConfig::requestTimeoutSec},
    {"game.login_timeout", 1, 3600, &SServerConfig::gameLoginTimeoutSec},
    {"game.ticket_seconds", 1, 86400, &SServerConfig::ticketSeconds},
    {"game.gift_timeout", 1, 3600, &SServerConfig::giftTimeoutSec},
    {"chat.max_bytes", 2, 65535, &SServerConfig::maxChatBytes},
    {"chat.per_second", 1, 10000, &SServerConfig::chatPerSecond},
    {"chat.burst", 1, 10000, &SServerConfig::chatBurst},
    {"game.walks_per_second", 1, 10000, &SServerConfig::walksPerSecond},
    {"game.walk_burst", 1, 10000, &SServerConfig::walkBurst},
    {"game.walk_slack_ms", 0, 60000, &SServerConfig::walkSlackMs},
    {"world.tick_ms", 10, 10000, &SServerConfig::tickMs},
    {"monsters.per_stage", 0, 5000, &SServerConfig::monstersPerStage},
    {"monsters.step_ms", 50, 600000, &SServerConfig::monsterStepMs},
    {"monsters.wander_radius", 1, 511, &SServerConfig::wanderRadius},
    {"monsters.respawn_seconds", 1, 86400, &SServerConfig::monsterRespawnSec},
    {"items.per_stage", 0, 10000, &SServerConfig::itemsPerStage},
    {"items.respawn_seconds", 1, 86400, &SServerConfig::itemRespawnSec},
};

// Matches the key against the integer table first and then the remaining names. An unknown key is
// an error rather than being ignored, and an out-of-range value never changes cfg. bind, db, pack
// and release are stored as given, without checks.
bool SetValue(SServerConfig& cfg, const std::string& key, const std::string& value, std::string* error) {
  auto bad = [&] {
    if (error) *error = "bad value for " + key + ": '" + value + "'";
    return false;
  };
  for (const auto& k : kIntKeys) {
    if (key != k.name) continue;
    long long v;
    if (!ToInt(value, k.lo, k.hi, &v)) return bad();
    cfg.*(k.field) = static_cast<int>(v);
    return true;
  }
  long long v;
  if (key == "bind") {
    cfg.bind = value;
  } else if (key == "db") {
    cfg.dbPath = value;
  } else if (key == "pack") {
    cfg.packPath = value;
  } else if (key == "release") {
    cfg.releaseDir = value;
  } else if (key == "update.rate") {
    // The upper bound of 2^40 is larger than int can hold, so this key is not in the table.
    if (!ToInt(value, 0, 1LL << 40, &v)) return bad();
    cfg.updateRate = v;
  } else if (key == "game.check_moves") {
    if (!ToInt(value, 0, 1, &v)) return bad();
    cfg.checkMoves = v != 0;
  } else if (key == "db.full_sync") {
    if (!ToInt(value, 0, 1, &v)) return bad();
    cfg.fullSync = v != 0;
  } else if (key == "reserved_names") {
    cfg.reservedNames = SplitNames(value);
  } else if (key == "operators") {
    cfg.operators = SplitNames(value);
  } else if (key == "resident_key") {
    // The hex text is parsed only to validate it; cfg keeps the 64-character text, not the bytes.
    std::array<uint8_t, 32> k;
    if (!ParseKeyHex(value, k)) return bad();
    cfg.residentKeyHex = value;
  } else if (key == "password.ops") {
    if (!ToInt(value, 1, 1000, &v)) return bad();
    cfg.passwordOps = static_cast<uint64_t>(v);
  } else if (key == "password.mem_kib") {
    if (!ToInt(value, 8, 4 * 1024 * 1024, &v)) return bad();
    cfg.passwordMemKiB = static_cast<uint64_t>(v);
  } else if (key == "monsters.place") {
    // On failure cfg.monsterPlaces stays as it was, because ParseMonsterPlaces assigns its output
    // only at the end.
    if (!ParseMonsterPlaces(value, &cfg.monsterPlaces)) return bad();
  } else if (key == "net.max_output") {
    if (!ToInt(value, 4096, 1LL << 30, &v)) return bad();
    cfg.maxOutputBytes = static_cast<size_t>(v);
  } else {
    if (error) *error = "unknown setting '" + key + "'";
    return false;
  }
  return true;
}

}  // namespace

// Each comma-separated item is STAGE:X:Y:TEMPLATE, bounded to 0..4, 0..511, 0..511 and 0..65535.
// For example, "1:10:20:7, 2:5:5:3," gives two places; the final empty item ends the loop. An
// empty text, or an empty item anywhere else, makes the whole parse fail.
bool ParseMonsterPlaces(const std::string& text, std::vector<SMonsterPlace>* out) {
  std::vector<SMonsterPlace> places;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find(',', i);
    if (j == std::string::npos) j = text.size();
    std::string item = text.substr(i, j - i);
    i = j + 1;
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.erase(item.begin());
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.pop_back();
    if (item.empty()) {
      // Accepted only as the last item and only after at least one place; a lone "," or an empty
      // text has no place and is rejected.
      if (j == text.size() && !places.empty()) break;  // a trailing comma
      return false;
    }
    long long v[4];
    size_t at = 0;
    for (int k = 0; k < 4; ++k) {
      // The fourth field runs to the end of the item, so "1:2:3:4:5" fails: "4:5" is not an
      // integer.
      size_t colon = k < 3 ? item.find(':', at) : item.size();
      if (colon == std::string::npos) return false;
      static const long long kHi[4] = {4, 511, 511, 65535};
      if (!ToInt(item.substr(at, colon - at), 0, kHi[k], &v[k])) return false;
      at = colon + 1;
    }
    places.push_back({static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])});
  }
  *out = std::move(places);
  return true;
}

// The names go through SplitNames like configured ones, so they end up converted to the game's
// code page too.
std::vector<std::string> DefaultReservedNames() {
  return SplitNames("operator, admin, administrator, gm, server, system, 운영자, 관리자, 서버");
}

// Variables that are empty count as unset. Without HOME the path is relative to the working
// directory.
std::string DefaultDatabasePath() {
  std::string base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
    base = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    base = std::string(h) + "/.local/share";
  else
    base = ".";
  return base + "/kvserver/kvserver.db";
}

// Requires exactly 64 hex digits, in either case, high digit first: "1f" gives byte 31. On a bad
// digit, false is returned after earlier bytes of key have already been written.
bool ParseKeyHex(const std::string& text, std::array<uint8_t, 32>& key) {
  if (text.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = text[2 * i + static_cast<size_t>(k)];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    key[i] = static_cast<uint8_t>(v);
  }
  return true;
}

// Spaces around names and values are layout, as in "port.game = 9000".
static std::string Trim(const std::string& s) {
  const char* space = " \t\r\n";
  size_t b = s.find_first_not_of(space);
  // A line of only blanks becomes empty, which LoadConfigFile skips.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(space) - b + 1);
}

bool LoadConfigFile(const std::string& path, SServerConfig& cfg, std::string* error) {
  // Read line by line (not through CSettings) so that an unknown or misspelt name is
  // reported instead of ignored.
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    if (error) *error = "cannot read config file " + path;
    return false;
  }
  char line[4096];
  int number = 0;
  bool ok = true;
  // Reading stops at the first bad line, but settings from lines before it stay applied to cfg.
  while (ok && std::fgets(line, sizeof line, f)) {
    ++number;
    const std::string l = Trim(line);
    // Lines starting with # or ; are comments. Only the first '=' divides name from value, so the
    // value may itself contain '='.
    if (l.empty() || l[0] == '#' || l[0] == ';') continue;
    size_t eq = l.find('=');
    if (eq == std::string::npos) {
      if (error) *error = path + ":" + std::to_string(number) + ": expected name=value";
      ok = false;
      break;
    }
    std::string err;
    // Both sides are trimmed: "port.game = 9000" sets key "port.game" to "9000".
    if (!SetValue(cfg, Trim(l.substr(0, eq)), Trim(l.substr(eq + 1)), &err)) {
      if (error) *error = path + ":" + std::to_string(number) + ": " + err;
      ok = false;
    }
  }
  std::fclose(f);
  return ok;
}

// The text describes options and settings; the actual defaults are whatever the SServerConfig
// initialisers hold.
const char* UsageText() {
  return "usage: kvserver [OPTIONS]\n"
         "\n"
         "The reference game server: sign-up, login and game services on one event loop.\n"
         "When ready it prints one line 'listening SERVICE PORT' per service.\n"
         "\n"
         "options:\n"
         "  --config FILE        settings file of name=value lines (read first)\n"
         "  --bind ADDR          address or host name to listen on, IPv4 or IPv6 (default\n"
         "                       127.0.0.1: this machine only; 0.0.0.0 or :: for everyone)\n"
         "  --port-signup PORT   sign-up service (default 8000; 0 takes a free port)\n"
         "  --port-login PORT    login service (default 8010)\n"
         "  --port-game PORT     game service (default 8020)\n"
         "  --port-update PORT   update service for ruvane (off unless given or --release is;\n"
         "                       then 9020)\n"
         "  --release DIR        serve the release DIR/current made by kvtool release (default:\n"
         "                       the installation beside the pack)\n"
         "  --update-rate N      bytes per second per update connection (default 0: no limit)\n"
         "  --db FILE            SQLite database, made when missing in a folder that exists\n"
         "                       (default $XDG_DATA_HOME/kvserver/kvserver.db)\n"
         "  --pack FILE          resource pack with the world data (default Resource.dat beside\n"
         "                       the program)\n"
         "  --log LEVEL          debug, info, warn, error or off (default info; also KVSERVER_LOG)\n"
         "  --help               this text\n"
         "\n"
         "operator actions (change the database and exit):\n"
         "  --suspend NAME       refuse logins of a character ('STOP')\n"
         "  --unsuspend NAME     allow them again\n"
         "  --set-access NAME N  set a character's access level\n"
         "\n"
         "limits of the config file (default):\n"
         "  net.max_connections      open connections of all ports together (1000; lowered to\n"
         "                           what the descriptor limit allows)\n"
         "  net.max_per_address      open connections of one address to one port (64)\n"
         "  net.accept_pause_ms      no accepting this long when descriptors run out (1000)\n"
         "  request_timeout          seconds for a sign-up or login request to arrive whole (10)\n"
         "  auth.queue_max           password checks waiting for a worker (64); more: refused\n"
         "  auth.queue_per_address   of those, from one address (4)\n"
         "  login.free_failures      failed logins of an address or a character before each\n"
         "                           further attempt waits, 1 s doubling (5)\n"
         "  login.max_delay_seconds  the longest such wait (20)\n"
         "  db.wal_limit_kib         the database's write-ahead log is cut back to this (4096)\n"
         "  chat.per_second          chat lines a player may send a second, whispers counted\n"
         "                           apart (2); the excess is dropped\n"
         "  chat.burst               chat lines or whispers sent at once before that holds (10)\n"
         "  game.walks_per_second    steps a player may send a second (10); the excess is\n"
         "                           refused and the player put back on the server's cell\n"
         "  game.walk_burst          steps sent at once before that holds (20)\n"
         "  game.walk_slack_ms       a step goes to a neighbouring cell no sooner than the\n"
         "                           character's speed allows, with this much time to spare for\n"
         "                           late commands (1000)\n"
         "  game.check_moves         1: steps and stage entries are checked as above, a stage\n"
         "                           entered only at the player's cell, an exit's arrival or a\n"
         "                           fixed place (1); 0: anywhere on the stage\n"
         "  game.ticket_seconds      a launcher login admits a game login of its address this\n"
         "                           long (20)\n"
         "\n"
         "settings of the config file: bind, port.signup, port.login, port.game, port.update,\n"
         "release, update.rate, update.per_address, db, pack,\n"
         "db.full_sync, reserved_names, operators (comma-separated names), access.default,\n"
         "access.login_min, access.operator, resident_key (64 hex digits), password.ops,\n"
         "password.mem_kib, workers, request_timeout, game.login_timeout, game.ticket_seconds,\n"
         "net.max_output, chat.max_bytes, chat.per_second, chat.burst, game.walks_per_second,\n"
         "game.walk_burst, game.walk_slack_ms, game.check_moves,\n"
         "world.tick_ms, monsters.per_stage, monsters.step_ms,\n"
         "monsters.wander_radius, monsters.respawn_seconds, monsters.place (STAGE:X:Y:TEMPLATE,\n"
         "comma-separated: monsters on fixed cells), items.per_stage, items.respawn_seconds.\n";
}

// Returns true with *help set as soon as --help or -h is met. By then every config file has
// already loaded, so an error in one is reported even with --help.
bool ParseCommandLine(const std::vector<std::string>& args, SServerConfig& cfg, SAdminAction* action,
                      bool* help, std::string* error) {
  *help = false;
  // First pass: only --config, so that file values come before any option whatever the argument
  // order.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config") {
      if (i + 1 >= args.size()) {
        if (error) *error = "--config needs a file";
        return false;
      }
      if (!LoadConfigFile(args[i + 1], cfg, error)) return false;
    }
  }
  static const struct {
    const char* flag;
    const char* key;
  } kFlags[] = {{"--bind", "bind"},
                {"--port-signup", "port.signup"},
                {"--port-login", "port.login"},
                {"--port-game", "port.game"},
                {"--port-update", "port.update"},
                {"--release", "release"},
                {"--update-rate", "update.rate"},
                {"--db", "db"},
                {"--pack", "pack"}};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto need = [&](size_t n) {
      if (i + n < args.size()) return true;
      if (error) *error = a + " needs " + (n == 1 ? "a value" : "two values");
      return false;
    };
    if (a == "--help" || a == "-h") {
      *help = true;
      return true;
    }
    // The file was already loaded in the first pass; skip its name.
    if (a == "--config") {
      ++i;
      continue;
    }
    bool matched = false;
    for (const auto& f : kFlags) {
      if (a != f.flag) continue;
      // Options reuse SetValue, so they are checked exactly like file settings. When one is
      // repeated, the last value wins.
      if (!need(1) || !SetValue(cfg, f.key, args[++i], error)) return false;
      matched = true;
    }
    if (matched) continue;
    if (a == "--log") {
      if (!need(1)) return false;
      const std::string& v = args[++i];
      // A level's position in this list is what gets passed as the LogLevel value.
      static const char* const kLevels[] = {"debug", "info", "warn", "error", "off"};
      bool found = false;
      for (int k = 0; k < 5; ++k)
        if (v == kLevels[k]) {
          LogSetLevel(static_cast<LogLevel>(k));
          found = true;
        }
      if (!found) {
        if (error) *error = "bad log level '" + v + "'";
        return false;
      }
    } else if (a == "--suspend" || a == "--unsuspend") {
      if (!need(1)) return false;
      // The verb is the option without its dashes, "suspend" or "unsuspend". A later action option
      // overwrites an earlier one, so only the last is kept.
      action->verb = a.substr(2);
      action->name = args[++i];
    } else if (a == "--set-access") {
      if (!need(2)) return false;
      long long v;
      action->verb = "access";
      action->name = args[i + 1];
      // The name is stored before the level is checked; on failure false is returned with action
      // partly filled.
      if (!ToInt(args[i + 2], -32768, 32767, &v)) {
        if (error) *error = "bad access level '" + args[i + 2] + "'";
        return false;
      }
      action->value = static_cast<int>(v);
      i += 2;
    } else {
      if (error) *error = "unknown option '" + a + "'";
      return false;
    }
  }
  return true;
}

}  // namespace kv::server
