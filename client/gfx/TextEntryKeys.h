// Typing into the text-entry line from a script of keystrokes, the way the view's key
// and character messages and the frame loop would deliver them. For kvtool, tests and
// demos.
//
// Script: printable characters are typed as they stand (an upper-case letter with
// Shift held); "<" is Backspace; "{ins}", "{del}", "{left}", "{right}", "{home}",
// "{end}", "{tab}" are those keys; "{hangul}" is the input method's mode key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

class CTextEntry;

class CEntryKeyboard {
 public:
  // Points the line's key state at this keyboard's tables.
  explicit CEntryKeyboard(CTextEntry& entry);

  // Key down (with its character, 0 for none), one frame, key up, one frame.
  void Press(int scan, uint32_t ch, bool shift = false);
  // False with a message for an unknown {key} or an unclosed brace.
  bool Type(std::string_view script, std::string* error = nullptr);

  // The tables as the view keeps them, for tests that hold keys across frames.
  void KeyDown(int scan);
  void KeyUp(int scan);
  void Frame();
  void Char(uint32_t ch);

  static int ScanOfChar(char c);

 private:
  CTextEntry& m_entry;
  int m_keyDown[256] = {};
  int m_lastScan = 0;
};

}  // namespace kv
