// Arbitrary bytes as the update server's answers (the index information, the index and
// its compare with an installed pack) and as the requests the update service decodes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/ByteReader.h"
#include "common/UpdateProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  if (size >= 8) {
    uint32_t count = kv::Le32(data), bytes = kv::Le32(data + 4);
    if (kv::UpdateCheckIndexInfo(count, bytes, &why) && (count > 3000 || uint64_t(count) * 48 != bytes))
      __builtin_trap();
  }
  std::vector<kv::SUpdateEntry> server;
  if (kv::UpdateParseIndex(data, size, &server, &why)) {
    if (server.size() * 48 != size || server.size() > 3000) __builtin_trap();
    std::vector<kv::PackIndexEntry> installed(3);
    std::strcpy(installed[0].name, "a.spr");
    std::strcpy(installed[1].name, "Eric.obr");
    std::strcpy(installed[2].name, "z");
    kv::SUpdateCompare c = kv::UpdateCompare(server, installed);
    if (c.kept.size() + c.fresh.size() != server.size()) __builtin_trap();
    for (int k : c.kept)
      if (k < 0 || k >= 3) __builtin_trap();
    (void)kv::UpdateProgress(c.freshBytes / 2, c.freshBytes);
  }
  // The service's side: requests back to back.
  size_t pos = 0;
  for (int n = 0; n < 64 && pos < size; ++n) {
    uint32_t code = 0;
    std::string name;
    size_t used = 0;
    kv::EUpdateParse r = kv::UpdateParseRequest(data + pos, size - pos, &code, &name, &used);
    if (r != kv::EUpdateParse::Ok) break;
    if (used == 0 || used > size - pos || code < 1 || code > 7 || name.size() > 31) __builtin_trap();
    pos += used;
  }
  (void)kv::ParseVersionText(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
