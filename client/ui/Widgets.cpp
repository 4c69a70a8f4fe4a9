/*
 * Implements the widgets placed on windows: buttons, radio buttons, check boxes, sliders, lists,
 * scroll bars, tab strips, page stacks and battle buttons that can be dragged. Most are attached
 * elements that take their parent's position and state in Draw, which is also where free-standing
 * widgets slide. Actions leave through Post, which skips kNoCommand. Sliders and check boxes write
 * straight to an int they are given. Scroll bars drive a list through its scroll methods and own
 * their arrow buttons, and sliders own their knob. Drag buttons share one static drag record, so
 * the left and right mouse buttons can grab the same button across calls.
 */
#include "client/ui/Widgets.h"

#include <algorithm>

#include "client/ui/CommandRing.h"
#include "client/ui/Interface.h"

namespace kv {

namespace {

uint64_t TickNow() {
  // Zero without an interface.
  return UI() ? UI()->TickCounter() : 0;
}

int TicksThisFrame() {
  return UI() ? UI()->Ticks() : 0;
}

void Post(int command) {
  // kNoCommand posts nothing. Radio buttons and window inputs call PostCommand(0) directly
  // instead.
  if (command != kNoCommand) PostCommand(command);
}

}  // namespace

SDragState& DragState() {
  // A single function-local record shared by all drag buttons, so only one left grab and one right
  // grab are tracked at a time.
  static SDragState s;
  return s;
}

// ---- Button --------------------------------------------------------------------------------

CUIButton::CUIButton(CUIElement* parent, int dx, int dy, const char* image, int command, int repeat, int id)
    : CUIAttached(parent, dx, dy, image, id), m_command(command), m_repeat(repeat) {}

void CUIButton::Animate() {
  CUIAttached::Animate();
  // Press and hover are dropped while the host closes, so a reopened button does not come back
  // highlighted.
  if (m_state == kUIClosed || m_state == kUIClosing) m_pressed = m_hover = false;
}

void CUIButton::SetState(int s) {
  CUIAttached::SetState(s);
  if (s == kUIClosing || s == kUIClosed) {
    m_pressed = m_hover = false;
    m_visual = kNormal;
  }
}

int CUIButton::OnLButtonDown(int x, int y) {
  if (m_disabled || !Over(x, y)) return 0;
  const uint64_t now = TickNow();
  // A press is accepted only after m_repeat ticks have passed since the last accepted one, and the
  // first press always is. For example, repeat 10 and last 100: a press at 105 is consumed but
  // sets no press, so the release posts nothing, while a press at 110 is accepted. A negative
  // repeat counts as 0.
  if (!m_everAccepted || now - m_lastAccepted >= uint64_t(std::max(m_repeat, 0))) {
    m_everAccepted = true;
    m_lastAccepted = now;
    m_visual = kPressed;
    m_pressed = true;
  }
  return 1;
}

void CUIButton::ApplyMove(int x, int y) {
  if (m_disabled) return;
  m_hover = Over(x, y);
  // The pressed look shows only while the pointer is still over the button.
  m_visual = m_hover ? (m_pressed ? kPressed : kHover) : kNormal;
}

int CUIButton::OnMouseMove(int x, int y) {
  ApplyMove(x, y);
  // A move never stops at a button, so every sibling can drop its highlight.
  return 0;
}

int CUIButton::OnLButtonUp(int x, int y) {
  int taken = 0;
  // The command posts only if the press was accepted here, the release is over the button, and
  // HostState() is kUIOpen. OnPosted runs after each post.
  if (HostState() == kUIOpen && !m_disabled && m_pressed && Over(x, y)) {
    Post(m_command);
    OnPosted();
    taken = 1;
  }
  // The press is cleared on every release, even one off the button.
  m_pressed = false;
  ApplyMove(x, y);
  return taken;
}

void CUIButton::Draw(uint8_t* dest) {
  // An attached button follows its parent. A free-standing one slides itself, but only when not
  // closed.
  if (m_parent)
    Follow();
  else if (m_state != kUIClosed)
    CUIElement::Animate();
  if (m_state == kUIClosed || !dest) return;
  // The visual frame is clamped to the last frame. A sprite with no frames gives -1, so nothing is
  // drawn.
  const int frame = std::min(Visual(), m_image.GetFrameCount() - 1);
  if (frame >= 0) m_image.Draw(frame, m_x, m_y, dest);
  // The caption is drawn 14 pixels above, only while hovered or pressed.
  if (m_hover || m_pressed) DrawCaption(m_x, m_y - 14, dest);
}

// ---- Radio button --------------------------------------------------------------------------

CUIRadioButton::CUIRadioButton(CUIElement* parent, int dx, int dy, const char* image, int* selection, int value)
    : CUIButton(parent, dx, dy, image, 0, 0), m_selection(selection), m_value(value) {}

int CUIRadioButton::OnLButtonDown(int x, int y) {
  if (m_disabled || !Over(x, y)) return 0;
  // The shared selection is set on the press, without waiting for the release, and command 0 is
  // posted.
  if (m_selection) *m_selection = m_value;
  PostCommand(0);
  return 1;
}

int CUIRadioButton::OnLButtonUp(int x, int y) {
  // The release is never consumed, so it goes on to the siblings.
  return 0;
}

void CUIRadioButton::Draw(uint8_t* dest) {
  if (m_parent) Follow();
  if (m_state == kUIClosed || !dest) return;
  // Frame 2 shows the selected look, so the sprite needs three frames for it to appear.
  const int frame = m_selection && *m_selection == m_value ? 2 : 0;
  if (frame < m_image.GetFrameCount()) m_image.Draw(frame, m_x, m_y, dest);
}

// ---- Check box -----------------------------------------------------------------------------

CUICheckBox::CUICheckBox(CUIElement* parent, int dx, int dy, const char* image, int command, int* value)
    : CUIButton(parent, dx, dy, image, command), m_value(value) {
  m_mark.Load("data\\CheckBox.slr");
}

void CUICheckBox::OnPosted() {
  if (!m_value) return;
  *m_value = *m_value ? 0 : 1;
  if (m_flipHook) m_flipHook(*m_value);
}

void CUICheckBox::Draw(uint8_t* dest) {
  CUIButton::Draw(dest);
  if (m_state == kUIClosed || !dest) return;
  const int v = Value() ? 1 : 0;
  if (v >= m_mark.GetFrameCount()) return;
  const SPoint mark = m_mark.GetSize(v);
  const int h = m_image.GetFrameCount() > 0 ? m_image.GetSize(0).y : mark.y;
  // The mark is drawn left of the box and centred on the height of the box's frame 0. For example,
  // heights 20 and 12 give an offset of 4.
  m_mark.Draw(v, m_x - mark.x, m_y + (h - mark.y) / 2, dest);
}

// ---- Slider --------------------------------------------------------------------------------

CUISlider::CUISlider(CUIElement* parent, int dx, int dy, const char* image, int* value, int left, int top, int right,
                     int bottom, int command, int id)
    : CUIAttached(parent, dx, dy, image, id),
      m_value(value),
      m_left(left),
      m_top(top),
      m_right(right),
      m_bottom(bottom),
      m_command(command) {
  // The knob is not a child. Only its image is used, it receives no input, and the slider deletes
  // it.
  m_knob = new CUIButton(nullptr, 0, 0, "data\\SlideBtn.slr", kNoCommand);
}

CUISlider::~CUISlider() {
  delete m_knob;
}

void CUISlider::Animate() {
  CUIAttached::Animate();
  if (m_state == kUIClosed || m_state == kUIClosing) m_dragging = false;
}

int CUISlider::ValueAt(int x) const {
  const int span = m_right - m_left;
  if (span <= 0) return 0;
  // Maps x across the track to a percentage from 0 to 100. For example, left 10, right 110, m_x
  // 200 and x 260 give (260-200-10)*100/100 = 50.
  return std::clamp((x - m_x - m_left) * 100 / span, 0, 100);
}

bool CUISlider::InTrack(int x, int y, int margin) const {
  const int rx = x - m_x, ry = y - m_y;
  // The edges are inclusive, and margin widens the box on every side.
  return rx >= m_left - margin && rx <= m_right + margin && ry >= m_top - margin && ry <= m_bottom + margin;
}

int CUISlider::OnLButtonDown(int x, int y) {
  if (m_state != kUIOpen || !InTrack(x, y, 0)) return 0;
  // The value from before the press is kept, so a drag more than 20 pixels outside the track
  // restores it.
  m_remembered = *m_value;
  *m_value = ValueAt(x);
  m_dragging = true;
  Post(m_command);
  return 1;
}

int CUISlider::OnMouseMove(int x, int y) {
  if (!m_dragging) return 0;
  *m_value = InTrack(x, y, 20) ? ValueAt(x) : m_remembered;
  Post(m_command);
  return 1;
}

int CUISlider::OnLButtonUp(int x, int y) {
  if (!m_dragging) return 0;
  m_dragging = false;
  // One more post on release sends the final value.
  Post(m_command);
  return 1;
}

void CUISlider::Draw(uint8_t* dest) {
  if (m_parent)
    Follow();
  else if (m_state != kUIClosed)
    CUIElement::Animate();
  if (m_state == kUIClosed || !dest) return;
  if (m_image.GetFrameCount() > 0) m_image.Draw(0, m_x, m_y, dest);
  // The knob uses frame 2, or its last frame, while dragging.
  if (m_knob->Image().GetFrameCount() > 0) m_knob->Image().Draw(m_dragging ? std::min(2, m_knob->Image().GetFrameCount() - 1) : 0, KnobX(), KnobY(), dest);
}

// ---- List ----------------------------------------------------------------------------------

CUIList::CUIList(CUIElement* parent, int dx, int dy, int visible)
    : CUIAttached(parent, dx, dy), m_visible(std::max(visible, 1)) {}

void CUIList::SetEntries(int n) {
  m_entries = std::max(n, 0);
  // The top row is clamped again after a shrink so it stays within MaxTop().
  m_top = std::clamp(m_top, 0, MaxTop());
}

void CUIList::ScrollUp() {
  if (m_top > 0) --m_top;
}

void CUIList::ScrollDown() {
  // Scrolling down stops once the last entry is visible.
  if (m_top < m_entries - m_visible) ++m_top;
}

void CUIList::GetScrollRange(int* top, int* range) const {
  *top = m_top;
  *range = MaxTop();
}

void CUIList::SetTopFraction(double f) {
  SetTopLine(int(m_entries * std::clamp(f, 0.0, 1.0)));
}

void CUIList::SetTopLine(int line) {
  // A list shorter than its rows stays at the top.
  m_top = std::clamp(line, 0, MaxTop());
}

// ---- Scroll bar ----------------------------------------------------------------------------

CUIScrollBar::CUIScrollBar(CUIElement* parent, CUIElement* list, int x1, int y1, int x2, int y2)
    : CUIAttached(parent, 0, 0), m_list(list), m_x1(x1), m_y1(y1), m_x2(x2), m_y2(y2) {
  // Frame 0 is the thumb, and frame 1, if present, is drawn as the track.
  m_thumb.Load("data\\ScrPnt.slr");
  // The arrows are not children. They attach to the bar's parent so they follow it, and the scroll
  // bar deletes them.
  m_up = new CUIButton(parent, x1, y1, "data\\ScrUpArr.slr", kNoCommand, 0);
  const int arrowH = m_up->Image().GetFrameCount() > 0 ? m_up->Image().GetSize(0).y : 0;
  m_down = new CUIButton(parent, x1, y2, "data\\ScrDnArr.slr", kNoCommand, 0);
  // The up arrow is raised by its own height so it sits just above the top of the track.
  m_up->SetOffset(x1, y1 - arrowH);
}

CUIScrollBar::~CUIScrollBar() {
  delete m_up;
  delete m_down;
}

void CUIScrollBar::Animate() {
  CUIAttached::Animate();
  if (m_state == kUIClosed || m_state == kUIClosing) m_dragging = false;
}

bool CUIScrollBar::InTrack(int x, int y, int margin) const {
  const int rx = x - m_x, ry = y - m_y;
  return rx >= m_x1 - margin && rx <= m_x2 + margin && ry >= m_y1 - margin && ry <= m_y2 + margin;
}

double CUIScrollBar::FractionAt(int y) const {
  const int len = m_y2 - m_y1;
  if (len <= 0) return 0;
  return std::clamp(double(y - m_y - m_y1) / len, 0.0, 1.0);
}

int CUIScrollBar::OnLButtonDown(int x, int y) {
  if (m_state != kUIOpen) return 0;
  if (InTrack(x, y, 0)) {
    // The top line is remembered so that dragging away from the track can restore it.
    m_rememberedTop = m_list ? m_list->GetTopLine() : 0;
    if (m_list) {
      m_list->SetTopFraction(FractionAt(y));
      m_list->Refresh();
    }
    Refresh();
    m_dragging = true;
    return 1;
  }
  // The bitwise or evaluates both arrows, so each sees the press.
  return m_up->OnLButtonDown(x, y) | m_down->OnLButtonDown(x, y);
}

int CUIScrollBar::OnMouseMove(int x, int y) {
  if (m_dragging) {
    if (m_list) {
      if (InTrack(x, y, 20))
        m_list->SetTopFraction(FractionAt(y));
      else
        m_list->SetTopLine(m_rememberedTop);
      m_list->Refresh();
    }
    return 1;
  }
  // Returns 0 so the move still reaches the siblings.
  m_up->OnMouseMove(x, y);
  m_down->OnMouseMove(x, y);
  return 0;
}

int CUIScrollBar::OnLButtonUp(int x, int y) {
  // Both arrows always get the release, so neither stays pressed.
  const int r = m_up->OnLButtonUp(x, y) | m_down->OnLButtonUp(x, y);
  const bool was = m_dragging;
  m_dragging = false;
  return r | (was ? 1 : 0);
}

void CUIScrollBar::Draw(uint8_t* dest) {
  Follow();
  // Holding counts only while the bar is open.
  if (m_state != kUIOpen) {
    m_heldTicks = 0;
    return;
  }
  m_up->Draw(dest);
  m_down->Draw(dest);
  CUIButton* held = m_up->Pressed() ? m_up : (m_down->Pressed() ? m_down : nullptr);
  if (held && m_list) {
    // Once at the press, then every tick after the first ten.
    const int before = m_heldTicks;
    // The first frame counts at least one tick, so the first scroll happens exactly once. After
    // that, the list scrolls once a frame while the count is above 10.
    m_heldTicks += std::max(TicksThisFrame(), before == 0 ? 1 : 0);
    if (before == 0 || m_heldTicks > 10) {
      if (held == m_up)
        m_list->ScrollUp();
      else
        m_list->ScrollDown();
      m_list->Refresh();
      Refresh();
    }
  } else {
    m_heldTicks = 0;
  }
  if (!dest || m_thumb.GetFrameCount() == 0) return;
  int top = 0, range = 0;
  if (m_list) m_list->GetScrollRange(&top, &range);
  const int len = m_y2 - m_y1;
  const int thumbH = m_thumb.GetSize(0).y;
  // The thumb's offset is top/range of the track length minus the thumb height. For example, len
  // 100, thumb 20, top 5 and range 10 give 40.
  const int ty = m_y + m_y1 + (range > 0 ? (len - thumbH) * top / range : 0);
  if (m_thumb.GetFrameCount() > 1) m_thumb.Draw(1, m_x + m_x1, m_y + m_y1, dest);
  m_thumb.Draw(0, m_x + m_x1, ty, dest);
}

// ---- Tab strip -----------------------------------------------------------------------------

CUITabStrip::CUITabStrip(int id, int openX, int openY, int closedX, int closedY, const char* image,
                         std::vector<int> commands, std::vector<SCaption> captions)
    : CUIElement(id, openX, openY, closedX, closedY, image), m_commands(std::move(commands)) {
  // Caption texts are resolved once, when the strip is built.
  for (const SCaption& c : captions) m_captions.push_back(UI() ? UI()->CaptionText(c) : c.english);
}

int CUITabStrip::TabAt(int x, int y) const {
  for (int i = 0; i < TabCount(); ++i) {
    if (i >= m_image.GetFrameCount()) break;
    // Tab i is tested against frame i, shifted down by i * kTabHeight, and the first hit wins.
    // Tabs beyond the frame count cannot be hit.
    if (m_image.HitTest(i, x - m_x, y - m_y - i * kTabHeight)) return i;
  }
  return -1;
}

int CUITabStrip::OnMouseMove(int x, int y) {
  if (m_state == kUIClosed) {
    m_hover = -1;
    return 0;
  }
  m_hover = TabAt(x, y);
  return m_hover >= 0 ? 1 : 0;
}

int CUITabStrip::OnLButtonDown(int x, int y) {
  if (m_state == kUIClosed) return 0;
  const int tab = TabAt(x, y);
  if (tab < 0) return 0;
  // A locked strip still consumes the click, but changes no selection and posts nothing.
  if (!m_locked) {
    m_selected = tab;
    Post(m_commands[size_t(tab)]);
  }
  return 1;
}

void CUITabStrip::Draw(uint8_t* dest) {
  if (m_state == kUIClosed) return;
  Animate();
  if (!dest) return;
  const int n = TabCount();
  for (int i = 0; i < n; ++i) {
    // The sprite holds n normal frames followed by n highlighted frames, so the hovered tab uses
    // frame i + n.
    const int frame = i == m_hover ? i + n : i;
    if (frame < m_image.GetFrameCount()) m_image.Draw(frame, m_x, m_y + i * kTabHeight, dest);
  }
  if (m_hover >= 0 && m_hover < int(m_captions.size())) {
    // m_caption is swapped briefly so DrawCaption shows the hovered tab's text, then restored.
    const char* saved = m_caption;
    m_caption = m_captions[size_t(m_hover)];
    DrawCaption(m_x + 20, m_y + m_hover * kTabHeight + 10, dest);
    m_caption = saved;
  }
}

// ---- Page stack ----------------------------------------------------------------------------

CUIPageStack::CUIPageStack(int id, int openX, int openY, int closedX, int closedY)
    : CUIGroup(id, openX, openY, closedX, closedY) {}

void CUIPageStack::AddChild(CUIElement* e) {
  const int before = m_count;
  CUIGroup::AddChild(e);
  // A new page joins the back of the drawing order.
  if (m_count > before) m_order[m_count - 1] = m_count - 1;
}

void CUIPageStack::Place() {
  for (int i = 0; i < m_count; ++i) {
    CUIElement* p = m_children[i];
    // Every page is pinned to the stack's position on each draw.
    p->SetPosition(m_x, m_y);
  }
}

void CUIPageStack::Toggle() {
  const bool wasClosed = m_state == kUIClosed || m_state == kUIClosing;
  CUIGroup::Toggle();
  // Opening from closed calls OnOpen on the front page.
  if (wasClosed && m_state == kUIOpening)
    if (CUIElement* f = Front()) f->OnOpen();
}

void CUIPageStack::SetState(int s) {
  CUIGroup::SetState(s);
  for (int i = 0; i < m_count; ++i) m_children[i]->SetState(m_state);
}

void CUIPageStack::SelectPage(int page) {
  int at = -1;
  for (int i = 0; i < m_count; ++i)
    if (m_order[i] == page) at = i;
  if (at < 0) return;
  // Moves the page to the front and shifts the others back. For example, [0,1,2] with page 2
  // selected becomes [2,0,1]. An unknown page is ignored.
  for (int i = at; i > 0; --i) m_order[i] = m_order[i - 1];
  m_order[0] = page;
}

int CUIPageStack::OnLButtonDblClk(int x, int y) {
  // Only the front page receives input.
  return Front() ? Front()->OnLButtonDblClk(x, y) : 0;
}
int CUIPageStack::OnLButtonDown(int x, int y) {
  return Front() ? Front()->OnLButtonDown(x, y) : 0;
}
int CUIPageStack::OnRButtonDown(int x, int y) {
  return Front() ? Front()->OnRButtonDown(x, y) : 0;
}
int CUIPageStack::OnMouseMove(int x, int y) {
  return Front() ? Front()->OnMouseMove(x, y) : 0;
}
int CUIPageStack::OnRButtonUp(int x, int y) {
  return Front() ? Front()->OnRButtonUp(x, y) : 0;
}
int CUIPageStack::OnLButtonUp(int x, int y) {
  return Front() ? Front()->OnLButtonUp(x, y) : 0;
}
int CUIPageStack::OnRightClickOutside() {
  // The stack closes itself like a single element and skips the root handling in CUIGroup.
  return CUIElement::OnRightClickOutside();
}

void CUIPageStack::Draw(uint8_t* dest) {
  if (m_state != kUIClosed) Animate();
  Place();
  // Pages are drawn back to front, so m_order[0] is painted last and sits on top.
  for (int i = m_count - 1; i >= 0; --i) m_children[m_order[i]]->Draw(dest);
}

// ---- Dragged battle buttons ----------------------------------------------------------------

CUIDragButton::CUIDragButton(int id, int openX, int openY, const char* image, int command)
    : CUIButton(nullptr, 0, 0, image, command, kDefaultRepeat, id) {
  // The closed position is 800 pixels left of the open one, and the button starts there.
  SetPlaces(openX, openY, openX - 800, openY);
  SetPosition(openX - 800, openY);
}

bool CUIDragButton::Dragged() const {
  return DragState().dragged && (DragState().leftId == m_id || DragState().rightId == m_id);
}

int CUIDragButton::OnLButtonDown(int x, int y) {
  if (m_state != kUIOpen || !Over(x, y)) return 0;
  DragState().leftId = m_id;
  m_grabX = x - m_x;
  m_grabY = y - m_y;
  // The or with 1 marks the press as taken even when the repeat gate rejects it.
  return CUIButton::OnLButtonDown(x, y) | 1;
}

int CUIDragButton::OnRButtonDown(int x, int y) {
  if (m_state != kUIOpen || !Over(x, y)) return 0;
  DragState().rightId = m_id;
  m_grabX = x - m_x;
  m_grabY = y - m_y;
  return 1;
}

int CUIDragButton::OnMouseMove(int x, int y) {
  SDragState& d = DragState();
  // The button moves only while both mouse buttons hold this one, and its closed place stays 800
  // pixels to the left.
  if (d.leftId == m_id && d.rightId == m_id) {
    const int nx = x - m_grabX, ny = y - m_grabY;
    SetPlaces(nx, ny, nx - 800, ny);
    SetPosition(nx, ny);
    d.dragged = true;
    return 1;
  }
  return CUIButton::OnMouseMove(x, y);
}

int CUIDragButton::OnRButtonUp(int x, int y) {
  SDragState& d = DragState();
  if (d.rightId != m_id) return 0;
  d.rightId = 0;
  // A right release clicks only if there was no drag and the left button is not holding it. The
  // drag flag clears only once both mouse buttons are released.
  if (!d.dragged && d.leftId != m_id) Click();
  if (d.leftId == 0) d.dragged = false;
  return 1;
}

int CUIDragButton::OnLButtonUp(int x, int y) {
  SDragState& d = DragState();
  // Without a left grab on this button, the release is handled as a plain button release.
  if (d.leftId != m_id) return CUIButton::OnLButtonUp(x, y);
  d.leftId = 0;
  const bool dragged = d.dragged;
  m_pressed = false;
  ApplyMove(x, y);
  // As with the right release, a click follows only without a drag and without a right hold.
  if (!dragged && d.rightId != m_id) Click();
  if (d.rightId == 0) d.dragged = false;
  return 1;
}

void CUIDragButton::Click() {
  // A hook, if set, replaces posting the command.
  if (m_clickHook)
    m_clickHook();
  else
    Post(m_command);
}

}  // namespace kv
