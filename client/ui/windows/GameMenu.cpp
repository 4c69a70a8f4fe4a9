/*
 * Draws and drives the game menu, whose picture frames 0 to 2 are its three entries and whose
 * pointer sprite is loaded on its own. While the menu slides, EntryPosition moves each entry from
 * its kStart point toward its kEnd point in proportion to how far the menu has moved. Hover and
 * clicks are only handled while the menu is open, and they test each entry at its end point. A
 * press posts 16 plus the hovered entry, and the pointer animates beside that entry through
 * m_counter.
 */
#include "client/ui/windows/GameMenu.h"

#include <cstdlib>

#include "client/ui/CommandRing.h"
#include "client/ui/Interface.h"
#include "client/ui/windows/Windows.h"

namespace kv {

namespace {
// Each entry's start and end points, in the same order as the picture frames. Entry 0 drops from
// above, and entries 1 and 2 come up from the lower left and lower right into a column at x 300.
constexpr int kStart[CGameMenu::kEntries][2] = {{300, -40}, {-100, 600}, {800, 600}};
constexpr int kEnd[CGameMenu::kEntries][2] = {{300, 200}, {300, 240}, {300, 280}};
constexpr int kPointerDx = -65;
constexpr int kPointerDy = -15;
}  // namespace

CGameMenu::CGameMenu() : CUIElement(kUiGameMenu, 0, 0, 768, 0, "data\\GameMenu.slr") {
  SetExclusions({10, 6, 7, 8, 9, 12, 35});
  m_pointer.Load("data\\MenuPointer.slr");
}

// Reads only kEnd, so it gives the resting place whatever state the menu is in.
void CGameMenu::EntryEnd(int k, int* x, int* y) {
  *x = kEnd[k][0];
  *y = kEnd[k][1];
}

void CGameMenu::EntryPosition(int k, int* x, int* y) const {
  // The way open on whichever axis the menu slides along.
  int done = 0, total = 0;
  if (m_openX != m_closedX) {
    done = std::abs(m_x - m_closedX);
    total = std::abs(m_openX - m_closedX);
  } else if (m_openY != m_closedY) {
    done = std::abs(m_y - m_closedY);
    total = std::abs(m_openY - m_closedY);
  }
  // A menu that moves on neither axis, or one that has passed its open point, counts as fully
  // open. Example: on a 768-unit slide with 384 done, entry 1 sits at (-100 + 400*384/768, 600 -
  // 360*384/768) = (100, 420).
  if (total == 0 || done > total) done = total = 1;
  *x = kStart[k][0] + (kEnd[k][0] - kStart[k][0]) * done / total;
  *y = kStart[k][1] + (kEnd[k][1] - kStart[k][1]) * done / total;
}

void CGameMenu::SetState(int s) {
  CUIElement::SetState(s);
  // A stale hover would show the pointer before the mouse moves over the reopened menu.
  if (m_state != kUIOpen) m_hover = -1;
}

int CGameMenu::OnMouseMove(int x, int y) {
  m_hover = -1;
  if (m_state != kUIOpen) return 0;
  // Entries are scanned from last to first, so where frames overlap the later entry wins.
  // Returning 1 keeps the move from going on to other elements.
  for (int k = kEntries - 1; k >= 0; --k) {
    // The point is made relative to the entry's end point, because entries are only hit-tested
    // once the menu is open.
    if (m_image.HitTest(k, x - kEnd[k][0], y - kEnd[k][1])) {
      m_hover = k;
      return 1;
    }
  }
  return 0;
}

int CGameMenu::OnLButtonDown(int x, int y) {
  // Hover is cleared after posting, so a second press without moving the mouse posts nothing.
  if (m_state != kUIOpen || m_hover < 0) return 0;
  PostCommand(kFirstCommand + m_hover);
  m_hover = -1;
  return 1;
}

void CGameMenu::Draw(uint8_t* dest) {
  if (m_state == kUIClosed) return;
  // Animate runs before EntryPosition reads the menu's current coordinates.
  Animate();
  for (int k = 0; k < kEntries; ++k) {
    int x, y;
    EntryPosition(k, &x, &y);
    if (dest && k < m_image.GetFrameCount()) m_image.Draw(k, x, y, dest);
  }
  if (m_state == kUIOpen && m_hover >= 0) {
    // Each pointer frame lasts two draws. The counter wraps at 18, giving frames 0 to 8, and it
    // only advances while the pointer is shown.
    const int frame = m_counter / 2;
    if (dest && frame < m_pointer.GetFrameCount())
      m_pointer.Draw(frame, kEnd[m_hover][0] + kPointerDx, kEnd[m_hover][1] + kPointerDy, dest);
    m_counter = (m_counter + 1) % kPointerCycle;
  }
}

CUIElement* CreateGameMenu(CInterfaceLayer&) {
  return new CGameMenu();
}

}  // namespace kv
