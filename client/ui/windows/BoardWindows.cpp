// The bulletin-board and mail windows: the two list windows, the two readers and the
// board search. The list windows also show the board's name plate above them.
#include "client/gfx/SpritesEx.h"
#include "client/ui/Interface.h"
#include "client/ui/windows/WindowKit.h"
#include "client/ui/windows/Windows.h"

namespace kv {

namespace {

// The id given to the Write button so it can be looked up apart from the other buttons. It is not
// the button's command.
constexpr int kWriteButtonId = 53;
// The name plate sits this far above the window's top edge. At the open y of 76 it is drawn at y
// 41.
constexpr int kTabAbove = 35;

class CListWindow : public CUIWindow {
 public:
  // List windows open at (96, 76) and close to (800, 76), sliding out sideways. They take no typed
  // input.
  CListWindow(int id, const char* image) : CUIWindow(id, 96, 76, 800, 76, image) {
    SetAcceptsInput(0);
    AddButton(this, 501, 385, "MailDn.slr", 52, {"앞장", "Previous"});
    AddButton(this, 547, 385, "MailUp.slr", 53, {"다음장", "Next"});
    AddButton(this, 420, 370, "MailQuit.slr", 62, {"끝내기", "Quit"});
    // The default repeat is passed only so that the id argument can follow it.
    AddButton(this, 360, 370, "MailWrite.slr", 59, {"게시물쓰기", "Write"}, CUIButton::kDefaultRepeat,
              kWriteButtonId);
    AddButton(this, 300, 370, "MailRead.slr", 58, {"게시물보기", "Read"});
    AddButton(this, 240, 370, "MailSearch.slr", 60, {"게시물찾기", "Search"});
    AddButton(this, 180, 370, "MailErase.slr", 61, {"게시물지우기", "Erase"});
    AddButton(this, 120, 370, "BullReLoad.slr", 57, {"다시읽기", "Reload"});
    AddButton(this, 60, 370, "BullReList.slr", 56, {"목록읽기", "List"});
    m_tab.Load("data\\BullTab.slr");
  }

  // Which name plate shows: 0 notice, 1 free, 2 bug board, 3 mail; -1 none.
  void SetTab(int frame) { m_tabFrame = frame; }
  int TabFrame() const { return m_tabFrame; }

 protected:
  void DrawContents(uint8_t* dest) override {
    // A frame of -1 draws nothing, and so does any frame past the sprite's count, as with a sprite
    // that loaded no frames.
    if (m_tabFrame >= 0 && m_tabFrame < m_tab.GetFrameCount()) m_tab.Draw(m_tabFrame, m_x, m_y - kTabAbove, dest);
  }

 private:
  CSlrSprite m_tab;
  int m_tabFrame = -1;
};

// Readers slide in and out vertically only.
class CReaderWindow : public CUIWindow {
 public:
  // Reader windows open at (94, 76) and close to (94, 600).
  CReaderWindow(int id, const char* image) : CUIWindow(id, 94, 76, 94, 600, image) {
    SetAcceptsInput(0);
    AddButton(this, 486, 385, "MailLeft.slr", 66, {"앞글", "Prev. Bull."});
    AddButton(this, 542, 385, "MailRight.slr", 67, {"뒷글", "Next Bull."});
    AddButton(this, 420, 370, "MailQuit.slr", 63, {"목록보기", "List"});
    AddButton(this, 20, 385, "MailUp.slr", 55, {"앞장", "Prev. Page"});
    AddButton(this, 60, 385, "MailDn.slr", 54, {"뒷장", "Next Page"});
  }
};

class CBoardSearchWindow : public CUIWindow {
 public:
  CBoardSearchWindow() : CUIWindow(kUiBoardSearch, 288, 221, 800, 221, "data\\SearchWin.slr") {
    SetDelays(0, kTextWindowCloseDelay);
    SetInputRect(25, 25, 200, 50);
    SetCaretOffset(30, 30);
    // The three radios share m_kind, and a press stores 1, 0 or 2 into it.
    AddRadio(this, 25, 65, "data\\SearchDat.slr", &m_kind, 1);
    AddRadio(this, 85, 65, "data\\SearchTTL.slr", &m_kind, 0);
    AddRadio(this, 145, 65, "data\\SearchID.slr", &m_kind, 2);
    AddButton(this, 26, 103, "data\\Searching.slr", 68);
  }

  // 0 by title, 1 by date, 2 by writer.
  int GetSelection() const override { return m_kind; }

 private:
  // This starts at 1, so the date radio shows as selected before any press.
  int m_kind = 1;
};

}  // namespace

CUIWindow* CreateBoardListWindow(CInterfaceLayer&) {
  // The two list windows differ only in id and image. Which name plate they show depends on later
  // SetTab calls.
  return new CListWindow(kUiBoardList, "BullWin.slr");
}
CUIWindow* CreateMailListWindow(CInterfaceLayer&) {
  return new CListWindow(kUiMailList, "MailWin.slr");
}
CUIWindow* CreateBoardReaderWindow(CInterfaceLayer&) {
  return new CReaderWindow(kUiBoardReader, "data\\BullReadWin.slr");
}
CUIWindow* CreateMailReaderWindow(CInterfaceLayer&) {
  return new CReaderWindow(kUiMailReader, "data\\MailReadWin.slr");
}
CUIWindow* CreateBoardSearchWindow(CInterfaceLayer&) {
  return new CBoardSearchWindow();
}

}  // namespace kv
