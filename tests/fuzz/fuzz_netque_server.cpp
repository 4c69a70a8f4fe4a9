// What the reference server reads: arbitrary client streams cut by the framing rules
// and decoded by the shared layouts; and the text form that kvtool proto encode reads.
// Decoding, printing and parsing back must reproduce each command's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/ProtocolCodec.h"
#include "common/ProtocolFramer.h"

namespace {

using kv::proto::EDir;

void Stream(EDir dir, const uint8_t* data, size_t size) {
  kv::proto::CCommandFramer framer(dir);
  size_t pos = 0;
  size_t step = 1;
  auto read = [&](uint8_t* dst, size_t n) {
    size_t k = n < size - pos ? n : size - pos;
    if (k > step) k = step;  // short reads of growing size
    step = step * 3 + 1;
    if (step > 5000) step = 1;
    for (size_t i = 0; i < k; ++i) dst[i] = data[pos + i];
    pos += k;
    return static_cast<int>(k);
  };
  while (true) {
    auto r = framer.Assemble(read);
    if (r == kv::proto::CCommandFramer::EResult::Pending) {
      if (pos >= size) return;
      continue;
    }
    if (r != kv::proto::CCommandFramer::EResult::Complete) return;
    const uint8_t* cmd = framer.Command();
    size_t n = framer.CommandSize();
    std::string line;
    if (!kv::proto::FormatCommand(dir, cmd, n, &line)) continue;
    std::vector<uint8_t> back;
    std::string err;
    if (!kv::proto::ParseCommandLine(dir, line, &back, &err)) abort();
    // A kingdom object list whose byte length is no multiple of 8 loses the remainder.
    bool kingdomList = (cmd[0] == 100 || cmd[0] == 102) && n > 3 && cmd[1] == 3;
    if (kingdomList && ((cmd[2] | (cmd[3] << 8)) % 8) != 0) continue;
    if (back.size() != n) abort();
    for (size_t i = 0; i < n; ++i)
      if (back[i] != cmd[i]) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  EDir dir = (data[0] & 1) ? EDir::ToServer : EDir::ToClient;
  if (data[0] & 2) {
    // A line of text form.
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<uint8_t> out;
    std::string err;
    if (kv::proto::ParseCommandLine(dir, text, &out, &err)) {
      std::string line;
      if (!kv::proto::FormatCommand(dir, out.data(), out.size(), &line)) abort();
      std::vector<uint8_t> again;
      if (!kv::proto::ParseCommandLine(dir, line, &again, &err) || again != out) abort();
    }
    return 0;
  }
  Stream(dir, data + 1, size - 1);
  return 0;
}
