// The one text-entry line: editing keys, insert and overwrite, and Hangul composed from
// Latin letter keys with the two-set keyboard layout, written in johab straight into
// the line's buffer.
//
// Text in the line: a byte with bit 7 set starts a two-byte character (a johab
// syllable), every other byte is one character.
#pragma once

#include <cstdint>

namespace kv {

class CTextSystem;

class CTextEntry {
 public:
  static constexpr int kBufferSize = 255;
  static constexpr int kDefaultMaxLength = 80;

  // Scan codes of the editing keys.
  enum : int {
    kScanInsert = 82,
    kScanDelete = 83,
    kScanBackspace = 14,
    kScanLeft = 75,
    kScanRight = 77,
    kScanHome = 71,
    kScanEnd = 79,
    kScanTab = 15,
    kScanShiftLeft = 42,
    kScanShiftRight = 54,
  };

  // Composition state: what the syllable at the cursor holds.
  enum State : int { kNone = 0, kInitial = 1, kVowel = 2, kFinal = 3, kCompoundFinal = 4 };

  CTextEntry();
  CTextEntry(const CTextEntry&) = delete;
  CTextEntry& operator=(const CTextEntry&) = delete;

  // The key-down table (256 entries by scan code) and the last scan code of the frame.
  // By default the client's input tables.
  void SetKeyState(const int* keyDown, const int* lastScan);

  // Starts editing when not active: empty line, caret at (x, y), at most maxLength - 1
  // bytes.
  void BeginEntry(int x, int y, int maxLength);
  // Goes on editing the buffer's current text.
  void ResumeEntry(int x, int y, int maxLength);
  void EndEntry() { m_active = false; }
  // Edits another buffer of SIZE bytes (null: the built-in one); its text is cut at a
  // character boundary to fit.
  void SetEntryBuffer(char* buffer, int size = kBufferSize);
  void ClearEntry();
  bool IsEntryActive() const { return m_active; }

  // A character from the window system.
  void OnChar(uint32_t ch);
  // The input method's mode key: Hangul mode toggles with the next character.
  void RequestHangulToggle() { m_toggleRequested = true; }
  // Once a frame: the editing keys.
  void EntryFrame();
  // The line and its blinking caret, into the text system's target.
  void DrawEntry(CTextSystem& text);

  const char* Text() const { return m_buffer; }
  int Length() const { return m_length; }
  int Cursor() const { return m_cursor; }
  int MaxLength() const { return m_max; }
  State CompositionState() const { return m_state; }
  bool HangulMode() const { return m_hangul; }
  void SetHangulMode(bool on);
  bool InsertMode() const { return m_insert; }
  int CaretX() const { return m_caretX; }
  int CaretY() const { return m_caretY; }

 private:
  uint8_t* Bytes() const { return reinterpret_cast<uint8_t*>(m_buffer); }
  int CharWidthAt(int pos) const;
  int CharStartBefore(int pos) const;
  bool ShiftDown() const;
  int LastScan() const;

  bool EditKeys();
  void ActOnKey(int key);
  void Backspace();
  void Tab();

  void Finish();
  void Clamp();
  void MakeRoom(int n);
  void MendSplitAt(int pos);
  void Remove(int pos, int n);
  void InsertByte(uint8_t ch);
  void Compose(uint16_t jamo);
  bool StartSyllable(uint16_t code);
  uint16_t Syllable() const;
  void SetSyllable(uint16_t code);
  void CutToMax();

  char m_builtin[kBufferSize] = {};
  char* m_buffer = m_builtin;
  int m_size = kBufferSize;
  int m_length = 0;
  int m_cursor = 0;
  int m_max = kDefaultMaxLength;
  int m_caretX = 0, m_caretY = 0;
  bool m_active = false;
  int m_blink = 0;
  bool m_insert = true;
  bool m_hangul = false;
  bool m_toggleRequested = false;
  State m_state = kNone;
  unsigned m_edgeBits = 0;

  const int* m_keyDown = nullptr;
  const int* m_lastScan = nullptr;
};

}  // namespace kv
