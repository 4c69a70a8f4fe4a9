// The profile window: another player's (or the player's own) card with the group and
// duel buttons, the portrait, the one-line profile text and a whisper field.
#include <cstdio>

#include "client/gfx/TextSystem.h"
#include "client/shell/Game.h"
#include "client/ui/CommandRing.h"
#include "client/ui/Interface.h"
#include "client/ui/windows/MemberPanel.h"
#include "client/ui/windows/WindowKit.h"
#include "client/ui/windows/Windows.h"

namespace kv {

namespace {

constexpr int kProfileLines = 6;
constexpr int kProfileLineId = 27;

// The profiled character's own line of text (at most 25 bytes) in a 170 x 15 field.
class CProfileLine : public CUIAttached {
 public:
  static constexpr int kMaxBytes = 25;

  explicit CProfileLine(CUIElement* window) : CUIAttached(window, 110, 107, nullptr, kProfileLineId) {}

  void Draw(uint8_t* dest) override {
    Follow();
    if (m_state == kUIClosed || !m_text[0] || !Game().text) return;
    Game().text->DrawTextColour(m_x, m_y, m_text, 60, CTextSystem::kKey, 1);
  }
  char* GetInputBuffer() override { return m_text; }

 private:
  char m_text[kMaxBytes + 1] = {};
};

class CProfileWindow : public CUIWindow {
 public:
  CProfileWindow() : CUIWindow(kUiProfile, 236, 93, -328, 93, "data\\ProfileWin.slr", kProfileLines) {
    SetDelays(0, kTextWindowCloseDelay);
    SetInputRect(25, 270, 300, 300);
    SetCaretOffset(25, 280);
    SetWrap(45);
    AddButton(this, 22, 136, "InvBtn.slr", 26);
    AddButton(this, 92, 136, "JonBtn.slr", 28);
    AddButton(this, 162, 136, "BtlBtn.slr", 25);
    AddButton(this, 232, 136, "MatBtn.slr", 27);
    AddChild(new CMemberPanel(this, 23, 25));
    AddChild(new CProfileLine(this));
  }

  // Esc or a right click anywhere closes the card through the command processor.
  int OnRightClickOutside() override {
    PostCommand(12);
    return m_id;
  }
};

}  // namespace

CUIWindow* CreateProfileWindow(CInterfaceLayer&) {
  return new CProfileWindow();
}

}  // namespace kv
