// The small chat window: the bottom panel with the input line, the newest chat lines and
// (drawn over it) the strip above it and the level cell.
#include "client/gfx/SpritesEx.h"
#include "client/ui/Interface.h"
#include "client/ui/windows/WindowKit.h"
#include "client/ui/windows/Windows.h"

namespace kv {

namespace {

constexpr int kChatLines = 34;

class CChatWindow : public CUIWindow {
 public:
  CChatWindow() : CUIWindow(kUiChat, 0, 448, 0, 629, "data\\ChatWin.slr", kChatLines) {
    SetDelays(0, kTextWindowCloseDelay);
    SetInputRect(25, 105, 520, 130);
    SetCaretOffset(30, 110);
    SetWrap(kDefaultWrap);
    m_strip.Load("data\\ChatWin2.slr");
    m_cell.Load("data\\interface_cell.slr");
  }

  void Draw(uint8_t* dest) override {
    CUIWindow::Draw(dest);
    if (m_state == kUIClosed || !dest) return;
    if (m_strip.GetFrameCount() > 0) m_strip.Draw(0, m_x, m_y - 29, dest);
    // The gauges of the player's record go between the strip and the level cell.
    if (m_cell.GetFrameCount() > 0) m_cell.Draw(0, 674, 446, dest);
  }

 private:
  CSlrSprite m_strip;
  CSlrSprite m_cell;
};

}  // namespace

CUIWindow* CreateChatWindow(CInterfaceLayer&) {
  return new CChatWindow();
}

}  // namespace kv
