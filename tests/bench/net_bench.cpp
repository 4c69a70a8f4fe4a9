// Command assembly and decoding of a 16 MiB mixed server stream, beside memcpy of the
// same bytes. The reference server reads every client's stream with the same framer
// and decoders, so this is the cost per byte on both sides.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "client/net/Dispatch.h"
#include "client/net/NetQue.h"
#include "client/shell/Game.h"
#include "common/Log.h"
#include "common/MySocket.h"
#include "common/ProtocolCodec.h"
#include "common/ProtocolFramer.h"

namespace {

using namespace kv;

constexpr size_t kStreamSize = 16u << 20;

// A stream with the usual mix: walking objects, area updates, chat, battle relays,
// record fields, item lists and small notices.
const std::vector<uint8_t>& MixedStream() {
  static std::vector<uint8_t> s = [] {
    std::vector<uint8_t> out;
    out.reserve(kStreamSize + 4096);
    std::string area = "10 ObjectArea x=100 y=200 objects=[";
    for (int i = 0; i < 12; ++i)
      area += "{id=" + std::to_string(1000 + i) + " x=" + std::to_string(90 + i) +
              " y=201 kind=7 speed=3 look=9} ";
    area += "]";
    const std::vector<std::string> lines = {
        "12 ObjectMove id=1001 x=101 y=202 kind=7 speed=3 look=9",
        "12 ObjectMove id=12 x=300 y=41 kind=2 speed=5 look=33",
        area,
        "7 Chat sender=3 name=\"김철수\" mode=0 text=\"안녕하세요, 오늘 사냥 같이 가실 분 있나요?\\0\"",
        "30 Relay head=0 battle=9 kind=5 attacker=5 target=1003 x=10 y=11 damage=44 hp=310",
        "30 Relay head=0 battle=9 kind=7 sender=5 hp=300 mp=120 sinew=40 wisdom=33",
        "30 Relay head=0 battle=9 kind=15 sender=5 data=hex:0102030405060708090a0b0c0d0e0f1011121314",
        "52 RecordField id=7 code=9 value=123456",
        "52 RecordField id=7 code=29 value=1200",
        "45 ItemsPlaced items=[{x=1 y=2 item=3} {x=4 y=5 item=6} {x=7 y=8 item=9}]",
        "21 Approach actor=1001 target=12",
        "23 Strike actor=1001 target=12",
        "43 DropAccepted",
        "6 ObjectLeave id=1005",
        "4 ObjectAppear id=1009 unused=0 x=5 y=6 kind=7 speed=1 look=2",
    };
    std::vector<uint8_t> unit;
    for (const auto& l : lines) {
      std::string err;
      if (!proto::ParseCommandLine(proto::EDir::ToClient, l, &unit, &err)) std::abort();
    }
    std::vector<uint8_t> record = {52, 7, 0, 50};
    record.resize(4 + 436, 5);
    unit.insert(unit.end(), record.begin(), record.end());
    while (out.size() < kStreamSize) out.insert(out.end(), unit.begin(), unit.end());
    return out;
  }();
  return s;
}

using Decoder = bool (*)(CByteReader&);

template <class T>
bool DecodeOne(CByteReader& r) {
  static T m;
  return proto::Decode(r, m);
}

template <class... Ts>
std::array<Decoder, 256> MakeDecoders(proto::TypeList<Ts...>) {
  std::array<Decoder, 256> t{};
  ((t[Ts::kCmd] = &DecodeOne<Ts>), ...);
  return t;
}

void BM_Memcpy(benchmark::State& state) {
  const auto& s = MixedStream();
  std::vector<uint8_t> dst(s.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), s.data(), s.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// The framer pulling from 4096-byte reads, each command decoded by its layout.
void BM_AssembleDecode(benchmark::State& state) {
  const auto& s = MixedStream();
  static const auto decoders = MakeDecoders(proto::sc::Layouts{});
  proto::CCommandFramer framer(proto::EDir::ToClient);
  size_t commands = 0;
  for (auto _ : state) {
    size_t pos = 0, blockEnd = 0;
    auto read = [&](uint8_t* dst, size_t n) {
      if (pos == blockEnd) {
        if (pos == s.size()) return 0;
        blockEnd = std::min(s.size(), pos + CMySocket::kReadBlock);
      }
      size_t k = std::min(n, blockEnd - pos);
      std::memcpy(dst, s.data() + pos, k);
      pos += k;
      return static_cast<int>(k);
    };
    commands = 0;
    while (framer.Assemble(read) == proto::CCommandFramer::EResult::Complete) {
      const uint8_t* c = framer.Command();
      CByteReader r(c + 1, framer.CommandSize() - 1);
      if (!decoders[c[0]](r)) std::abort();
      ++commands;
    }
    benchmark::DoNotOptimize(commands);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
  state.counters["commands"] = static_cast<double>(commands);
}
BENCHMARK(BM_AssembleDecode)->Unit(benchmark::kMillisecond);

// The client's whole road: received blocks on the socket's list, the receive queue and
// the dispatcher (owners not set: read and dropped), one command per call.
void BM_ClientDispatch(benchmark::State& state) {
  const auto& s = MixedStream();
  LogSetLevel(LogLevel::Error);
  CMySocket sock;
  sock.Create();
  Game().gameSocket = &sock;
  NetQueReset();
  ResetServerCommandOwners();
  SetServerCommandOwner<proto::sc::Version>(nullptr);
  for (auto _ : state) {
    for (size_t pos = 0; pos < s.size();) {
      size_t k = std::min(CMySocket::kReadBlock, s.size() - pos);
      sock.AppendReceived(s.data() + pos, k);
      pos += k;
      while (sock.ReceivedBytes() >= 1024) DispatchServerCommand();
    }
    while (sock.ReceivedBytes()) DispatchServerCommand();
    if (NetQueFailed()) state.SkipWithError("stream rejected");
  }
  Game().gameSocket = nullptr;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ClientDispatch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
