// The element family of the in-game interface: every window, tab strip, button, list,
// slider and check box is a CUIElement drawn by the client itself from an .slr sprite.
// Elements never act on each other directly: they post interface commands to the ring,
// which the command processor carries out on the next frame.
#pragma once

#include <cstdint>
#include <memory>

#include "client/gfx/SpritesEx.h"

namespace kv {

// Element states.
enum EUIState : int { kUIClosed = 0, kUIOpening = 1, kUIOpen = 2, kUIClosing = 3, kUIMoving = 4 };

// A caption in both languages; the interface picks one when an element is built.
struct SCaption {
  const char* korean = nullptr;   // UTF-8
  const char* english = nullptr;  // ASCII
};

class CUIElement {
 public:
  static constexpr int kMaxExclusions = 64;

  CUIElement() = default;
  // open/closed positions, the element's id and its sprite (null or "": none).
  CUIElement(int id, int openX, int openY, int closedX, int closedY, const char* image = nullptr);
  virtual ~CUIElement() = default;
  CUIElement(const CUIElement&) = delete;
  CUIElement& operator=(const CUIElement&) = delete;

  // One tick-scaled step of sliding.
  virtual void Animate();
  virtual void Toggle();
  virtual void SetState(int s);
  virtual int OnLButtonDblClk(int x, int y) { return 0; }
  virtual int OnLButtonDown(int x, int y) { return 0; }
  virtual int OnRButtonDown(int x, int y) { return 0; }
  virtual int OnMouseMove(int x, int y) { return 0; }
  virtual int OnRButtonUp(int x, int y) { return 0; }
  virtual int OnLButtonUp(int x, int y) { return 0; }
  virtual void SelectPage(int page) {}
  virtual void Draw(uint8_t* dest);
  virtual void Refresh() {}
  virtual void ScrollUp() {}
  virtual void ScrollDown() {}
  virtual void StartMove() { m_state = kUIMoving; }
  virtual void GetInputCaret(int* x, int* y) const {
    *x = 0;
    *y = 0;
  }
  virtual void SubmitInput() {}
  virtual char (*GetLines())[255] { return nullptr; }
  virtual uint8_t* GetLineColours() { return nullptr; }
  virtual void AddChild(CUIElement* e) { delete e; }
  virtual CUIElement* FindChild(int id) { return nullptr; }
  virtual void OnOpen() {}
  virtual void GetScrollRange(int* top, int* range) const {
    *top = 0;
    *range = 0;
  }
  virtual int GetTopLine() const { return 0; }
  virtual void SetTopFraction(double f) {}
  virtual void SetTopLine(int line) {}
  virtual char* GetInputBuffer() { return nullptr; }
  virtual int GetSelection() const { return -1; }
  virtual int AddMessage(const char* text, int colour) { return 0; }
  virtual void DrawCaption(int x, int y, uint8_t* dest);
  virtual void Click() {}
  virtual int GetInputMaxLength() const { return 0; }
  virtual int AcceptsInput() const { return 0; }
  virtual void SetAcceptsInput(int on) {}
  virtual void AddLine(const char* text, int colour) {}
  virtual void EnsureImage() {}
  virtual void ReleaseImageTick() {}
  // Esc and right clicks that nothing took: closes and returns the id.
  virtual int OnRightClickOutside();

  // ---- Plain fields --------------------------------------------------------------------
  int Id() const { return m_id; }
  int State() const { return m_state; }
  bool Locked() const { return m_locked != 0; }
  void SetLocked(bool on) { m_locked = on ? 1 : 0; }
  int X() const { return m_x; }
  int Y() const { return m_y; }
  int OpenX() const { return m_openX; }
  int OpenY() const { return m_openY; }
  int ClosedX() const { return m_closedX; }
  int ClosedY() const { return m_closedY; }
  int StepX() const { return m_stepX; }
  int StepY() const { return m_stepY; }
  void SetPosition(int x, int y) {
    m_x = x;
    m_y = y;
  }
  // New resting places; the slide steps are worked out again.
  void SetPlaces(int openX, int openY, int closedX, int closedY);
  // A new open position reached in state 4 (moving).
  void MoveTo(int openX, int openY);
  void SetDelays(int openDelay, int closeDelay) {
    m_openDelay = openDelay;
    m_closeDelay = closeDelay;
  }
  int CloseDelay() const { return m_closeDelay; }
  int DelayCounter() const { return m_delay; }
  void SetCaption(const SCaption& c);
  const char* Caption() const { return m_caption; }
  // Ids that must close when this element opens (at most 64).
  void SetExclusions(std::initializer_list<int> ids);
  const int16_t* Exclusions() const { return m_exclusions; }
  CSlrSprite& Image() { return m_image; }
  const CSlrSprite& Image() const { return m_image; }
  // Whether (x, y) lies strictly inside a hit rectangle of frame `frame` of the element's
  // sprite placed at its current position.
  bool HitImage(int x, int y, int frame = 0) const;

 protected:
  // State without the exclusion rule (attached elements following their parent).
  void StoreState(int s) { m_state = s; }
  // The slide steps from the open and closed positions.
  void ComputeSteps();

  int m_openX = 0, m_openY = 0;
  int m_closedX = 0, m_closedY = 0;
  int m_x = 0, m_y = 0;
  int m_stepX = 0, m_stepY = 0;
  CSlrSprite m_image;
  int m_state = kUIClosed;
  int m_id = 0;
  int m_locked = 0;
  int m_openDelay = 0;
  int m_closeDelay = 0;
  int m_delay = 0;
  const char* m_caption = nullptr;  // code page 949 or ASCII, owned by the caption store
  int16_t m_exclusions[kMaxExclusions] = {};
};

// An element that owns children; the last added is the topmost.
class CUIGroup : public CUIElement {
 public:
  static constexpr int kMaxChildren = 128;
  static constexpr int kRootId = 1;

  using CUIElement::CUIElement;
  ~CUIGroup() override;

  void Toggle() override;
  void SetState(int s) override;
  int OnLButtonDblClk(int x, int y) override;
  int OnLButtonDown(int x, int y) override;
  int OnRButtonDown(int x, int y) override;
  int OnMouseMove(int x, int y) override;
  int OnRButtonUp(int x, int y) override;
  int OnLButtonUp(int x, int y) override;
  void Draw(uint8_t* dest) override;
  void Refresh() override;
  void AddChild(CUIElement* e) override;
  CUIElement* FindChild(int id) override;
  void OnOpen() override;
  int OnRightClickOutside() override;

  int ChildCount() const { return m_count; }
  CUIElement* Child(int i) const { return i >= 0 && i < m_count ? m_children[i] : nullptr; }

 protected:
  // The children's answers, topmost first; stops at the first non-zero.
  template <class F>
  int OfferChildren(F&& f) {
    for (int i = m_count - 1; i >= 0; --i)
      if (int r = f(m_children[i])) return r;
    return 0;
  }
  void DrawChildren(uint8_t* dest);

  CUIElement* m_children[kMaxChildren] = {};
  int m_count = 0;
};

// A group with a background loaded on demand, text lines and an optional input field.
class CUIWindow : public CUIGroup {
 public:
  static constexpr int kLineBytes = 255;
  static constexpr int kReleaseDraws = 300;
  static constexpr int kDefaultWrap = 80;

  // lines: the number of text lines (0 for windows without text).
  CUIWindow(int id, int openX, int openY, int closedX, int closedY, const char* imageFile, int lines = 0);
  ~CUIWindow() override;

  void SetState(int s) override;
  int OnLButtonDblClk(int x, int y) override;
  int OnLButtonDown(int x, int y) override;
  int OnRButtonDown(int x, int y) override;
  int OnMouseMove(int x, int y) override;
  int OnRButtonUp(int x, int y) override;
  int OnLButtonUp(int x, int y) override;
  void Draw(uint8_t* dest) override;
  void Refresh() override;
  void GetInputCaret(int* x, int* y) const override;
  void SubmitInput() override;
  char (*GetLines())[255] override { return m_lines.get(); }
  uint8_t* GetLineColours() override { return m_colours.get(); }
  char* GetInputBuffer() override { return m_input; }
  int GetInputMaxLength() const override { return m_wrap; }
  int AcceptsInput() const override { return m_accepts; }
  void SetAcceptsInput(int on) override { m_accepts = on; }
  void AddLine(const char* text, int colour) override;
  void EnsureImage() override;
  void ReleaseImageTick() override;

  // The input rectangle, relative to the window (edges inside); empty: no input field.
  void SetInputRect(int left, int top, int right, int bottom);
  bool HasInputRect() const { return m_inputRect[2] > m_inputRect[0]; }
  // Where the entry line's caret sits, relative to the window.
  void SetCaretOffset(int dx, int dy) {
    m_caretDx = dx;
    m_caretDy = dy;
  }
  void SetWrap(int bytes) { m_wrap = bytes; }
  int LineCount() const { return m_lineCount; }
  const char* Line(int i) const { return i >= 0 && i < m_lineCount ? m_lines[size_t(i)] : ""; }
  int LineColour(int i) const { return i >= 0 && i < m_lineCount ? m_colours[size_t(i)] : 0; }
  const char* ImageFile() const { return m_file; }
  const CSlrSprite* Background() const { return m_background.get(); }
  int ReleaseCountdown() const { return m_release; }
  // A background from memory instead of the pack (kept until released).
  int SetBackgroundFrom(CByteSource& file) {
    m_file[0] = 0;
    m_background = std::make_unique<CSlrSprite>();
    return m_background->LoadFrom(file);
  }
  // Whether (x, y) lies strictly inside a hit rectangle of the background's frame 0.
  bool HitBackground(int x, int y) const;

 protected:
  // A child's answer, else whether the point is on the background.
  int ChildOrBackground(int childAnswer, int x, int y) const {
    return childAnswer ? childAnswer : (HitBackground(x, y) ? 1 : 0);
  }
  // The window's own drawing between its background and its children (texts).
  virtual void DrawContents(uint8_t* dest) {}
  // What a submitted line does; the chat, group and profile windows send it.
  virtual void OnSubmit(const char* text) {}

  char m_file[64] = {};
  std::unique_ptr<CSlrSprite> m_background;
  int m_release = 0;
  int m_lineCount = 0;
  std::unique_ptr<char[][kLineBytes]> m_lines;
  std::unique_ptr<uint8_t[]> m_colours;
  int m_inputRect[4] = {};
  int m_wrap = kDefaultWrap;
  int m_accepts = 1;
  char m_input[kLineBytes + 1] = {};
  int m_caretDx = 0, m_caretDy = 0;
};

// An element placed relative to a parent: every tick it takes the parent's position plus
// its offset and the parent's state. All widgets are attached elements.
class CUIAttached : public CUIElement {
 public:
  CUIAttached(CUIElement* parent, int dx, int dy, const char* image = nullptr, int id = 0);

  void Animate() override;
  void Draw(uint8_t* dest) override;

  CUIElement* Parent() const { return m_parent; }
  int OffsetX() const { return m_dx; }
  int OffsetY() const { return m_dy; }
  void SetOffset(int dx, int dy) {
    m_dx = dx;
    m_dy = dy;
  }

 protected:
  // Position and state of the parent, now.
  void Follow();

  CUIElement* m_parent;
  int m_dx, m_dy;
};

}  // namespace kv
