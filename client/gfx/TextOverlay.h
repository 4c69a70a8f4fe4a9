// The two text overlays drawn over the world: the message queue (the lines that stack
// up from the bottom left and fade out by age) and the per-frame label list (name
// plates and marker names).
#pragma once

#include <cstdint>

namespace kv {

class CTextSystem;

class CMessageQueue {
 public:
  static constexpr int kTextMax = 127;  // bytes, without the NUL
  static constexpr int kMaxCapacity = 30;
  static constexpr int kDefaultCapacity = 8;  // the ring keeps one slot free: 7 messages
  static constexpr int kDefaultLifetime = 300;

  struct Entry {
    char text[kTextMax + 1];
    int age;
  };

  explicit CMessageQueue(CTextSystem* text, int capacity = kDefaultCapacity);

  // Appends a message (code page 949), cut to 127 bytes at a character boundary; when the
  // ring is full the oldest message is lost.
  void QueueMessage(const char* text);
  void QueueMessageFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Draws the messages newest first, upwards from (x, y), into DEST (800 x 600), ages
  // each by one frame, and removes the oldest once it has outlived the lifetime.
  void DrawMessages(uint8_t* dest);

  void SetPosition(int x, int y) {
    m_x = x;
    m_y = y;
  }
  void SetLifetime(int frames) { m_lifetime = frames; }
  void Clear() { m_head = m_tail = 0; }

  int Capacity() const { return m_capacity; }
  int Count() const { return (m_head - m_tail + m_capacity) % m_capacity; }
  // Message N counted from the newest (0); null past the oldest.
  const Entry* Message(int n) const;

 private:
  CTextSystem* m_text;
  int m_x = 50, m_y = 380;
  uint8_t m_colour = 15;
  int m_lifetime = kDefaultLifetime;
  int m_capacity;
  int m_read = 0;
  int m_head = 0, m_tail = 0;
  Entry m_entries[kMaxCapacity] = {};
  char m_format[1024] = {};
};

class CLabelList {
 public:
  static constexpr int kMaxLabels = 100;
  static constexpr int kTextMax = 131;  // bytes, without the NUL

  struct Label {
    int x, y;
    char text[kTextMax + 1];
  };

  void ClearLabels() { m_count = 0; }
  // Stores a formatted label (code page 949) for this frame; past 100 labels the new
  // one is dropped.
  void AddLabel(int x, int y, const char* format, ...) __attribute__((format(printf, 4, 5)));
  // The same, moved left by 3 pixels per byte so that 6-pixel columns centre on x.
  void AddLabelCentred(int x, int y, const char* format, ...) __attribute__((format(printf, 4, 5)));
  const Label* FirstLabel();
  const Label* NextLabel();
  int Count() const { return m_count; }

  // Every label with the object layer's settings: the screen DEST (800 x 600), no
  // shadow, colour 15 on transparent, converted from code page 949.
  void DrawLabels(CTextSystem& text, uint8_t* dest);

 private:
  void Store(int x, int y, bool centred);

  int m_count = 0;
  int m_iter = 0;
  Label m_labels[kMaxLabels] = {};
  char m_format[1024] = {};
};

}  // namespace kv
