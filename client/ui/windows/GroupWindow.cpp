// The group window: the six member panels, the group buttons and the group chat field.
#include "client/ui/Interface.h"
#include "client/ui/windows/MemberPanel.h"
#include "client/ui/windows/WindowKit.h"
#include "client/ui/windows/Windows.h"

namespace kv {

namespace {

// Number of text lines handed to the window, the same count the profile window passes.
constexpr int kGroupLines = 6;
// Two rows of three panels, 169 apart across and 118 apart down.
constexpr int kPanelPos[6][2] = {{24, 34}, {193, 34}, {362, 34}, {24, 152}, {193, 152}, {362, 152}};

class CGroupWindow : public CUIWindow {
 public:
  CGroupWindow() : CUIWindow(kUiGroup, 64, 61, 64, 600, "data\\GrpWin.slr", kGroupLines) {
    SetDelays(0, kTextWindowCloseDelay);
    SetExclusions({10, 6, 7, 8, 9, 12, 35});
    // The chat input spans 25 to 515 across and 365 to 395 down. The caret starts just inside it,
    // and lines wrap at 75.
    SetInputRect(25, 365, 515, 395);
    SetCaretOffset(25, 370);
    SetWrap(75);
    AddButton(this, 541, 63, "Ungroup.slr", 22);
    AddButton(this, 541, 98, "ChgLead.slr", 23);
    AddButton(this, 541, 133, "Ban.slr", 8);
    AddButton(this, 541, 168, "Leave.slr", 9);
    AddButton(this, 541, 211, "Refresh.slr", 10);
    for (int i = 0; i < 6; ++i) {
      // Each panel is kept for Panel(i) and also added as a child so it follows the window.
      m_panels[i] = new CMemberPanel(this, kPanelPos[i][0], kPanelPos[i][1]);
      AddChild(m_panels[i]);
    }
  }

  // Has no bounds check, so i must be 0 to 5.
  CMemberPanel* Panel(int i) const { return m_panels[i]; }

 private:
  CMemberPanel* m_panels[6] = {};
};

}  // namespace

CUIWindow* CreateGroupWindow(CInterfaceLayer&) {
  return new CGroupWindow();
}

}  // namespace kv
