// Arbitrary server bytes through the receive queue, arriving in pieces of random size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/net/NetQue.h"
#include "client/shell/Game.h"
#include "common/Log.h"
#include "common/MySocket.h"
#include "common/Protocol.h"

namespace {

uint64_t Seed(const uint8_t* d, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n && i < 16; ++i) h = (h ^ d[i]) * 1099511628211ull;
  return h | 1;
}

uint64_t Next(uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv;
  static bool init = [] {
    LogSetLevel(LogLevel::Off);
    return true;
  }();
  (void)init;
  CMySocket sock;
  if (!sock.Create()) return 0;
  Game().gameSocket = &sock;
  Game().closeRequested = false;
  NetQueReset();
  uint64_t rng = Seed(data, size);
  size_t pos = 0;
  uint8_t buf[512];
  while (pos < size && !NetQueFailed()) {
    size_t piece = 1 + Next(rng) % 700;
    if (piece > size - pos) piece = size - pos;
    sock.AppendReceived(data + pos, piece);
    pos += piece;
    while (NetQueAssemble()) {
      size_t total = NetQueRemaining();
      if (total == 0 || total > proto::MaxCommandSize(proto::EDir::ToClient)) abort();
      int cmd = -1;
      uint8_t c;
      if (NetQueRead(&c, 1) != 1) abort();
      cmd = c;
      if (proto::FixedBodyLength(proto::EDir::ToClient, cmd) < 0) abort();
      // Reads of any size, past the end included, never hand out more than is left.
      size_t left = total - 1;
      while (true) {
        int want = static_cast<int>(1 + Next(rng) % sizeof buf);
        int got = NetQueRead(buf, want);
        if (got < 0 || static_cast<size_t>(got) > left || got > want) abort();
        left -= static_cast<size_t>(got);
        if (got < want) break;
      }
      if (left != 0 || NetQueRemaining() != 0) abort();
      if (NetQuePreviousCode() != cmd) abort();
    }
  }
  // The connection goes away: the queue reports it once and stays quiet.
  sock.Close();
  for (int i = 0; i < 3; ++i) NetQueAssemble();
  Game().gameSocket = nullptr;
  NetQueReset();
  return 0;
}
