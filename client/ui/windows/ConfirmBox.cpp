/*
 * A yes/no box whose top strip holds two areas: moves and presses there set the hovered and
 * pressed area, and a release over the area that was pressed posts the yes or no command. A right
 * click outside posts no, and leaving the open state clears both areas.
 */
#include "client/ui/windows/ConfirmBox.h"

#include "client/ui/CommandRing.h"
#include "client/ui/Interface.h"
#include "client/ui/windows/Windows.h"

namespace kv {

CConfirmBox::CConfirmBox() : CUIWindow(kUiConfirm, 230, 240, 230, 600, "data\\AreYouSure.slr") {
  SetAcceptsInput(0);
}

CConfirmBox::EArea CConfirmBox::AreaAt(int x, int y) const {
  const int rx = x - m_x, ry = y - m_y;
  // Both areas need relative y 1..30; relative x 221..259 is yes and 261..299 is no, so x 260
  // falls between them.
  if (ry < 1 || ry > 30) return kNone;
  if (rx > 220 && rx < 260) return kYes;
  if (rx > 260 && rx < 300) return kNo;
  return kNone;
}

void CConfirmBox::SetState(int s) {
  CUIWindow::SetState(s);
  if (m_state != kUIOpen) m_hover = m_pressed = kNone;
}

int CConfirmBox::OnMouseMove(int x, int y) {
  m_hover = m_state == kUIOpen ? AreaAt(x, y) : kNone;
  if (m_hover != kNone) return 1;
  return CUIWindow::OnMouseMove(x, y);
}

int CConfirmBox::OnLButtonDown(int x, int y) {
  if (m_state == kUIOpen) {
    // The area under the press is the hovered one even when no move came first.
    m_hover = AreaAt(x, y);
    if (m_hover != kNone) {
      m_pressed = m_hover;
      return 1;
    }
  }
  return CUIWindow::OnLButtonDown(x, y);
}

int CConfirmBox::OnLButtonUp(int x, int y) {
  // The press is consumed even when the release lands elsewhere or the box has closed; only then
  // is nothing posted.
  if (m_pressed == kNone) return CUIWindow::OnLButtonUp(x, y);
  const int pressed = m_pressed;
  m_pressed = kNone;
  if (m_state == kUIOpen && AreaAt(x, y) == pressed) PostCommand(pressed == kYes ? kYesCommand : kNoCommand);
  return 1;
}

int CConfirmBox::OnRightClickOutside() {
  PostCommand(kNoCommand);
  return m_id;
}

CUIWindow* CreateConfirmBox(CInterfaceLayer&) {
  return new CConfirmBox();
}

}  // namespace kv
