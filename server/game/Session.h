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
