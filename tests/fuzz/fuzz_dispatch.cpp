// Arbitrary server bytes through the dispatcher, one command per frame, arriving in
// pieces of random size. Every command that is handed to an owner must encode back
// to bytes the framing accepts as one whole command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/net/Dispatch.h"
#include "client/net/NetQue.h"
#include "client/shell/Game.h"
#include "common/Log.h"
#include "common/MySocket.h"
#include "common/ProtocolCodec.h"
#include "common/ProtocolFramer.h"

namespace {

uint64_t g_rng = 1;
uint64_t Next() {
  g_rng ^= g_rng << 13;
  g_rng ^= g_rng >> 7;
  g_rng ^= g_rng << 17;
  return g_rng;
}

template <class T>
void Check(const T& m) {
  std::vector<uint8_t> b = kv::proto::EncodeToBytes(m);
  if (b.empty() || b[0] != T::kCmd) abort();
  kv::proto::CCommandFramer f(kv::proto::EDir::ToClient);
  size_t pos = 0;
  auto read = [&](uint8_t* dst, size_t n) {
    size_t k = n < b.size() - pos ? n : b.size() - pos;
    for (size_t i = 0; i < k; ++i) dst[i] = b[pos + i];
    pos += k;
    return static_cast<int>(k);
  };
  if (f.Assemble(read) != kv::proto::CCommandFramer::EResult::Complete || f.CommandSize() != b.size())
    abort();
}

template <class... Ts>
void CheckAll(kv::proto::TypeList<Ts...>) {
  (kv::SetServerCommandOwner<Ts>(&Check<Ts>), ...);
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
  LoginAnswers() = {};
  // Half the runs through the built-in owners (login answers), half through checks.
  bool builtIn = size && (data[0] & 1);
  ResetServerCommandOwners();
  if (!builtIn) CheckAll(proto::sc::Layouts{});
  g_rng = 0x9E3779B97F4A7C15ull ^ size;
  size_t pos = 0;
  int idle = 0;
  while (!NetQueFailed() && idle < 3) {
    if (pos < size && Next() % 3 == 0) {
      size_t piece = 1 + Next() % 900;
      if (piece > size - pos) piece = size - pos;
      sock.AppendReceived(data + pos, piece);
      pos += piece;
    }
    uint32_t before = ServerCommandsReceived();
    DispatchServerCommand();
    idle = (ServerCommandsReceived() == before && pos >= size) ? idle + 1 : 0;
  }
  Game().gameSocket = nullptr;
  ResetServerCommandOwners();
  NetQueReset();
  return 0;
}
