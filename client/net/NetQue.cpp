/*
 * Keeps one static receive queue around a command framer. NetQueAssemble pulls socket bytes into
 * the framer until a command completes, and the cursor functions then read that command. A failure
 * latches, so nothing more is delivered until NetQueReset.
 */
#include "client/net/NetQue.h"

#include <cstdio>
#include <cstring>

#include "client/shell/Game.h"
#include "client/shell/StringTable.h"
#include "common/Log.h"
#include "common/MySocket.h"
#include "common/ProtocolFramer.h"

namespace kv {
namespace {

struct CNetQue {
  proto::CCommandFramer framer{proto::EDir::ToClient};
  bool current = false;
  size_t cursor = 0;
  bool failed = false;
};

CNetQue& Que() {
  static CNetQue q;
  return q;
}

}  // namespace

int NetQueAssemble() {
  CNetQue& q = Que();
  // Cleared first, so the previous command can no longer be read once a new assembly begins.
  q.current = false;
  CMySocket* sock = Game().gameSocket;
  if (q.failed || !sock) return 0;
  auto read = [sock](uint8_t* dst, size_t n) {
    int count = static_cast<int>(n);
    return sock->ReadReceived(dst, &count);
  };
  switch (q.framer.Assemble(read)) {
    case proto::CCommandFramer::EResult::Complete:
      q.current = true;
      q.cursor = 0;
      return 1;
    case proto::CCommandFramer::EResult::Closed:
      NetQueFail(9);
      return 0;
    case proto::CCommandFramer::EResult::Invalid:
      NetQueFail(40);
      return 0;
    case proto::CCommandFramer::EResult::Pending:
      break;
  }
  return 0;
}

int NetQueRead(void* dst, int count) {
  size_t n = NetQueRemaining();
  if (count <= 0 || n == 0) return 0;
  // Clamps to what is left: with 10 bytes left, a request for 16 copies 10.
  if (static_cast<size_t>(count) < n) n = static_cast<size_t>(count);
  std::memcpy(dst, NetQueCursor(), n);
  Que().cursor += n;
  return static_cast<int>(n);
}

const uint8_t* NetQueCursor() {
  CNetQue& q = Que();
  return q.framer.Command() + q.cursor;
}

size_t NetQueRemaining() {
  CNetQue& q = Que();
  if (!q.current) return 0;
  return q.framer.CommandSize() - q.cursor;
}

void NetQueSkip(size_t n) {
  size_t left = NetQueRemaining();
  // Clamped like NetQueRead, so skipping past the end just empties the command.
  Que().cursor += n < left ? n : left;
}

int NetQuePreviousCode() {
  return Que().framer.PreviousCode();
}

void NetQueFail(int messageId) {
  CNetQue& q = Que();
  // Only the first failure shows a message and quits; later calls return at once.
  if (q.failed) return;
  q.failed = true;
  q.current = false;
  if (messageId == 40) {
    char text[512];
    // String 40 is a format that takes the previous command code.
    std::snprintf(text, sizeof text, LoadGameString(40), q.framer.PreviousCode());
    KV_WARN("server command stream broken after command %d", q.framer.PreviousCode());
    GameMessageBoxText(text);
  } else {
    KV_INFO("game connection lost");
    GameMessageBox(messageId);
  }
  QuitGame();
}

bool NetQueFailed() {
  return Que().failed;
}

void NetQueReset() {
  CNetQue& q = Que();
  q.framer.Reset();
  q.current = false;
  q.cursor = 0;
  q.failed = false;
}

}  // namespace kv
