// The view's command dispatch: once per frame, at most one server command is read by
// its layout and handed to the layer that owns it.
#pragma once

#include <cstdint>

#include "common/ProtocolCodec.h"
#include "common/ProtocolToClient.h"
#include "common/ProtocolToServer.h"

namespace kv {

// Takes one complete server command, if there is one, and hands it to its owner.
void DispatchServerCommand();

// Answers to the login requests, read by the login sequence, which clears each one
// before it sends the matching request.
struct CLoginAnswers {
  bool versionAccepted = false;  // command 1 with the accepted version
  int login = 0;                 // 0 pending, 1 accepted, 2 retry after disconnecting the other login
  int storedCharacter = 0;       // 0 pending, 1 yes, -1 no
  int storedKingdom = 0;         // 0 pending, 1 yes, -1 no
  bool ownRecord = false;        // command 52 code 50 for my id
  bool stageEntered = false;     // command 3
  uint16_t myId = 0;             // from the accepted login
};
CLoginAnswers& LoginAnswers();

constexpr uint16_t kAcceptedVersion = 256;

// Owner of server command T. The layout is valid only during the call. Commands
// whose owner is not set are read and dropped. An owner that replaces a built-in one
// takes over its duties: 1, 2, 50 and 106 answer the login; 3 sets stageEntered; 52
// sets ownRecord when code 50 for my id arrives.
template <class T>
using ServerCommandOwner = void (*)(const T&);

template <class T>
struct CServerCommandOwnerSlot {
  static inline ServerCommandOwner<T> fn = nullptr;
};

template <class T>
void SetServerCommandOwner(ServerCommandOwner<T> fn) {
  CServerCommandOwnerSlot<T>::fn = fn;
}

// Back to the built-in owners (a new game, tests).
void ResetServerCommandOwners();

// Running count of commands received (the trace numbers them).
uint32_t ServerCommandsReceived();

// Queues BYTES on the game connection; 0 when there is none or it is closed.
int SendGameBytes(const uint8_t* bytes, size_t size);

// Builds client command T (command byte and body) and queues it on the game
// connection. Returns the bytes queued; 0 when the connection is closed or a list or
// text is too long for its length field.
template <class T>
int SendGameCommand(const T& m) {
  static uint8_t buf[proto::kMaxCommandSize];
  CByteWriter w(buf, sizeof buf);
  if (!proto::Encode(m, w)) return 0;
  return SendGameBytes(buf, w.Size());
}

}  // namespace kv
