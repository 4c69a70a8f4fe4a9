// A list of text rows inside a window: the ability lists, the market's goods, the help
// text. Rows are 14 pixels apart from the list's inner corner; the row whose value
// equals the bound selection is drawn highlighted.
#pragma once

#include <string>
#include <vector>

#include "client/ui/Widgets.h"

namespace kv {

class CTextList : public CUIList {
 public:
  static constexpr int kRowHeight = 14;
  static constexpr int kNormalColour = 162;
  static constexpr int kSelectedColour = 60;

  // (dx, dy) and width x height relative to the window; (innerX, innerY) the margins.
  CTextList(CUIElement* parent, int dx, int dy, int width, int height, int innerX, int innerY,
            int* selection = nullptr);

  void Draw(uint8_t* dest) override;

  void Clear();
  void AddEntry(const char* text, int value);
  const std::string& EntryText(int i) const { return m_rows[size_t(i)].text; }
  int EntryValue(int i) const { return m_rows[size_t(i)].value; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int InnerX() const { return m_innerX; }
  int InnerY() const { return m_innerY; }
  void SetSelection(int* selection) { m_selection = selection; }
  int* Selection() const { return m_selection; }

 private:
  struct SRow {
    std::string text;
    int value;
  };
  int m_width, m_height, m_innerX, m_innerY;
  int* m_selection;
  std::vector<SRow> m_rows;
};

}  // namespace kv
