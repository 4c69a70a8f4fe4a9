// Arbitrary keystrokes into the text-entry line, in both modes and at any limit: the
// line never passes its maximum or its buffer, stays NUL-terminated with a clean tail,
// and the cursor stays inside it.
#include <cstdint>
#include <cstring>

#include "client/gfx/TextEntry.h"
#include "client/gfx/TextEntryKeys.h"

namespace {

void Check(const kv::CTextEntry& e, const char* buffer, int size) {
  if (e.MaxLength() > size - 1 || e.Length() > e.MaxLength() || e.Cursor() < 0 || e.Cursor() > e.Length())
    __builtin_trap();
  if (int(strnlen(buffer, size_t(size))) != e.Length()) __builtin_trap();
  for (int k = e.Length(); k < size; ++k)
    if (buffer[k]) __builtin_trap();
  // The syllable being composed lies inside the text.
  if (e.CompositionState() != kv::CTextEntry::kNone &&
      (e.Cursor() + 2 > e.Length() || !(uint8_t(buffer[e.Cursor()]) & 0x80)))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  kv::CTextEntry e;
  kv::CEntryKeyboard keys(e);
  static char window[300];
  int bufSize = kv::CTextEntry::kBufferSize;
  const char* buffer = e.Text();
  e.SetHangulMode(data[0] & 1);
  e.BeginEntry(0, 0, data[1]);
  static const int kScans[] = {82, 83, 14, 75, 77, 71, 79, 15, 72};
  for (size_t i = 2; i < size; ++i) {
    const uint8_t b = data[i];
    if (b < 0xC0) {
      keys.Press(kv::CEntryKeyboard::ScanOfChar(char(b & 0x7F)), b & 0x7F, b & 0x80);
    } else if (b < 0xC9) {
      keys.Press(kScans[b - 0xC0], b == 0xC2 ? 8 : b == 0xC7 ? 9 : 0);
    } else if (b == 0xC9) {
      e.RequestHangulToggle();
    } else if (b == 0xCA && i + 2 < size) {
      // Another window's buffer with whatever it holds.
      bufSize = 1 + data[i + 1] % int(sizeof window);
      std::memset(window, 'x', sizeof window);
      for (int k = 0; k < bufSize && i + 3 + size_t(k) < size; ++k) window[k] = char(data[i + 3 + k]);
      e.SetEntryBuffer(window, bufSize);
      e.ResumeEntry(0, 0, data[i + 2]);
      buffer = window;
      i += 2;
    } else if (b == 0xCB) {
      e.ClearEntry();
    } else if (b == 0xCC && i + 1 < size) {
      e.EndEntry();
      e.BeginEntry(0, 0, data[++i]);
    }
    Check(e, buffer, bufSize);
  }
  return 0;
}
