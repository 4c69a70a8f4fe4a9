// Everything an operator can set: a name=value file (--config) overridden by the
// command line.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::server {

std::vector<std::string> DefaultReservedNames();

// A monster put on a fixed cell by the operator: it never wanders and comes back there.
struct SMonsterPlace {
  int stage = 0;  // stage index, 0 to 4
  int x = 0, y = 0;
  int templateNumber = 0;
  bool operator==(const SMonsterPlace&) const = default;
};
// "STAGE:X:Y:TEMPLATE[, ...]"; false on anything else.
bool ParseMonsterPlaces(const std::string& text, std::vector<SMonsterPlace>* out);

struct SServerConfig {
  std::string bind = "127.0.0.1";
  int portSignUp = 8000;
  int portLogin = 8010;
  int portGame = 8020;
  int portUpdate = -1;      // the update service: off unless given (the updater uses 9020)
  std::string releaseDir;   // releases made by kvtool release; served: DIR/current
  long long updateRate = 0;  // bytes per second per update connection; 0: no limit
  int updatePerAddress = 4;  // update connections at once from one address
  std::string dbPath;    // default: the user's data folder
  std::string packPath;  // default: Resource.dat beside the program
  bool fullSync = false;
  int walLimitKiB = 4096;  // the write-ahead log is cut back to this after a checkpoint

  // Accounts.
  std::vector<std::string> reservedNames = DefaultReservedNames();  // code page 949
  std::vector<std::string> operators;                               // code page 949
  int accessDefault = 1;
  int accessLoginMin = 1;
  int accessOperator = 70;
  std::string residentKeyHex;  // empty: generated once and kept in the database
  uint64_t passwordOps = 2;    // libsodium's interactive limits
  uint64_t passwordMemKiB = 64 * 1024;
  int workers = 2;
  // Password work waiting for a worker: at most this many in all and per address;
  // a request beyond either is refused at once.
  int queueMax = 64;
  int queuePerAddress = 4;
  // Failed logins of one address or one character: after this many, each further
  // attempt waits, 1 s doubling up to the longest delay.
  int loginFreeFailures = 5;
  int loginMaxDelaySec = 20;

  // Connections.
  int requestTimeoutSec = 10;    // a sign-up or login request must arrive whole this soon
  int maxConnections = 1000;     // open connections of all ports together
  int maxPerAddress = 64;        // open connections of one address to one port
  int acceptPauseMs = 1000;      // no accepting this long when descriptors run out
  int gameLoginTimeoutSec = 30;  // game connections that have not logged in
  int giftTimeoutSec = 30;       // an offered item not answered this long is refused
  int ticketSeconds = 20;        // a login on 8010 admits one game login this long
  size_t maxOutputBytes = 1 << 20;
  int maxChatBytes = 512;
  // What one player may send: chat lines and whispers (each counted apart) and steps,
  // this many a second on average with bursts up to the given count; the excess is dropped.
  int chatPerSecond = 2;
  int chatBurst = 10;
  int walksPerSecond = 10;  // the fastest character takes about 7.6 steps a second
  int walkBurst = 20;
  // Steps only to a neighbouring cell at the pace of the character's speed, with this
  // much time banked for late and bunched commands; stage entry only at the player's
  // cell, an exit's arrival or a fixed place of the world.
  bool checkMoves = true;
  int walkSlackMs = 1000;

  // World.
  int tickMs = 200;
  int monstersPerStage = 24;
  int monsterStepMs = 1500;
  int itemsPerStage = 40;
  int itemRespawnSec = 30;
  int wanderRadius = 40;
  std::vector<SMonsterPlace> monsterPlaces;
  int monsterRespawnSec = 60;  // a monster killed in a battle comes back after this
};

// Reads the settings file into CFG. False with *error when it is missing or a value is bad.
bool LoadConfigFile(const std::string& path, SServerConfig& cfg, std::string* error);

// Parses the command line (argv[0] excluded). Operator actions (--suspend ...) are
// returned in *action; false with *error on a bad argument. --help sets *help.
struct SAdminAction {
  std::string verb;  // "", "suspend", "unsuspend", "access"
  std::string name;  // UTF-8 as typed
  int value = 0;
};
bool ParseCommandLine(const std::vector<std::string>& args, SServerConfig& cfg, SAdminAction* action,
                      bool* help, std::string* error);
const char* UsageText();

std::string DefaultDatabasePath();
// 32 bytes from 64 hex digits; false when TEXT is anything else.
bool ParseKeyHex(const std::string& text, std::array<uint8_t, 32>& key);

}  // namespace kv::server
