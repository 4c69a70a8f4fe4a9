// The "are you sure" box: a yes and a no area; releasing the pressed area posts 19 (yes)
// or 20 (no). Esc and right clicks answer no.
#pragma once

#include "client/ui/UIElement.h"

namespace kv {

class CConfirmBox : public CUIWindow {
 public:
  enum EArea : int { kNone = 0, kYes = 1, kNo = 2 };
  static constexpr int kYesCommand = 19;
  static constexpr int kNoCommand = 20;

  CConfirmBox();

  void SetState(int s) override;
  int OnMouseMove(int x, int y) override;
  int OnLButtonDown(int x, int y) override;
  int OnLButtonUp(int x, int y) override;
  int OnRightClickOutside() override;

  // The area under (x, y) on the screen.
  EArea AreaAt(int x, int y) const;
  int Hovered() const { return m_hover; }
  int PressedArea() const { return m_pressed; }

 private:
  int m_hover = kNone;
  int m_pressed = kNone;
};

}  // namespace kv
