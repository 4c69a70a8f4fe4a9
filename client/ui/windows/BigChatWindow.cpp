// The large chat window: slides down from the top to show the older lines. It keeps no
// lines or input of its own; those of the small chat window stand for it.
#include "client/ui/Interface.h"
#include "client/ui/windows/WindowKit.h"
#include "client/ui/windows/Windows.h"

namespace kv {

namespace {

class CBigChatWindow : public CUIWindow {
 public:
  CBigChatWindow() : CUIWindow(kUiBigChat, 0, 0, 0, -448, "data\\BigChat.slr") {
    SetDelays(0, kTextWindowCloseDelay);
  }

  char (*GetLines())[255] override {
    CUIElement* c = Small();
    return c ? c->GetLines() : nullptr;
  }
  uint8_t* GetLineColours() override {
    CUIElement* c = Small();
    return c ? c->GetLineColours() : nullptr;
  }
  char* GetInputBuffer() override {
    CUIElement* c = Small();
    return c ? c->GetInputBuffer() : CUIWindow::GetInputBuffer();
  }
  void GetInputCaret(int* x, int* y) const override {
    if (CUIElement* c = Small())
      c->GetInputCaret(x, y);
    else
      CUIWindow::GetInputCaret(x, y);
  }
  int GetInputMaxLength() const override {
    CUIElement* c = Small();
    return c ? c->GetInputMaxLength() : CUIWindow::GetInputMaxLength();
  }

 private:
  static CUIElement* Small() {
    CUIElement* c = UI() ? UI()->Find(kUiChat) : nullptr;
    return c && c->Id() == kUiChat ? c : nullptr;
  }
};

}  // namespace

CUIWindow* CreateBigChatWindow(CInterfaceLayer&) {
  return new CBigChatWindow();
}

}  // namespace kv
