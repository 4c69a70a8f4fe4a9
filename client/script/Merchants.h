// Interface command 75: what a world character does when the player addresses it - load
// the market's goods and run the character's script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Records.h"

namespace kv {

class CInterfaceLayer;

// A goods file is u32 LE item ids ending with 0xFFFFFFFF. At most this many lines.
constexpr size_t kMaxGoods = 1000;

// Reads the ids of a goods file. False with *error for bytes after the end mark, no end
// mark, an id beyond 16 bits or more than kMaxGoods ids.
bool ParseGoods(const uint8_t* data, size_t size, std::vector<uint16_t>* ids, std::string* error);

// One market line: " %-20s %12d  %12d    %-30s" of name, price, minimum level and the
// bonus text ("힘+2 공격+1"), all in code page 949.
std::string GoodsLine(const SItemRecord& item, bool korean);
std::string BonusText(const SItemRecord& item, bool korean);

// Loads the goods file from the pack into the market window's list (entry values count
// from 1). False when the file is missing or malformed.
bool LoadGoods(CInterfaceLayer& ui, const char* file);

// The goods file and script of character kind N; null when the kind has none.
struct SMerchant {
  int kind;
  const char* goods;   // null: no goods
  const char* script;  // null: no script
};
const SMerchant* FindMerchant(int kind);

void RegisterMerchantCommand(CInterfaceLayer& ui);

}  // namespace kv
