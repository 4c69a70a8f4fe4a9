// The ranking window (six ranks a page) and its search window.
#include "client/ui/Interface.h"
#include "client/ui/windows/WindowKit.h"
#include "client/ui/windows/Windows.h"

namespace kv {

namespace {

// A reload asks the server for the whole page again, so it is accepted less often.
constexpr int kReloadRepeat = 30;

class CRankingWindow : public CUIWindow {
 public:
  CRankingWindow() : CUIWindow(kUiRanking, 170, 100, -460, 100, "RankWin.slr") {
    SetAcceptsInput(0);
    AddButton(this, 42, 300, "RnkRfsBtn.slr", 92, {}, kReloadRepeat);
    AddButton(this, 163, 300, "RnkFndBtn.slr", 93);
    AddButton(this, 320, 294, "MailDn.slr", 90);
    AddButton(this, 365, 294, "MailUp.slr", 91);
  }
};

class CRankingSearchWindow : public CUIWindow {
 public:
  CRankingSearchWindow() : CUIWindow(kUiRankingSearch, 256, 250, -288, 250, "RankFndWin.slr") {
    SetDelays(0, kTextWindowCloseDelay);
    SetInputRect(121, 69, 252, 91);
    SetCaretOffset(125, 72);
    SetWrap(15);
    AddButton(this, 21, 54, "RnkFndRk.slr", 95);
    AddButton(this, 21, 84, "RnkFndNm.slr", 94);
  }
};

}  // namespace

CUIWindow* CreateRankingWindow(CInterfaceLayer&) {
  return new CRankingWindow();
}
CUIWindow* CreateRankingSearchWindow(CInterfaceLayer&) {
  return new CRankingSearchWindow();
}

}  // namespace kv
