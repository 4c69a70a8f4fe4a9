/*
 * Two text overlays drawn through CTextSystem into an 800 x 600 target. CMessageQueue keeps recent
 * messages in a ring, where m_head is the next slot to write and m_tail the oldest kept. One slot
 * always stays unused, so the ring holds at most capacity - 1 messages. Drawing ages every message
 * and drops the oldest once it is past m_lifetime. CLabelList collects formatted labels up to
 * kMaxLabels and draws them all.
 */
#include "client/gfx/TextOverlay.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "client/gfx/TextSystem.h"
#include "common/TextCode.h"

namespace kv {

// Capacity is clamped to at least 2, so the ring can hold at least one message.
CMessageQueue::CMessageQueue(CTextSystem* text, int capacity)
    : m_text(text), m_capacity(std::clamp(capacity, 2, kMaxCapacity)) {}

void CMessageQueue::QueueMessage(const char* text) {
  Entry& e = m_entries[m_head];
  CopyTextCut(e.text, sizeof e.text, text ? text : "");
  e.age = 0;
  m_head = (m_head + 1) % m_capacity;
  // When the ring is full, its oldest message is dropped so head and tail stay apart.
  if (m_head == m_tail) m_tail = (m_tail + 1) % m_capacity;
}

void CMessageQueue::QueueMessageFormat(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(m_format, sizeof m_format, format, ap);
  va_end(ap);
  QueueMessage(m_format);
}

const CMessageQueue::Entry* CMessageQueue::Message(int n) const {
  if (n < 0 || n >= Count()) return nullptr;
  // n 0 is the newest message. Adding 2 * m_capacity keeps the dividend from going negative before
  // the modulo.
  return &m_entries[(m_head - 1 - n + 2 * m_capacity) % m_capacity];
}

void CMessageQueue::DrawMessages(uint8_t* dest) {
  if (m_text) {
    m_text->SetTarget(dest, 800, 600);
    m_text->SetShadow(false);
    m_text->SetColour(m_colour, CTextSystem::kKey);
  }
  m_read = m_head;
  for (int n = 0; m_read != m_tail; ++n) {
    m_read = (m_read + m_capacity - 1) % m_capacity;
    Entry& e = m_entries[m_read];
    if (m_text) m_text->DrawText(m_x, m_y - 16 * n, e.text, 1);
    ++e.age;
  }
  // At most the oldest message expires per call, so several stale messages leave one per call.
  if (m_head != m_tail && m_entries[m_tail].age > m_lifetime) m_tail = (m_tail + 1) % m_capacity;
}

void CLabelList::Store(int x, int y, bool centred) {
  // Labels beyond kMaxLabels are dropped without notice.
  if (m_count >= kMaxLabels) return;
  Label& l = m_labels[m_count++];
  const size_t n = CopyTextCut(l.text, sizeof l.text, m_format);
  // Centring assumes 6 pixels per character: a 10-byte label at x 100 starts at 70.
  l.x = centred ? x - 3 * static_cast<int>(n) : x;
  l.y = y;
}

void CLabelList::AddLabel(int x, int y, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(m_format, sizeof m_format, format, ap);
  va_end(ap);
  Store(x, y, false);
}

void CLabelList::AddLabelCentred(int x, int y, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(m_format, sizeof m_format, format, ap);
  va_end(ap);
  Store(x, y, true);
}

const CLabelList::Label* CLabelList::FirstLabel() {
  // The iterator is shared, so starting a new walk restarts any walk in progress.
  m_iter = 0;
  return NextLabel();
}

const CLabelList::Label* CLabelList::NextLabel() {
  if (m_iter >= m_count) return nullptr;
  return &m_labels[m_iter++];
}

void CLabelList::DrawLabels(CTextSystem& text, uint8_t* dest) {
  text.SetTarget(dest, 800, 600);
  text.SetShadow(false);
  text.SetColour(15, CTextSystem::kKey);
  for (const Label* l = FirstLabel(); l; l = NextLabel()) text.DrawText(l->x, l->y, l->text, 1);
}

}  // namespace kv
