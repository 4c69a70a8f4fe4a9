// The battle command bar: five buttons that can be dragged about. A release posts the
// button's battle mode; a click (through commands 42 and 43) opens the ability pages at
// the button's page, or closes them when the same button is clicked again.
#include <functional>

#include "client/ui/CommandRing.h"
#include "client/ui/Interface.h"
#include "client/ui/windows/WindowKit.h"
#include "client/ui/windows/Windows.h"

namespace kv {

namespace {

struct SBattleButton {
  int id;
  const char* image;
  int y;
  SCaption caption;
  int release;
  int page;  // 13, 14 or 15: the ability page its click brings forward
};

constexpr SBattleButton kButtons[] = {
    {43, "data\\ATBtn.slr", 50, {"공격 Alt-A", "Attack Alt-A"}, 39, 13},
    {44, "data\\DFBtn.slr", 100, {"방어 Alt-D", "Defence Alt-D"}, 40, 13},
    {45, "data\\ITBtn.slr", 150, {"아이템 Alt-I", "Item Alt-I"}, 41, 13},
    {46, "data\\RABtn.slr", 200, {"반응 Alt-R", "Reaction Alt-R"}, 42, 14},
    {47, "data\\SABtn.slr", 250, {"보조 Alt-S", "Support Alt-S"}, 43, 15},
};
constexpr int kButtonX = 50;

// A release that is no drag posts the button's battle mode; a click asked for by the
// command processor opens or closes the ability pages instead.
class CBattleButton : public CUIDragButton {
 public:
  CBattleButton(const SBattleButton& d, std::function<void()> clicked)
      : CUIDragButton(d.id, kButtonX, d.y, d.image, d.release), m_clicked(std::move(clicked)) {
    SetCaption(d.caption);
  }

  int OnLButtonUp(int x, int y) override { return Releasing([&] { return CUIDragButton::OnLButtonUp(x, y); }); }
  int OnRButtonUp(int x, int y) override { return Releasing([&] { return CUIDragButton::OnRButtonUp(x, y); }); }

  void Click() override {
    if (m_releasing)
      CUIDragButton::Click();
    else if (m_clicked)
      m_clicked();
  }

 private:
  template <class F>
  int Releasing(F&& f) {
    m_releasing = true;
    const int r = f();
    m_releasing = false;
    return r;
  }

  std::function<void()> m_clicked;
  bool m_releasing = false;
};

class CBattleBar : public CUIGroup {
 public:
  CBattleBar() : CUIGroup(kUiBattleBar, 0, 0, 0, 0) {
    for (const SBattleButton& d : kButtons) {
      const int id = d.id, page = d.page;
      AddChild(new CBattleButton(d, [this, id, page] { Clicked(id, page); }));
    }
  }

  // Presses and releases reach every button, even after one of them took the event, so a
  // drag's two buttons are seen by the button being dragged.
  int OnLButtonDown(int x, int y) override { return OfferAll([&](CUIElement* c) { return c->OnLButtonDown(x, y); }); }
  int OnRButtonDown(int x, int y) override { return OfferAll([&](CUIElement* c) { return c->OnRButtonDown(x, y); }); }
  int OnRButtonUp(int x, int y) override { return OfferAll([&](CUIElement* c) { return c->OnRButtonUp(x, y); }); }
  int OnLButtonUp(int x, int y) override { return OfferAll([&](CUIElement* c) { return c->OnLButtonUp(x, y); }); }

  int Active() const { return m_active; }

 private:
  template <class F>
  int OfferAll(F&& f) {
    int taken = 0;
    for (int i = m_count - 1; i >= 0; --i)
      if (int r = f(m_children[i]); r && !taken) taken = r;
    return taken;
  }

  void Clicked(int id, int page) {
    if (m_active == id) {
      PostCommand(5);
      m_active = 0;
      return;
    }
    PostCommand(44);
    PostCommand(page);
    m_active = id;
  }

  int m_active = 0;
};

}  // namespace

CUIElement* CreateBattleBar(CInterfaceLayer&) {
  return new CBattleBar();
}

}  // namespace kv
