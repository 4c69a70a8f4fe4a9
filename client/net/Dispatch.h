// The view's command dispatch: once per frame, at most one server command is read by
// its layout and handed to the layer that owns it.
#pragma once

#include <cstdint>

#include "common/ProtocolToClient.h"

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

}  // namespace kv
