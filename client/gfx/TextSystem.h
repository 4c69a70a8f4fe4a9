// The text system: both bitmap fonts, text drawing into an 8-bit buffer, and the
// text-entry line. One client-wide instance, created by the view.
//
// Text comes in code page 949 (convert = 1: server, script and string-table texts) or
// johab (convert = 0: the client's own Korean strings and the entry line).
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/gfx/DrawTarget.h"
#include "client/gfx/TextEntry.h"
#include "client/gfx/TextFont.h"
#include "client/shell/Layer.h"

namespace kv {

class CTextSystem : public CLayer {
 public:
  static constexpr uint8_t kKey = 255;  // never written; as background: transparent
  static constexpr uint8_t kShadowColour = 114;
  static constexpr int kHangulAdvance = 12;
  static constexpr int kLatinAdvance = 6;
  static constexpr int kLineHeight = 16;
  static constexpr int kTabColumn = 96;

  CTextSystem();

  // Reads the Hangul font from the first pack entry and the Latin font from the second
  // ("data\Shan.fnt", "data\Seng.fnt"). A missing or short entry leaves those font bytes
  // as they were. 0 when both were complete, -1 otherwise.
  int LoadFonts(const char* hangulName, const char* latinName);
  int LoadFontsFromMemory(const uint8_t* hangul, size_t hangulSize, const uint8_t* latin, size_t latinSize);
  CHangulFont& HangulFont() { return m_hangulFont; }
  CLatinFont& LatinFont() { return m_latinFont; }

  // The text target; the clip becomes the whole buffer. PITCH 0 means WIDTH.
  void SetTarget(uint8_t* buffer, int width, int height, int pitch = 0);
  // Inclusive edges, kept inside the buffer.
  void SetClip(int left, int top, int right, int bottom);
  const CDrawTarget& Target() const { return m_target; }

  void SetColour(int text, int background);
  void SetShadow(bool on) { m_shadow = on; }
  uint8_t TextColour() const { return m_colour; }
  uint8_t BackgroundColour() const { return m_background; }
  bool Shadow() const { return m_shadow; }

  // A NUL-terminated text: CR moves down a line, LF back to the starting x, TAB to
  // column 96; Hangul advances 12 pixels, Latin 6.
  void DrawText(int x, int y, const char* text, int convert);
  void DrawTextColour(int x, int y, const char* text, int colour, int background, int convert);
  void DrawHangul(int x, int y, uint8_t high, uint8_t low, int convert);
  void DrawLatin(int x, int y, uint8_t code);
  // The size DrawText covers from (0, 0): rightmost advance and lines x 16.
  static void MeasureText(const char* text, int* width, int* height);

  // A rectangle in COLOUR (skipped when it is the key), clipped like text.
  void FillRect(int x, int y, int width, int height, uint8_t colour);

  // The text-entry line.
  CTextEntry& Entry() { return m_entry; }
  void BeginEntry(int x, int y, int maxLength) { m_entry.BeginEntry(x, y, maxLength); }
  void ResumeEntry(int x, int y, int maxLength) { m_entry.ResumeEntry(x, y, maxLength); }
  void SetEntryBuffer(char* buffer, int size = CTextEntry::kBufferSize) {
    m_entry.SetEntryBuffer(buffer, size);
  }
  void ClearEntry() { m_entry.ClearEntry(); }
  bool IsEntryActive() const { return m_entry.IsEntryActive(); }
  void OnChar(uint32_t ch) { m_entry.OnChar(ch); }
  void RequestHangulToggle() { m_entry.RequestHangulToggle(); }
  void EntryFrame() { m_entry.EntryFrame(); }
  void DrawEntry() { m_entry.DrawEntry(*this); }

 private:
  // Expands a glyph of ROWS rows x BYTES bytes into the work buffer.
  void Expand(const uint8_t* bits, int bytesPerRow, uint8_t fg, uint8_t bg);
  void DrawGlyph(int64_t x, int64_t y, const uint8_t* bits, int bytesPerRow);
  void BlitWork(int64_t x, int64_t y, int width);

  CHangulFont m_hangulFont;
  CLatinFont m_latinFont;
  CDrawTarget m_target;
  uint8_t m_colour = 15;
  uint8_t m_background = kKey;
  bool m_shadow = true;
  uint8_t m_work[16 * 16] = {};
  CTextEntry m_entry;
};

}  // namespace kv
