// The parameter-bonus window: a plus button per attribute (Strength, Dexterity, Wisdom,
// Sinew, Brave). The buttons act while held, so they have no repeat interval and post
// nothing themselves.
#include "client/ui/Interface.h"
#include "client/ui/windows/WindowKit.h"
#include "client/ui/windows/Windows.h"

namespace kv {

namespace {

constexpr int kPlusX = 192;
constexpr int kPlusY[5] = {107, 167, 227, 287, 347};

class CParamBonusWindow : public CUIWindow {
 public:
  CParamBonusWindow() : CUIWindow(kUiParamBonus, 528, 0, 800, 0, "ParaCtrl.slr") {
    SetAcceptsInput(0);
    for (int i = 0; i < 5; ++i) m_plus[i] = AddButton(this, kPlusX, kPlusY[i], "PlusBtn.slr", kNoCommand, {}, 0);
  }

  CUIButton* Plus(int i) const { return m_plus[i]; }

 private:
  CUIButton* m_plus[5] = {};
};

}  // namespace

CUIWindow* CreateParamBonusWindow(CInterfaceLayer&) {
  return new CParamBonusWindow();
}

}  // namespace kv
