/*
 * Gathers facts from the packed scripts at world load: the script names, the item numbers scripts
 * give and the item numbers they take. LoadScriptFacts parses each .scr entry and scans its tree
 * for calls to a builtin whose first argument is a constant item number. BattleRewardScript maps a
 * dead monster's class to a numbered script when that script exists.
 */
#include "server/game/ScriptFacts.h"

#include <cstring>

#include "common/Log.h"
#include "common/ResFile.h"
#include "server/WorldData.h"

namespace kv::server {

int CollectScriptGifts(const SScriptTree& t, std::set<uint16_t>* gifts) {
  return CollectScriptItems(t, kSbGiveItem, gifts);
}

// Returns how many matching calls name no constant item from 1 to 65535 (a string, an expression,
// zero or no argument); those calls are counted but add nothing to the set.
int CollectScriptItems(const SScriptTree& t, uint16_t builtin, std::set<uint16_t>* gifts) {
  int computed = 0;
  for (const SScriptNode& n : t.nodes) {
    if (n.kind != kSkCall || n.count < 4) continue;
    const SScriptNode& name = t.Node(t.Child(n, 1));
    if (name.kind != kSkToken || name.tokenKind != kTokIdent || name.value != builtin) continue;
    const SScriptNode& args = t.Node(t.Child(n, 3));
    if (args.kind != kSkArgs) continue;
    // Only the first argument names the item.
    bool isString = false;
    long item = 0;
    std::string text;
    if (args.count > 0 && ScriptConstArg(t, t.Child(args, 0), &isString, &item, &text) && !isString && item > 0 &&
        item <= 0xFFFF)
      gifts->insert(static_cast<uint16_t>(item));
    else
      ++computed;
  }
  return computed;
}

void LoadScriptFacts(SScriptFacts* out) {
  *out = SScriptFacts{};
  const int count = PackCount();
  SScriptTree tree;
  for (int e = 0; e < count; ++e) {
    const PackIndexEntry* entry = PackEntry(e);
    if (!entry) continue;
    const size_t len = std::strlen(entry->name);
    // Skips a name that is only the extension; the stored name drops those four characters.
    if (len <= 4 || PackNameCompare(entry->name + len - 4, ".scr") != 0) continue;
    std::string error;
    if (!ScriptLoadFromPack(entry->name, &tree, &error)) {
      KV_WARN("world: script %s is left out: %s", entry->name, error.c_str());
      continue;
    }
    out->names.insert(std::string(entry->name, len - 4));
    if (int n = CollectScriptGifts(tree, &out->gifts))
      KV_WARN("world: script %s gives %d computed item(s); no client report of them is taken", entry->name, n);
    CollectScriptItems(tree, kSbTakeItem, &out->takes);
  }
  KV_INFO("world: %zu scripts, %zu items scripts may give", out->names.size(), out->gifts.size());
}

uint16_t BattleRewardScript(const CWorldData& data, const STemplate* dead) {
  if (!dead || !dead->IsMonster()) return 0;
  // Monster classes are 100 x kind + step.
  const int64_t kind = static_cast<int32_t>(rec::U32(dead->record, rec::kClass)) / 100;
  if (kind <= 0 || kind > 65435) return 0;
  const int number = 100 + static_cast<int>(kind);
  return data.scripts.Has(std::to_string(number)) ? static_cast<uint16_t>(number) : 0;
}

}  // namespace kv::server
