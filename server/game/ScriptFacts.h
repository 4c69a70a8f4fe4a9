// What the server takes from the compiled scripts of the pack. Scripts run on the
// client, so the server cannot see one give an item; it can only know which items some
// script is able to give, and which battle reward scripts exist.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "common/ScriptFile.h"

namespace kv::server {

struct STemplate;
class CWorldData;

struct SScriptFacts {
  std::set<uint16_t> gifts;     // every constant argument of a giveitem call
  std::set<uint16_t> takes;     // every constant argument of a takeitem call
  std::set<std::string> names;  // script names without ".scr", as stored in the pack
  bool Has(const std::string& name) const { return names.count(name) != 0; }
};

// Adds the constant giveitem arguments of TREE; returns how many giveitem calls have an
// argument that is not a constant (their items are never admitted).
int CollectScriptGifts(const SScriptTree& tree, std::set<uint16_t>* gifts);
// The same for the calls of builtin BUILTIN (giveitem, takeitem).
int CollectScriptItems(const SScriptTree& tree, uint16_t builtin, std::set<uint16_t>* items);

// Reads every .scr entry of the open pack. A script that does not load is logged and
// left out.
void LoadScriptFacts(SScriptFacts* out);

// The script number a battle relay of a death carries for the dead character: 100 + the
// monster's kind when the pack holds a script of that number, 0 for players, figures
// that are not monsters and monsters without a script. Never what a client claimed.
uint16_t BattleRewardScript(const CWorldData& data, const STemplate* dead);

}  // namespace kv::server
