/*
 * Handles interface command 75, which maps the addressed character kind to a goods file and a
 * script through a fixed table, then fills the market window and starts the script. A goods file
 * is read from the pack and parsed into 16-bit item ids. Each id is looked up in the world's item
 * catalog and formatted into one fixed-width line of the market list. Bonus names come in English
 * or Korean; the Korean ones are converted to code page 949 before they join the line.
 */
#include "client/script/Merchants.h"

#include <algorithm>
#include <cstdio>

#include "client/script/ClientScriptHost.h"
#include "client/ui/CommandRing.h"
#include "client/ui/Interface.h"
#include "client/ui/windows/TextList.h"
#include "client/world/ObjLayer.h"
#include "common/DataStream.h"
#include "common/Log.h"
#include "common/ResFile.h"
#include "common/TextCode.h"

namespace kv {

namespace {

constexpr int kStoryOffset = 192;
// Story value, read as signed 16 bits at offset 192 of the player's record, from which kind 50
// sells weapon02.bin instead of weapon01.bin.
constexpr int kBetterWeaponsStory = 1024;
constexpr int kEnterKingdom = 45;

// Kinds 52, 53 and 55 have only a script. 9001 and 9011 share one script with different goods.
const SMerchant kMerchants[] = {
    {50, "weapon01.bin", "WepMerc"}, {51, "shield01.bin", "DefMerc"}, {52, nullptr, "Banker"},
    {53, nullptr, "Herb"},           {55, nullptr, "Crackpot"},       {9001, "potion01.bin", "BakMerc"},
    {9011, "potion02.bin", "BakMerc"},
};

// Unknown kinds give null, which BonusText prints as the bare number.
const char* BonusName(int kind, bool korean) {
  switch (kind) {
    case 1: return korean ? "힘" : "Strength";
    case 2: return korean ? "체력" : "Sinew";
    case 3: return korean ? "민첩" : "Dexterity";
    case 4: return korean ? "지혜" : "Wisdom";
    case 5: return korean ? "용기" : "Brave";
    case 10: return "HP";
    case 11: return "MP";
    case 12: return korean ? "공격" : "Attack";
    case 13: return korean ? "방어" : "Defence";
    default: return nullptr;
  }
}

// The market window's list of lines, found among the window's children.
CTextList* MarketList(CInterfaceLayer& ui) {
  auto* market = dynamic_cast<CUIGroup*>(ui.Find(kUiMarket));
  if (!market) return nullptr;
  for (int i = 0; i < market->ChildCount(); ++i)
    if (auto* list = dynamic_cast<CTextList*>(market->Child(i))) return list;
  return nullptr;
}

}  // namespace

bool ParseGoods(const uint8_t* data, size_t size, std::vector<uint16_t>* ids, std::string* error) {
  ids->clear();
  // Steps in whole 4-byte words, so 1 to 3 trailing bytes with no end mark before them end the
  // loop as "no end mark". Example: bytes 05 00 00 00 FF FF FF FF give ids {5} and true.
  for (size_t at = 0; at + 4 <= size; at += 4) {
    const uint32_t v = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                       uint32_t(data[at + 3]) << 24;
    if (v == 0xFFFFFFFFu) {
      // The end mark must be the last word: FF FF FF FF followed by 00 00 00 00 fails.
      if (at + 4 == size) return true;
      *error = "bytes after the end mark";
      return false;
    }
    if (v > 0xFFFF) {
      *error = "item id " + std::to_string(v) + " out of range";
      return false;
    }
    // Checked before the push, so exactly kMaxGoods ids pass and the next id fails.
    if (ids->size() == kMaxGoods) {
      *error = "more than " + std::to_string(kMaxGoods) + " goods";
      return false;
    }
    ids->push_back(uint16_t(v));
  }
  *error = "no end mark";
  return false;
}

std::string BonusText(const SItemRecord& item, bool korean) {
  std::string out;
  for (int i = 0; i < 2; ++i) {
    const char* name = BonusName(item.bonusKind[i], korean);
    // Kind 0 is an empty bonus slot. Kinds {1,12} with values {2,1} give "Strength+2 Attack+1".
    // Kinds {0,7} with values {0,3} give "7+3".
    if (!item.bonusKind[i]) continue;
    if (!out.empty()) out += ' ';
    out += name ? (korean ? Utf8ToCp949(name) : std::string(name)) : std::to_string(item.bonusKind[i]);
    out += "+" + std::to_string(item.bonusValue[i]);
  }
  return out;
}

std::string GoodsLine(const SItemRecord& item, bool korean) {
  // The English name is used only when not Korean and nameEn is non-empty; otherwise it falls back
  // to name.
  const std::string& name = korean || item.nameEn.empty() ? item.name : item.nameEn;
  // A formatted line longer than 159 characters is cut by snprintf.
  char line[160];
  std::snprintf(line, sizeof line, " %-20s %12d  %12d    %-30s", name.c_str(), int(item.price), int(item.minLevel),
                BonusText(item, korean).c_str());
  return line;
}

bool LoadGoods(CInterfaceLayer& ui, const char* file) {
  CPackStream in(file);
  if (!in.IsOk()) {
    KV_WARN("market: no goods file %s", file);
    return false;
  }
  // Reads at most 4008 bytes: 1000 ids plus the end mark (4004) plus one more word. A longer file
  // then still fails parsing, since an extra id hits the kMaxGoods check and bytes after an end
  // mark hit the trailing check, instead of being cut to a valid prefix.
  std::vector<uint8_t> data(std::min<size_t>(in.Size(), (kMaxGoods + 1) * 4 + 4));
  if (in.GetBytes(data.data(), data.size()) != data.size()) {
    KV_WARN("market: goods file %s cannot be read", file);
    return false;
  }
  std::vector<uint16_t> ids;
  std::string error;
  if (!ParseGoods(data.data(), data.size(), &ids, &error)) {
    KV_WARN("market: goods file %s: %s", file, error.c_str());
    return false;
  }
  CTextList* list = MarketList(ui);
  CObjectLayer* world = ObjectLayer();
  // Without the market window or the world, the list is left untouched and false returns with no
  // warning.
  if (!list || !world) return false;
  list->Clear();
  KV_DEBUG("market: %zu goods from %s", ids.size(), file);
  int value = 0;
  for (uint16_t id : ids) {
    const SItemRecord* it = world->Catalog().Item(id);
    // Counted before the record check, so each entry's value stays its 1-based position in the
    // file. Example: ids {7, 999, 8} with no record for 999 give entries with values 1 and 3.
    ++value;
    if (!it) {
      KV_WARN("market: goods file %s lists item %d, which has no record", file, int(id));
      continue;
    }
    list->AddEntry(GoodsLine(*it, ui.Korean()).c_str(), value);
  }
  return true;
}

const SMerchant* FindMerchant(int kind) {
  for (const SMerchant& m : kMerchants)
    if (m.kind == kind) return &m;
  return nullptr;
}

void RegisterMerchantCommand(CInterfaceLayer& ui) {
  ui.RegisterCommand(75, [](CInterfaceLayer& ui, int) {
    const int kind = ui.ReadArgument();
    // Kind 54 opens no market and runs no script; it only posts command 45.
    if (kind == 54) {
      PostCommand(kEnterKingdom);
      return;
    }
    const SMerchant* m = FindMerchant(kind);
    KV_DEBUG("ui: character kind %d addressed", kind);
    if (!m) return;
    const char* goods = m->goods;
    // Story 1023 keeps weapon01.bin; 1024 or more switches to weapon02.bin.
    if (kind == 50) {
      CObjectLayer* w = ObjectLayer();
      if (w && int16_t(w->PlayerRecord().Get16(kStoryOffset)) >= kBetterWeaponsStory) goods = "weapon02.bin";
    }
    // Goods load before the script starts, and a failed load does not stop the script.
    if (goods) LoadGoods(ui, goods);
    if (m->script) RunGameScript(m->script);
  });
}

}  // namespace kv
