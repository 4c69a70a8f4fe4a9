// The game menu: three entries that fly in while the menu slides open, a spinning pointer
// beside the hovered entry, and a press on an entry asking for the options (16), the
// middle question (17) or the quit question (18).
#pragma once

#include "client/gfx/SpritesEx.h"
#include "client/ui/UIElement.h"

namespace kv {

class CGameMenu : public CUIElement {
 public:
  static constexpr int kEntries = 3;
  static constexpr int kPointerCycle = 18;  // nine pointer frames of two draws each
  static constexpr int kFirstCommand = 16;

  CGameMenu();

  void SetState(int s) override;
  int OnMouseMove(int x, int y) override;
  int OnLButtonDown(int x, int y) override;
  void Draw(uint8_t* dest) override;

  // Where entry k is drawn now: between its start and end by the menu's way open.
  void EntryPosition(int k, int* x, int* y) const;
  int Hovered() const { return m_hover; }
  int PointerCounter() const { return m_counter; }
  static void EntryEnd(int k, int* x, int* y);

 private:
  CSlrSprite m_pointer;
  int m_hover = -1;
  int m_counter = 0;
};

}  // namespace kv
