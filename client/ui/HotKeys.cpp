#include "client/ui/HotKeys.h"

namespace kv {

void CHotKeyTable::Add(int command, std::initializer_list<int> scans) {
  SEntry e{command, {}, 0};
  for (int s : scans)
    if (e.count < kMaxKeys) e.keys[e.count++] = s & 0xFF;
  if (e.count > 0) m_entries.push_back(e);
}

void CHotKeyTable::RegisterDefaults(bool operatorMode) {
  constexpr int kCtrl = 29;
  Add(4, {kCtrl, 31});   // Ctrl+S status
  Add(5, {kCtrl, 30});   // Ctrl+A abilities
  Add(6, {kCtrl, 47});   // Ctrl+V inventory
  Add(7, {kCtrl, 34});   // Ctrl+G group
  Add(11, {kCtrl, 21});  // Ctrl+Y game menu
  if (operatorMode) {
    Add(48, {kCtrl, 48});  // Ctrl+B free board
    Add(49, {kCtrl, 49});  // Ctrl+N notice board
    Add(50, {kCtrl, 22});  // Ctrl+U bug board
    Add(51, {kCtrl, 50});  // Ctrl+M mail
    Add(89, {kCtrl, 19});  // Ctrl+R ranking
  }
  Add(18, {kCtrl, 45});  // Ctrl+X exit
}

int CHotKeyTable::Match(const int* keyDown, int lastScan, bool repeat) const {
  if (lastScan <= 0 || repeat) return -1;
  for (const SEntry& e : m_entries) {
    bool all = true, pressedNow = false;
    for (int i = 0; i < e.count; ++i) {
      if (!keyDown[e.keys[i]]) all = false;
      if (e.keys[i] == (lastScan & 0xFF)) pressedNow = true;
    }
    if (all && pressedNow) return e.command;
  }
  return -1;
}

}  // namespace kv
