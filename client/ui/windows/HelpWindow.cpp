// The help window: a text list with its scroll bar and seven topic buttons sharing one
// choice; the chosen topic's text is loaded while the window is open.
#include "client/ui/Interface.h"
#include "client/ui/windows/TextList.h"
#include "client/ui/windows/WindowKit.h"
#include "client/ui/windows/Windows.h"

namespace kv {

namespace {

struct STopic {
  const char* image;
  int x, y;
  int value;
};

constexpr STopic kTopics[] = {
    {"MoveHlpBtn.slr", 31, 285, 9}, {"ChatHlpBtn.slr", 94, 285, 3}, {"ItemHlpBtn.slr", 157, 285, 7},
    {"BatHlpBtn.slr", 31, 313, 4},  {"InfoHlpBtn.slr", 94, 313, 6}, {"LangHlpBtn.slr", 157, 313, 8},
    {"ETCHlpBtn.slr", 31, 341, 5},
};
constexpr int kFirstTopic = 9;

class CHelpWindow : public CUIWindow {
 public:
  CHelpWindow() : CUIWindow(kUiHelp, 528, 0, 800, 0, "HelpWin.slr") {
    SetAcceptsInput(0);
    m_list = new CTextList(this, 36, 80, 190, 190, 5, 5);
    AddChild(m_list);
    AddChild(new CUIScrollBar(this, m_list, 226, 51, 226, 258));
    for (const STopic& t : kTopics) AddRadio(this, t.x, t.y, t.image, &m_topic, t.value);
  }

  int GetSelection() const override { return m_topic; }
  CTextList* List() const { return m_list; }

 private:
  int m_topic = kFirstTopic;
  CTextList* m_list = nullptr;
};

}  // namespace

CUIWindow* CreateHelpWindow(CInterfaceLayer&) {
  return new CHelpWindow();
}

}  // namespace kv
