/*
 * Implements the interface's element family: elements that slide between a closed and an open
 * position, groups that own children, windows with text and input, and elements attached to a
 * parent. An element only moves when it is drawn: Draw calls Animate, which advances the slide by
 * the ticks elapsed this frame and switches to the resting state on arrival. SetState enforces
 * exclusions, so opening one element toggles any listed element that is open or opening. Only the
 * root group (kRootId) passes Toggle and SetState on to its children; any other group acts as a
 * single element. Windows load their background only while shown and free it after a run of closed
 * draws.
 */
#include "client/ui/UIElement.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "client/gfx/TextSystem.h"
#include "client/shell/Game.h"
#include "client/ui/CommandRing.h"
#include "client/ui/Interface.h"
#include "common/Log.h"

namespace kv {

namespace {

// Zero when no interface exists, so Animate then moves nothing and delay counters do not run down.
int CurrentTicks() {
  return UI() ? UI()->Ticks() : 0;
}

// The sign points from the closed toward the open position: 32 pixels a tick if the distance
// exceeds 32, else 4. For example, open 600 and closed 800 give -32, and open 10 and closed 0 give
// 4.
int SlideStep(int open, int closed) {
  if (open > closed) return open - closed > 32 ? 32 : 4;
  if (open < closed) return closed - open > 32 ? -32 : -4;
  return 0;
}

// One axis of a move to a new open position: 32 pixels a tick, or the rest.
bool MoveAxis(int* pos, int target, int ticks) {
  // For example, pos 100, target 150 and 1 tick: d is 50, which exceeds the step of 32, so pos
  // becomes 132 and the call returns false. On the next tick d is 18, so pos snaps to 150 and the
  // call returns true.
  int d = target - *pos;
  int step = 32 * ticks;
  if (std::abs(d) <= step) {
    *pos = target;
    return true;
  }
  *pos += d > 0 ? step : -step;
  return false;
}

}  // namespace

// ---- CUIElement ----------------------------------------------------------------------------

CUIElement::CUIElement(int id, int openX, int openY, int closedX, int closedY, const char* image)
    : m_openX(openX), m_openY(openY), m_closedX(closedX), m_closedY(closedY), m_x(closedX), m_y(closedY), m_id(id) {
  // The steps must exist before the first Animate. The element starts at its closed position in
  // kUIClosed.
  ComputeSteps();
  if (image && *image) m_image.Load(image);
}

void CUIElement::ComputeSteps() {
  m_stepX = SlideStep(m_openX, m_closedX);
  m_stepY = SlideStep(m_openY, m_closedY);
}

void CUIElement::SetPlaces(int openX, int openY, int closedX, int closedY) {
  m_openX = openX;
  m_openY = openY;
  m_closedX = closedX;
  m_closedY = closedY;
  ComputeSteps();
}

void CUIElement::MoveTo(int openX, int openY) {
  m_openX = openX;
  m_openY = openY;
  ComputeSteps();
  // The moving state uses MoveAxis at 32 pixels a tick toward the new open position, so the steps
  // worked out here only matter for later opens and closes.
  StartMove();
}

void CUIElement::SetCaption(const SCaption& c) {
  // The pointer is stored, not copied. Without an interface the English text is used.
  m_caption = UI() ? UI()->CaptionText(c) : c.english;
}

void CUIElement::SetExclusions(std::initializer_list<int> ids) {
  // Zeroing first matters because SetState stops at the first zero id. An id of 0 therefore cannot
  // be an exclusion, and ids after the 64th are dropped.
  std::fill(std::begin(m_exclusions), std::end(m_exclusions), int16_t(0));
  int n = 0;
  for (int id : ids) {
    if (n >= kMaxExclusions) break;
    m_exclusions[n++] = int16_t(id);
  }
}

bool CUIElement::HitImage(int x, int y, int frame) const {
  // An out-of-range frame answers false instead of reaching the sprite.
  if (frame < 0 || frame >= m_image.GetFrameCount()) return false;
  return m_image.HitTest(frame, x - m_x, y - m_y) != 0;
}

void CUIElement::Animate() {
  const int t = CurrentTicks();
  switch (m_state) {
    case kUIOpening:
      // The delay runs down by ticks before the slide begins, so the elements listed in SetDelays
      // wait before moving. The counter may go below zero.
      if (m_delay > 0) {
        m_delay -= t;
        return;
      }
      m_x += m_stepX * t;
      m_y += m_stepY * t;
      // Arrival on an axis is when the remaining distance times the step drops below 1, which
      // happens once x reaches or passes the open position. For example, open 600, step -32 and x
      // 590 give 10 * -32 = -320, so x snaps to 600. An axis with step 0 always counts as arrived.
      if ((m_openX - m_x) * m_stepX < 1 && (m_openY - m_y) * m_stepY < 1) {
        m_x = m_openX;
        m_y = m_openY;
        SetState(kUIOpen);
        // Arming the delay with the close delay means the next close waits that many ticks before
        // sliding.
        m_delay = m_closeDelay;
      }
      break;
    case kUIClosing:
      if (m_delay > 0) {
        m_delay -= t;
        return;
      }
      m_x -= m_stepX * t;
      m_y -= m_stepY * t;
      // Closing moves against the step. For example, closed 800, step -32 and x 810 give -10 * -32
      // = 320 >= 0, so x snaps to 800.
      if ((m_closedX - m_x) * m_stepX >= 0 && (m_closedY - m_y) * m_stepY >= 0) {
        m_x = m_closedX;
        m_y = m_closedY;
        SetState(kUIClosed);
        m_delay = m_openDelay;
      }
      break;
    case kUIMoving: {
      bool ax = MoveAxis(&m_x, m_openX, t);
      bool ay = MoveAxis(&m_y, m_openY, t);
      // State is set directly, so arrival from a move runs no exclusions and writes no log line.
      if (ax && ay) m_state = kUIOpen;
      break;
    }
    default:
      break;
  }
}

void CUIElement::Toggle() {
  if (m_locked) return;
  // A closing element turns back to opening, and an opening or open one starts closing.
  if (m_state == kUIClosed || m_state == kUIClosing)
    SetState(kUIOpening);
  else
    SetState(kUIClosing);
}

void CUIElement::SetState(int s) {
  if (m_locked) return;
  // Before this element opens, each listed element that is open or opening is toggled to closing.
  // The list ends at the first zero id, and the element never toggles itself.
  if (s == kUIOpening && UI()) {
    for (int16_t id : m_exclusions) {
      if (id == 0) break;
      CUIElement* e = UI()->Find(id);
      if (e && e != this && (e->State() == kUIOpening || e->State() == kUIOpen)) e->Toggle();
    }
  }
  m_state = s;
  if (s == kUIClosed || s == kUIOpen) KV_DEBUG("ui: element %d state %d at (%d, %d)", m_id, s, m_x, m_y);
}

void CUIElement::Draw(uint8_t* dest) {
  // A closed element neither animates nor draws. A null dest still runs Animate, so sliding
  // advances without a picture.
  if (m_state == kUIClosed) return;
  Animate();
  if (dest && m_image.GetFrameCount() > 0) m_image.Draw(0, m_x, m_y, dest);
}

void CUIElement::DrawCaption(int x, int y, uint8_t* dest) {
  if (!m_caption || !*m_caption || !Game().text) return;
  Game().text->DrawTextColour(x, y, m_caption, 60, CTextSystem::kKey, 1);
}

int CUIElement::OnRightClickOutside() {
  // Toggle does nothing on a locked element, but the id is still returned.
  Toggle();
  return m_id;
}

// ---- CUIGroup ------------------------------------------------------------------------------

CUIGroup::~CUIGroup() {
  // The group owns its children and deletes them in reverse order of addition.
  for (int i = m_count - 1; i >= 0; --i) delete m_children[i];
}

void CUIGroup::Toggle() {
  // Only the root broadcasts to its children. Any other group toggles just itself.
  if (m_id != kRootId) {
    CUIElement::Toggle();
    return;
  }
  for (int i = 0; i < m_count; ++i) m_children[i]->Toggle();
}

void CUIGroup::SetState(int s) {
  if (m_id != kRootId) {
    CUIElement::SetState(s);
    return;
  }
  for (int i = 0; i < m_count; ++i) m_children[i]->SetState(s);
}

int CUIGroup::OnLButtonDblClk(int x, int y) {
  // Each mouse handler offers the event to the children topmost first, and the first non-zero
  // answer wins. A plain group never tests its own image.
  return OfferChildren([&](CUIElement* c) { return c->OnLButtonDblClk(x, y); });
}
int CUIGroup::OnLButtonDown(int x, int y) {
  return OfferChildren([&](CUIElement* c) { return c->OnLButtonDown(x, y); });
}
int CUIGroup::OnRButtonDown(int x, int y) {
  return OfferChildren([&](CUIElement* c) { return c->OnRButtonDown(x, y); });
}
int CUIGroup::OnMouseMove(int x, int y) {
  return OfferChildren([&](CUIElement* c) { return c->OnMouseMove(x, y); });
}
int CUIGroup::OnRButtonUp(int x, int y) {
  return OfferChildren([&](CUIElement* c) { return c->OnRButtonUp(x, y); });
}
int CUIGroup::OnLButtonUp(int x, int y) {
  return OfferChildren([&](CUIElement* c) { return c->OnLButtonUp(x, y); });
}

void CUIGroup::DrawChildren(uint8_t* dest) {
  // Children draw in the order they were added, so later children paint over earlier ones.
  for (int i = 0; i < m_count; ++i) m_children[i]->Draw(dest);
}

void CUIGroup::Draw(uint8_t* dest) {
  CUIElement::Draw(dest);
  DrawChildren(dest);
}

void CUIGroup::Refresh() {
  for (int i = 0; i < m_count; ++i) m_children[i]->Refresh();
}

void CUIGroup::AddChild(CUIElement* e) {
  if (!e) return;
  // The group takes ownership of every pointer passed in, so an element that does not fit is
  // deleted. A null pointer is ignored.
  if (m_count >= kMaxChildren) {
    KV_WARN("ui: element %d already has %d children; %d not added", m_id, kMaxChildren, e->Id());
    delete e;
    return;
  }
  m_children[m_count++] = e;
}

CUIElement* CUIGroup::FindChild(int id) {
  // The first match in order of addition is returned, so a later child with the same id is never
  // found.
  for (int i = 0; i < m_count; ++i)
    if (m_children[i]->Id() == id) return m_children[i];
  return nullptr;
}

void CUIGroup::OnOpen() {
  for (int i = 0; i < m_count; ++i) m_children[i]->OnOpen();
}

int CUIGroup::OnRightClickOutside() {
  if (m_id != kRootId) return CUIElement::OnRightClickOutside();
  // The root looks topmost first for an open or opening child whose id is one of these, and hands
  // the event to it. Children with other ids never react, and 0 means no child took it.
  for (int i = m_count - 1; i >= 0; --i) {
    CUIElement* c = m_children[i];
    const int id = c->Id();
    const bool takes = id == 2 || id == 4 || id == 42 || id == 69 || id == 26 || id == 36;
    if (takes && (c->State() == kUIOpening || c->State() == kUIOpen)) return c->OnRightClickOutside();
  }
  return 0;
}

// ---- CUIWindow -----------------------------------------------------------------------------

CUIWindow::CUIWindow(int id, int openX, int openY, int closedX, int closedY, const char* imageFile, int lines)
    : CUIGroup(id, openX, openY, closedX, closedY) {
  // The name is cut to 63 bytes. Without a name m_file stays empty, and EnsureImage never loads
  // anything.
  if (imageFile) std::snprintf(m_file, sizeof m_file, "%s", imageFile);
  if (lines > 0) {
    m_lineCount = lines;
    // Each line holds kLineBytes bytes, zero-filled, with one colour byte per line.
    m_lines.reset(new char[size_t(lines)][kLineBytes]());
    m_colours.reset(new uint8_t[size_t(lines)]());
  }
}

CUIWindow::~CUIWindow() {
  if (UI()) {
    // The interface's default-focus and focus pointers are cleared so neither is left pointing at
    // this window.
    if (UI()->Focused() == this || UI()->DefaultFocus() == this) UI()->SetDefaultFocus(nullptr);
    if (UI()->Focused() == this) UI()->SetFocus(nullptr);
  }
}

void CUIWindow::SetState(int s) {
  CUIGroup::SetState(s);
  // A focused window that starts closing hands focus back to the default, unless it is the default
  // itself.
  if ((m_state == kUIClosed || m_state == kUIClosing) && UI() && UI()->Focused() == this &&
      UI()->DefaultFocus() != this)
    UI()->RestoreDefaultFocus();
}

void CUIWindow::SetInputRect(int left, int top, int right, int bottom) {
  m_inputRect[0] = left;
  m_inputRect[1] = top;
  m_inputRect[2] = right;
  m_inputRect[3] = bottom;
}

bool CUIWindow::HitBackground(int x, int y) const {
  return m_background && m_background->HitTest(0, x - m_x, y - m_y) != 0;
}

int CUIWindow::OnLButtonDown(int x, int y) {
  // The input rectangle is tested before the children, relative to the window with its edges
  // inclusive. A click there takes focus, posts command 0 and is consumed.
  if (HasInputRect() && m_accepts) {
    const int rx = x - m_x, ry = y - m_y;
    if (rx >= m_inputRect[0] && rx <= m_inputRect[2] && ry >= m_inputRect[1] && ry <= m_inputRect[3]) {
      if (UI()) UI()->SetFocus(this);
      PostCommand(0);
      return 1;
    }
  }
  return ChildOrBackground(CUIGroup::OnLButtonDown(x, y), x, y);
}

int CUIWindow::OnLButtonDblClk(int x, int y) {
  return ChildOrBackground(CUIGroup::OnLButtonDblClk(x, y), x, y);
}
int CUIWindow::OnRButtonDown(int x, int y) {
  return ChildOrBackground(CUIGroup::OnRButtonDown(x, y), x, y);
}
int CUIWindow::OnMouseMove(int x, int y) {
  return ChildOrBackground(CUIGroup::OnMouseMove(x, y), x, y);
}
int CUIWindow::OnRButtonUp(int x, int y) {
  return ChildOrBackground(CUIGroup::OnRButtonUp(x, y), x, y);
}
int CUIWindow::OnLButtonUp(int x, int y) {
  return ChildOrBackground(CUIGroup::OnLButtonUp(x, y), x, y);
}

void CUIWindow::EnsureImage() {
  // The background is loaded at most once while it is held. If loading fails or yields no frames,
  // the sprite is freed but the object kept, so the next call makes no new attempt until
  // ReleaseImageTick drops it.
  if (m_background || !m_file[0]) return;
  m_background = std::make_unique<CSlrSprite>();
  if (m_background->Load(m_file) != 0 || m_background->GetFrameCount() == 0) m_background->Free();
}

void CUIWindow::ReleaseImageTick() {
  if (!m_background) return;
  // Counts the closed draws down from kReleaseDraws, which each open draw resets to 300. After 300
  // closed draws in a row the background is dropped.
  if (--m_release <= 0) {
    m_background.reset();
    m_release = 0;
  }
}

void CUIWindow::Draw(uint8_t* dest) {
  if (m_state == kUIClosed) {
    // The children of a closed window are still drawn, and each decides for itself whether to
    // show.
    ReleaseImageTick();
    DrawChildren(dest);
    return;
  }
  EnsureImage();
  m_release = kReleaseDraws;
  Animate();
  if (dest && m_background && m_background->GetFrameCount() > 0) m_background->Draw(0, m_x, m_y, dest);
  if (dest) DrawContents(dest);
  DrawChildren(dest);
  // A line that reaches the end of the field is sent without Enter.
  if (m_state != kUIClosed && m_accepts && HasInputRect() && UI() && UI()->Focused() == this &&
      int(std::strlen(m_input)) >= m_wrap - 2)
    SubmitInput();
}

void CUIWindow::Refresh() {
  // A closed window keeps no picture: loading it here would only have the next draw
  // free it again, a pack read per closed window on every full refresh.
  if (m_state != kUIClosed) EnsureImage();
  CUIGroup::Refresh();
}

void CUIWindow::GetInputCaret(int* x, int* y) const {
  *x = m_x + m_caretDx;
  *y = m_y + m_caretDy;
}

void CUIWindow::SubmitInput() {
  char text[kLineBytes + 1];
  // The line is copied so the field can be cleared before OnSubmit runs.
  std::snprintf(text, sizeof text, "%s", m_input);
  // Cut to the wrap width without splitting a two-byte character.
  int n = 0;
  const int len = int(std::strlen(text));
  // A byte with its high bit set counts as the first of two bytes. For example, with m_wrap 80 and
  // such a byte at index 79, n stops at 79 because 79 + 2 > 80.
  while (n < len && n < m_wrap) {
    int w = (uint8_t(text[n]) & 0x80) ? 2 : 1;
    if (n + w > m_wrap) break;
    n += w;
  }
  text[n] = 0;
  std::memset(m_input, 0, sizeof m_input);
  if (Game().text && UI() && UI()->Focused() == this) Game().text->ClearEntry();
  // If the cut leaves an empty line, nothing is submitted.
  if (text[0]) OnSubmit(text);
}

void CUIWindow::AddLine(const char* text, int colour) {
  if (m_lineCount <= 0 || !text) return;
  // The width is at least 4, so each cut below advances by one byte or more.
  const int w = std::max(m_wrap, 4);
  while (int(std::strlen(text)) > w) {
    int cut = 0;
    while (cut < w - 3 && text[cut]) cut += (uint8_t(text[cut]) & 0x80) && text[cut + 1] ? 2 : 1;
    if (cut <= 0) cut = 1;
    char part[kLineBytes];
    const int n = std::min(cut, kLineBytes - 1);
    std::memcpy(part, text, size_t(n));
    part[n] = 0;
    AddLine(part, colour);
    text += cut;
  }
  // Every line shifts down one place, and the last line is dropped.
  for (int i = m_lineCount - 1; i > 0; --i) {
    std::memcpy(m_lines[size_t(i)], m_lines[size_t(i - 1)], kLineBytes);
    m_colours[size_t(i)] = m_colours[size_t(i - 1)];
  }
  std::memset(m_lines[0], 0, kLineBytes);
  m_colours[0] = 0;
  if (m_lineCount > 1) {
    std::snprintf(m_lines[1], kLineBytes, "%s", text);
    m_colours[1] = uint8_t(colour);
  }
}

// ---- CUIAttached ---------------------------------------------------------------------------

CUIAttached::CUIAttached(CUIElement* parent, int dx, int dy, const char* image, int id)
    : CUIElement(id, 800, 0, 800, 0, image), m_parent(parent), m_dx(dx), m_dy(dy) {}

void CUIAttached::Follow() {
  if (!m_parent) return;
  // Position and state are copied on every call. StoreState bypasses the lock and the exclusions.
  m_x = m_parent->X() + m_dx;
  m_y = m_parent->Y() + m_dy;
  StoreState(m_parent->State());
}

void CUIAttached::Animate() {
  if (m_parent)
    Follow();
  else
    CUIElement::Animate();
}

void CUIAttached::Draw(uint8_t* dest) {
  if (!m_parent) {
    CUIElement::Draw(dest);
    return;
  }
  // Follow runs before the closed check, so a closed attached element keeps tracking its parent.
  Follow();
  if (m_state == kUIClosed) return;
  if (dest && m_image.GetFrameCount() > 0) m_image.Draw(0, m_x, m_y, dest);
}

}  // namespace kv
