// The vertical tab strips: the main strip down the left edge, the ability strip beside
// the ability pages, and the kingdom's two strips.
#include "client/ui/Interface.h"
#include "client/ui/windows/WindowKit.h"
#include "client/ui/windows/Windows.h"

namespace kv {

CUIElement* CreateMainTab(CInterfaceLayer&) {
  return new CUITabStrip(kUiMainTab, 0, 0, -32, 0, "data\\MainTab.slr", {4, 5, 6, 7, 11},
                         {{"상태 Ctl-S", "Status Ctl-S"},
                          {"능력 Ctl-A", "Ability Ctl-A"},
                          {"장비 Ctl-V", "Inventory Ctl-I"},
                          {"그룹 Ctl-G", "Group Ctl-G"},
                          {"시스템 Ctl-Y", "System Ctl-Y"}});
}

CUIElement* CreateAbilityTab(CInterfaceLayer&) {
  auto* t = new CUITabStrip(kUiAbilityTab, 509, 0, 800, 0, "data\\AblTab.slr", {13, 14, 15},
                            {{"행동", "Action"}, {"반응", "Reaction"}, {"보조", "Support"}});
  t->SetDelays(0, kTextWindowCloseDelay);
  return t;
}

// The kingdom strips have no hint texts of their own.
CUIElement* CreateKingdomTab(CInterfaceLayer&) {
  return new CUITabStrip(kUiHqTab, 24, 24, -504, 24, "data\\HQTab.slr", {47, 0, 0, 0}, {{"", ""}, {"", ""}, {"", ""}, {"", ""}});
}

CUIElement* CreateSimulationTab(CInterfaceLayer&) {
  return new CUITabStrip(kUiSimTab, 0, 0, -32, 0, "data\\SimTab.slr", {76, 4, 5, 6, 11}, {{"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}});
}

}  // namespace kv
