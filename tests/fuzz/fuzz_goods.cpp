// Arbitrary bytes as a market goods file: the parser's verdict holds for every input,
// and the ids it keeps read back as the file's words.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/script/Merchants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint16_t> ids;
  std::string error;
  const bool ok = kv::ParseGoods(data, size, &ids, &error);
  if (ok != error.empty() || ids.size() > kv::kMaxGoods) std::abort();
  if (ok && (size != 4 * ids.size() + 4)) std::abort();
  for (size_t i = 0; i < ids.size(); ++i)
    if (data[4 * i] != (ids[i] & 0xFF) || data[4 * i + 1] != ids[i] >> 8 || data[4 * i + 2] || data[4 * i + 3])
      std::abort();
  return 0;
}
