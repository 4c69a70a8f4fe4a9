// One connection of the game port and the player behind it, shared by the game
// service's features.
#pragma once

#include <cstdint>
#include <string>

#include "common/ByteReader.h"
#include "common/ProtocolCodec.h"
#include "common/TextCode.h"
#include "server/Accounts.h"
#include "server/Reactor.h"
#include "server/World.h"
#include "server/game/Ledger.h"

namespace kv::server {

// A rate with bursts: Take succeeds while the sender keeps within PERSECOND on average
// and BURST at once.
struct SPace {
  double tokens = -1;
  uint64_t lastMs = 0;
  bool Take(uint64_t nowMs, int perSecond, int burst) {
    if (tokens < 0) tokens = burst;
    tokens += static_cast<double>(nowMs - lastMs) * perSecond / 1000.0;
    if (tokens > burst) tokens = burst;
    lastMs = nowMs;
    if (tokens < 1) return false;
    tokens -= 1;
    return true;
  }
};

struct SSession {
  CConnection* conn = nullptr;
  uint64_t deadlineMs = 0;
  int lastCmd = -1;
  bool loggedIn = false;
  std::string pendingKey;  // answered "already connected" for this name
  SAccount account;
  std::string key;
  int access = 0;
  SObject obj;
  SBook book;  // the character record, kept by the ledger
  // Gifts: as the giver (one at a time) and as the receiver.
  uint16_t giftTo = 0, giftItem = 0;
  uint16_t giftFrom = 0;
  int64_t giftFromAccount = 0;
  uint64_t giftSinceMs = 0;
  uint16_t invitedBy = 0;    // the pending group invitation
  uint16_t groupLeader = 0;  // 0: in no group
  bool dirty = false;        // the record's last write failed
  SPace chatPace, whisperPace, walkPace;
  uint64_t walkDueMs = 0;  // the earliest time of the next step at the character's speed
  int placeStage = -1;     // the stage last entered; the cell is obj.x, obj.y
  bool fought = false;     // in a battle since the last stage entry

  const Record& Rec() const { return book.record; }
  template <class T>
  void Send(const T& msg) {
    CWorld::Send(obj, msg);
  }
};

// A name or text of the player's, for the log.
inline std::string Visible(const std::string& cp949) {
  return Cp949ToUtf8(cp949);
}

// A command body of exactly the command's layout.
template <class T>
bool DecodeBody(const uint8_t* body, size_t size, T& msg) {
  CByteReader r(body, size);
  return proto::Decode(r, msg) && r.AtEnd();
}

}  // namespace kv::server
