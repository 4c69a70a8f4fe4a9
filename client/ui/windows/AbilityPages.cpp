// The page stack of the action, reaction and support pages. Each page holds its ability
// (or item) lists with a scroll bar beside each; the lists are filled when the stack opens.
#include "client/gfx/SpritesEx.h"
#include "client/ui/Interface.h"
#include "client/ui/windows/TextList.h"
#include "client/ui/windows/WindowKit.h"
#include "client/ui/windows/Windows.h"

namespace kv {

namespace {

constexpr int kListX = 28;
constexpr int kListW = 175;
constexpr int kListH = 70;
constexpr int kListInner = 5;
constexpr int kScrollX = 227;

class CAbilityPage : public CUIWindow {
 public:
  CAbilityPage(const char* image, bool shadow) : CUIWindow(0, 528, 0, 820, 0, image) {
    SetAcceptsInput(0);
    if (shadow) m_shadow.Load("Shadow.slr");
  }

  // A list at (28, y) with its scroll bar spanning the list's height.
  CTextList* AddList(int y) {
    auto* list = new CTextList(this, kListX, y, kListW, kListH, kListInner, kListInner, &m_chosen[m_lists]);
    AddChild(list);
    AddChild(new CUIScrollBar(this, list, kScrollX, y, kScrollX, y + kListH));
    ++m_lists;
    return list;
  }

 protected:
  void DrawContents(uint8_t* dest) override {
    if (m_shadow.GetFrameCount() > 0) m_shadow.Draw(0, m_x, m_y, dest);
  }

 private:
  CSlrSprite m_shadow;
  int m_chosen[3] = {-1, -1, -1};
  int m_lists = 0;
};

}  // namespace

CUIElement* CreateAbilityPages(CInterfaceLayer&) {
  auto* stack = new CUIPageStack(kUiPages, 528, 0, 820, 0);
  stack->SetDelays(0, kTextWindowCloseDelay);
  stack->SetExclusions({10, 6, 9, 12, 35, 59, 60, 61, 64, 65});

  auto* action = new CAbilityPage("data\\ActWin.slr", false);
  action->AddList(75);   // action abilities
  action->AddList(205);  // reaction abilities
  action->AddList(333);  // usable items
  stack->AddChild(action);

  auto* reaction = new CAbilityPage("ReactWin.slr", true);
  reaction->AddList(75);
  reaction->AddList(205);
  stack->AddChild(reaction);

  auto* support = new CAbilityPage("SupWin.slr", true);
  support->AddList(75);
  stack->AddChild(support);
  return stack;
}

}  // namespace kv
