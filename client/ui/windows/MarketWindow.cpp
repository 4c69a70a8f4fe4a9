// The market: four column choices that sort the goods, Buy, Sell and Exit, and the list
// of goods with its scroll bar.
#include "client/ui/Interface.h"
#include "client/ui/windows/TextList.h"
#include "client/ui/windows/WindowKit.h"
#include "client/ui/windows/Windows.h"

namespace kv {

namespace {

constexpr int kNoColumn = 8;

class CMarketWindow : public CUIWindow {
 public:
  CMarketWindow() : CUIWindow(kUiMarket, 170, 100, 170, 600, "MarketWin.slr") {
    SetAcceptsInput(0);
    AddRadio(this, 52, 43, "ItemBtn.slr", &m_column, 10);
    AddRadio(this, 174, 42, "PriceBtn.slr", &m_column, 11);
    AddRadio(this, 274, 44, "LevBtn.slr", &m_column, 12);
    AddRadio(this, 343, 42, "EffBtn.slr", &m_column, 13);
    AddButton(this, 25, 381, "BuyBtn.slr", 72);
    AddButton(this, 122, 381, "SellBtn.slr", 73);
    AddButton(this, 220, 381, "ExitBtn.slr", 71);
    m_list = new CTextList(this, 16, 93, 410, 243, 5, 5, &m_selected);
    AddChild(m_list);
    AddChild(new CUIScrollBar(this, m_list, 430, 96, 430, 322));
  }

  CTextList* List() const { return m_list; }
  int Column() const { return m_column; }
  int GetSelection() const override { return m_selected; }

 private:
  int m_column = kNoColumn;
  int m_selected = -1;
  CTextList* m_list = nullptr;
};

}  // namespace

CUIWindow* CreateMarketWindow(CInterfaceLayer&) {
  return new CMarketWindow();
}

}  // namespace kv
