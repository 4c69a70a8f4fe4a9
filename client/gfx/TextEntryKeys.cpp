/*
 * Simulates keyboard input for a CTextEntry. It owns a 256-entry key-down table and a last-scan
 * value and points the entry at them. Press replays one key as key down, an optional character, a
 * frame, key up and another frame, and Type turns a script into such presses. The frame after key
 * up clears the entry's edge bit for that key, so the same key pressed twice in a row acts twice.
 */
#include "client/gfx/TextEntryKeys.h"

#include <cctype>
#include <cstring>

#include "client/gfx/TextEntry.h"

namespace kv {

CEntryKeyboard::CEntryKeyboard(CTextEntry& entry) : m_entry(entry) {
  entry.SetKeyState(m_keyDown, &m_lastScan);
}

// Each row string lists its keys in scan-code order from the row's first code, so a key's code is
// that first code plus its offset: 'q' gives 16, 'w' 17, 'a' 30. Space gives 57 and anything not
// listed gives 0. The test on lower keeps '\0' from matching each string's terminator.
int CEntryKeyboard::ScanOfChar(char c) {
  // PC set-1 codes of the main block.
  static const char* const kRows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
  static const int kFirst[] = {2, 16, 30, 43};
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == ' ') return 57;
  for (int r = 0; r < 4; ++r)
    if (const char* p = std::strchr(kRows[r], lower); p && lower)
      return kFirst[r] + static_cast<int>(p - kRows[r]);
  return 0;
}

void CEntryKeyboard::KeyDown(int scan) {
  // Only the low byte is kept, so every scan indexes inside the 256-entry table.
  scan &= 0xFF;
  m_keyDown[scan] = 1;
  m_lastScan = scan;
}

void CEntryKeyboard::KeyUp(int scan) {
  scan &= 0xFF;
  m_keyDown[scan] = 0;
  // Key up also clears the last scan, so the next frame sees no key.
  m_lastScan = 0;
}

void CEntryKeyboard::Frame() {
  m_entry.EntryFrame();
  m_lastScan = 0;  // the end of the frame step
}

void CEntryKeyboard::Char(uint32_t ch) {
  m_entry.OnChar(ch);
}

// Shift is held around the key, so ShiftDown reports it during both the character and the first
// frame.
void CEntryKeyboard::Press(int scan, uint32_t ch, bool shift) {
  if (shift) KeyDown(CTextEntry::kScanShiftLeft);
  KeyDown(scan);
  if (ch) Char(ch);
  Frame();
  KeyUp(scan);
  if (shift) KeyUp(CTextEntry::kScanShiftLeft);
  Frame();
}

bool CEntryKeyboard::Type(std::string_view script, std::string* error) {
  struct Named {
    const char* name;
    int scan;
    uint32_t ch;
  };
  static const Named kKeys[] = {
      {"ins", CTextEntry::kScanInsert, 0}, {"del", CTextEntry::kScanDelete, 0},
      {"left", CTextEntry::kScanLeft, 0},  {"right", CTextEntry::kScanRight, 0},
      {"home", CTextEntry::kScanHome, 0},  {"end", CTextEntry::kScanEnd, 0},
      {"tab", CTextEntry::kScanTab, 9},
  };
  for (size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (c == '<') {
      // '<' is Backspace, sent with character 8.
      Press(CTextEntry::kScanBackspace, 8);
    } else if (c == '{') {
      // The name runs up to the first '}' after the brace, and i resumes after that '}'.
      const size_t close = script.find('}', i);
      if (close == std::string_view::npos) {
        if (error) *error = "unclosed '{' at " + std::to_string(i);
        return false;
      }
      const std::string_view name = script.substr(i + 1, close - i - 1);
      i = close;
      // This only requests the toggle; it takes effect with the next character.
      if (name == "hangul") {
        m_entry.RequestHangulToggle();
        continue;
      }
      bool found = false;
      for (const Named& k : kKeys) {
        if (name == k.name) {
          Press(k.scan, k.ch);
          found = true;
        }
      }
      if (!found) {
        if (error) *error = "unknown key {" + std::string(name) + "}";
        return false;
      }
    } else {
      const auto u = static_cast<unsigned char>(c);
      // Any other byte is pressed with its own scan code, 0 when ScanOfChar has none, and as its
      // own character. Shift is held only for upper-case letters.
      Press(ScanOfChar(c), u, std::isupper(u) != 0);
    }
  }
  return true;
}

}  // namespace kv
