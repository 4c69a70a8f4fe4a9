// The widgets windows are assembled from: buttons (with radio-button and check-box
// variants), sliders, scroll bars, lists, tab strips, the page stack and the draggable
// battle command buttons. Each follows its parent (or, without one, slides by itself)
// and asks for actions only by posting interface commands.
#pragma once

#include <functional>
#include <vector>

#include "client/ui/UIElement.h"

namespace kv {

constexpr int kNoCommand = -1;

// A button: frame = visual state (0 normal, 1 hover, 2 pressed, 3 disabled).
class CUIButton : public CUIAttached {
 public:
  enum EVisual : int { kNormal = 0, kHover = 1, kPressed = 2, kDisabled = 3 };
  static constexpr int kDefaultRepeat = 15;

  // parent null: a top-level button that slides by itself between open and closed.
  CUIButton(CUIElement* parent, int dx, int dy, const char* image, int command, int repeat = kDefaultRepeat,
            int id = 0);

  void Animate() override;
  int OnLButtonDown(int x, int y) override;
  int OnMouseMove(int x, int y) override;
  int OnLButtonUp(int x, int y) override;
  void Draw(uint8_t* dest) override;
  void SetState(int s) override;

  int Command() const { return m_command; }
  void SetCommand(int c) { m_command = c; }
  int Visual() const { return m_disabled ? kDisabled : m_visual; }
  bool Pressed() const { return m_pressed; }
  bool Disabled() const { return m_disabled; }
  void SetDisabled(bool on) { m_disabled = on; }
  // Whether (x, y) is on the button's picture now.
  bool Over(int x, int y) const { return HitImage(x, y, 0); }

 protected:
  // The state of the window the button sits in (its own when top-level).
  int HostState() const { return m_parent ? m_parent->State() : m_state; }
  void ApplyMove(int x, int y);
  // Called when a release posts the command.
  virtual void OnPosted() {}

  int m_command;
  int m_repeat;
  int m_visual = kNormal;
  bool m_pressed = false;
  bool m_hover = false;
  bool m_disabled = false;
  bool m_everAccepted = false;
  uint64_t m_lastAccepted = 0;
};

// Stores its value into a shared selection on a press; frame 2 while selected, else 0.
class CUIRadioButton : public CUIButton {
 public:
  CUIRadioButton(CUIElement* parent, int dx, int dy, const char* image, int* selection, int value);
  int OnLButtonDown(int x, int y) override;
  int OnLButtonUp(int x, int y) override;
  int OnMouseMove(int x, int y) override { return 0; }
  void Draw(uint8_t* dest) override;

 private:
  int* m_selection;
  int m_value;
};

// A button with a check mark (frame v of data\CheckBox.slr) left of its label; a release
// that posts its command flips v. The flip hook serves the kingdom's toggle sets.
class CUICheckBox : public CUIButton {
 public:
  CUICheckBox(CUIElement* parent, int dx, int dy, const char* image, int command, int* value);
  void Draw(uint8_t* dest) override;
  void SetFlipHook(std::function<void(int)> hook) { m_flipHook = std::move(hook); }
  int Value() const { return m_value ? *m_value : 0; }

 protected:
  void OnPosted() override;

 private:
  int* m_value;
  CSlrSprite m_mark;
  std::function<void(int)> m_flipHook;
};

// A slider on an int 0..100 with a track and a knob (data\SlideBtn.slr).
class CUISlider : public CUIAttached {
 public:
  // Top-level when parent is null: it then slides between open and closed by itself.
  CUISlider(CUIElement* parent, int dx, int dy, const char* image, int* value, int left, int top, int right,
            int bottom, int command, int id = 0);
  ~CUISlider() override;

  void Animate() override;
  int OnLButtonDown(int x, int y) override;
  int OnMouseMove(int x, int y) override;
  int OnLButtonUp(int x, int y) override;
  void Draw(uint8_t* dest) override;

  int Value() const { return *m_value; }
  bool Dragging() const { return m_dragging; }
  // The knob's top-left corner on the screen.
  int KnobX() const { return m_x + m_left + (m_right - m_left) * *m_value / 100 - 10; }
  int KnobY() const { return m_y + (m_top + m_bottom) / 2 - 10; }

 private:
  int ValueAt(int x) const;
  bool InTrack(int x, int y, int margin) const;

  int* m_value;
  int m_left, m_top, m_right, m_bottom;
  int m_command;
  int m_remembered = 0;
  bool m_dragging = false;
  CUIButton* m_knob;
};

// A scrollable list of entries of which `visible` rows show.
class CUIList : public CUIAttached {
 public:
  CUIList(CUIElement* parent, int dx, int dy, int visible);

  void ScrollUp() override;
  void ScrollDown() override;
  void GetScrollRange(int* top, int* range) const override;
  int GetTopLine() const override { return m_top; }
  void SetTopFraction(double f) override;
  void SetTopLine(int line) override;

  void SetEntries(int n);
  int Entries() const { return m_entries; }
  int Visible() const { return m_visible; }

 protected:
  int MaxTop() const { return m_entries > m_visible ? m_entries - m_visible : 0; }

  int m_entries = 0;
  int m_visible;
  int m_top = 0;
};

// The scroll bar of a list: two arrows (data\ScrUpArr.slr, data\ScrDnArr.slr) and a thumb
// (data\ScrPnt.slr) on a track from (x1, y1) to (x2, y2) relative to the window.
class CUIScrollBar : public CUIAttached {
 public:
  CUIScrollBar(CUIElement* parent, CUIElement* list, int x1, int y1, int x2, int y2);
  ~CUIScrollBar() override;

  void Animate() override;
  int OnLButtonDown(int x, int y) override;
  int OnMouseMove(int x, int y) override;
  int OnLButtonUp(int x, int y) override;
  void Draw(uint8_t* dest) override;

  bool Dragging() const { return m_dragging; }
  CUIButton* UpArrow() const { return m_up; }
  CUIButton* DownArrow() const { return m_down; }

 private:
  bool InTrack(int x, int y, int margin) const;
  double FractionAt(int y) const;

  CUIElement* m_list;
  int m_x1, m_y1, m_x2, m_y2;
  CUIButton* m_up;
  CUIButton* m_down;
  CSlrSprite m_thumb;
  bool m_dragging = false;
  int m_rememberedTop = 0;
  int m_heldTicks = 0;
};

// A vertical strip of n tabs of height 70 with one command and caption per tab; frame i
// normal, frame i + n highlighted.
class CUITabStrip : public CUIElement {
 public:
  static constexpr int kTabHeight = 70;

  CUITabStrip(int id, int openX, int openY, int closedX, int closedY, const char* image,
              std::vector<int> commands, std::vector<SCaption> captions);

  int OnLButtonDown(int x, int y) override;
  int OnMouseMove(int x, int y) override;
  void Draw(uint8_t* dest) override;

  int TabCount() const { return int(m_commands.size()); }
  int Hovered() const { return m_hover; }
  int Selected() const { return m_selected; }
  // The tab under (x, y), or -1.
  int TabAt(int x, int y) const;

 private:
  std::vector<int> m_commands;
  std::vector<const char*> m_captions;
  int m_hover = -1;
  int m_selected = -1;
};

// Pages stacked in one place; only the front page takes the mouse.
class CUIPageStack : public CUIGroup {
 public:
  CUIPageStack(int id, int openX, int openY, int closedX, int closedY);

  void Toggle() override;
  void SetState(int s) override;
  void SelectPage(int page) override;
  int OnLButtonDblClk(int x, int y) override;
  int OnLButtonDown(int x, int y) override;
  int OnRButtonDown(int x, int y) override;
  int OnMouseMove(int x, int y) override;
  int OnRButtonUp(int x, int y) override;
  int OnLButtonUp(int x, int y) override;
  void Draw(uint8_t* dest) override;
  int OnRightClickOutside() override;

  // Pages in front-to-back order: entry 0 is the front page's index.
  int FrontPage() const { return m_count > 0 ? m_order[0] : -1; }
  CUIElement* Front() const { return m_count > 0 ? m_children[m_order[0]] : nullptr; }
  void AddChild(CUIElement* e) override;

 private:
  // The pages take the stack's position and state.
  void Place();

  int m_order[kMaxChildren] = {};
};

// A battle command button: dragged with both buttons held; a release that ends a press
// without a drag clicks it.
class CUIDragButton : public CUIButton {
 public:
  CUIDragButton(int id, int openX, int openY, const char* image, int command);

  int OnLButtonDown(int x, int y) override;
  int OnRButtonDown(int x, int y) override;
  int OnMouseMove(int x, int y) override;
  int OnRButtonUp(int x, int y) override;
  int OnLButtonUp(int x, int y) override;
  void Click() override;
  bool Dragged() const;

  void SetClickHook(std::function<void()> hook) { m_clickHook = std::move(hook); }

 private:
  int m_grabX = 0, m_grabY = 0;
  std::function<void()> m_clickHook;
};

// Which battle button each mouse button holds (one pair for the whole interface).
struct SDragState {
  int leftId = 0;
  int rightId = 0;
  bool dragged = false;
};
SDragState& DragState();

}  // namespace kv
