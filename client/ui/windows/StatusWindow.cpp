// The status window: one hover zone per row; hovering a row shows its name near the
// bottom of the window. The values are written into the picture when it is refreshed.
#include "client/gfx/TextSystem.h"
#include "client/shell/Game.h"
#include "client/ui/Interface.h"
#include "client/ui/windows/WindowKit.h"
#include "client/ui/windows/Windows.h"

namespace kv {

namespace {

constexpr int kZoneX = 20;
constexpr int kZoneW = 90;
constexpr int kZoneH = 20;
constexpr int kHintX = 30;
constexpr int kHintY = 560;

struct SRowDef {
  int y;
  SCaption caption;
};

constexpr SRowDef kRows[] = {
    {17, {"이름", "Name"}},           {37, {"나이", "Age"}},         {57, {"고향", "Country"}},
    {88, {"레벨", "Level"}},          {108, {"명성", "Honor"}},      {142, {"HP", "HP"}},
    {162, {"MP", "MP"}},              {182, {"경험", "EXP"}},        {220, {"힘", "Strength"}},
    {240, {"민첩성", "Dexterity"}},   {260, {"지혜", "Wisdom"}},     {280, {"기골", "Sinew"}},
    {300, {"용기", "Brave"}},         {330, {"특성치가산", "Parameter Bonus"}},
    {370, {"공격력", "Attack"}},      {390, {"방어력", "Defence"}},  {430, {"이동속도", "Speed"}},
    {450, {"데드매치", "Death Match"}}, {475, {"왕국", "Kingdom"}},  {510, {"돈", "Money"}},
};

// A row's hover zone; it draws nothing but the row's name while the pointer is on it.
class CStatusRow : public CUIAttached {
 public:
  CStatusRow(CUIElement* window, int y, const SCaption& caption) : CUIAttached(window, kZoneX, y) {
    SetCaption(caption);
  }

  int OnMouseMove(int x, int y) override {
    Follow();
    m_hover = m_state == kUIOpen && x >= m_x && x < m_x + kZoneW && y >= m_y && y < m_y + kZoneH;
    return 0;  // the window and its neighbours still see the move
  }

  void Draw(uint8_t* dest) override {
    Follow();
    if (m_state == kUIClosed) {
      m_hover = false;
      return;
    }
    if (m_hover && m_parent) DrawCaption(m_parent->X() + kHintX, m_parent->Y() + kHintY, dest);
  }

  bool Hovered() const { return m_hover; }

 private:
  bool m_hover = false;
};

class CStatusWindow : public CUIWindow {
 public:
  CStatusWindow() : CUIWindow(kUiStatus, 528, 0, 800, 0, "StatusWin.slr") {
    SetAcceptsInput(0);
    for (const SRowDef& r : kRows) AddChild(new CStatusRow(this, r.y, r.caption));
  }
};

}  // namespace

CUIWindow* CreateStatusWindow(CInterfaceLayer&) {
  return new CStatusWindow();
}

}  // namespace kv
