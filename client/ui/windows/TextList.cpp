/*
 * Holds rows of text, each with a value, and draws the rows that fit starting from m_top. A row is
 * drawn in the selected colour when its value equals *m_selection.
 */
#include "client/ui/windows/TextList.h"

#include <algorithm>

#include "client/gfx/TextSystem.h"
#include "client/shell/Game.h"

namespace kv {

namespace {
int VisibleRows(int height, int innerY) {
  // Rows that fit between the top and bottom margins, never fewer than one, even for a tiny
  // height.
  return std::max(1, (height - 2 * innerY) / CTextList::kRowHeight);
}
}  // namespace

CTextList::CTextList(CUIElement* parent, int dx, int dy, int width, int height, int innerX, int innerY,
                     int* selection)
    : CUIList(parent, dx, dy, VisibleRows(height, innerY)),
      m_width(width),
      m_height(height),
      m_innerX(innerX),
      m_innerY(innerY),
      m_selection(selection) {}

void CTextList::Clear() {
  m_rows.clear();
  SetEntries(0);
  // The top goes back to 0 so that a shorter refill starts at its first row.
  SetTopLine(0);
}

void CTextList::AddEntry(const char* text, int value) {
  m_rows.push_back({text ? text : "", value});
  // Each add updates the entry count so the scroll range grows with the list.
  SetEntries(int(m_rows.size()));
}

void CTextList::Draw(uint8_t* dest) {
  Follow();
  if (m_state == kUIClosed || !Game().text) return;
  const int n = int(m_rows.size());
  for (int i = 0; i < m_visible && m_top + i < n; ++i) {
    const SRow& r = m_rows[size_t(m_top + i)];
    // With no selection pointer nothing is highlighted. Rows that share the chosen value are all
    // highlighted.
    const bool chosen = m_selection && *m_selection == r.value;
    Game().text->DrawTextColour(m_x + m_innerX, m_y + m_innerY + kRowHeight * i, r.text.c_str(),
                                chosen ? kSelectedColour : kNormalColour, CTextSystem::kKey, 1);
  }
}

}  // namespace kv
