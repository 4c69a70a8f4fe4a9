#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/gfx/TextEntry.h"
#include "client/gfx/TextEntryKeys.h"
#include "client/gfx/TextSystem.h"
#include "common/TextCode.h"
#include "tests/text/TextFixture.h"

namespace kv {
namespace {

struct Line {
  CTextEntry entry;
  CEntryKeyboard keys{entry};
  explicit Line(bool hangul = true, int maxLength = 81) {
    entry.SetHangulMode(hangul);
    entry.BeginEntry(0, 0, maxLength);
  }
  std::string Utf8() const { return JohabToUtf8(entry.Text()); }
};

struct Case {
  const char* keys;
  const char* utf8;
  int state;
  int cursor;
};

void RunCases(const Case* cases, size_t n, bool hangul, int maxLength = 81) {
  for (size_t k = 0; k < n; ++k) {
    const Case& c = cases[k];
    Line line(hangul, maxLength);
    std::string error;
    ASSERT_TRUE(line.keys.Type(c.keys, &error)) << error;
    EXPECT_EQ(line.Utf8(), c.utf8) << c.keys;
    EXPECT_EQ(line.entry.CompositionState(), c.state) << c.keys;
    EXPECT_EQ(line.entry.Cursor(), c.cursor) << c.keys;
    EXPECT_EQ(line.entry.Length(), static_cast<int>(std::strlen(line.entry.Text()))) << c.keys;
    EXPECT_LE(line.entry.Length(), line.entry.MaxLength()) << c.keys;
  }
}

TEST(TextEntry, Composition) {
  static const Case cases[] = {
      // The final that a vowel takes into the next syllable.
      {"rksk", "가나", 2, 2},
      {"rks", "간", 3, 0},
      {"rkdk", "가아", 2, 2},
      {"rkTk", "가싸", 2, 2},  // a shifted ㅆ is one final and moves whole
      {"rkfr", "갉", 4, 0},
      {"rkfrk", "갈가", 2, 2},  // of a compound final only the second part moves
      {"rkrrk", "각가", 2, 2},
      {"rkttk", "갓사", 2, 2},
      {"rkqtk", "갑사", 2, 2},
      // Initials: shifted, doubled, and pairs that are not doubled.
      {"R", "ㄲ", 1, 0},
      {"Rk", "까", 2, 0},
      {"rr", "ㄲ", 1, 0},
      {"ee", "ㄸ", 1, 0},
      {"qq", "ㅃ", 1, 0},
      {"tt", "ㅆ", 1, 0},
      {"ww", "ㅉ", 1, 0},
      {"rrk", "까", 2, 0},
      {"ss", "ㄴㄴ", 1, 2},
      // Vowels: compound, shifted, alone, and two that do not combine.
      {"hk", "ㅘ", 2, 0},
      {"dhk", "와", 2, 0},
      {"rO", "걔", 2, 0},
      {"rP", "계", 2, 0},
      {"rkk", "가ㅏ", 2, 2},
      // Consonants that cannot close a syllable, and finals that do not combine.
      {"rkE", "가ㄸ", 1, 2},
      {"rkEk", "가따", 2, 2},
      {"rksr", "간ㄱ", 1, 2},
      // Other characters end the syllable.
      {"rk1", "가1", 0, 3},
      {"rk ", "가 ", 0, 3},
  };
  RunCases(cases, std::size(cases), true);
}

// A syllable without an initial still takes any final: "h k d" is one syllable of initial
// fill, vowel wa and final ieung, which has no precomposed form, so it is checked as bytes.
TEST(TextEntry, VowelOnlySyllableTakesFinal) {
  static const struct {
    const char* keys;
    uint8_t hi, lo;
    int state;
  } cases[] = {{"hkd", 0x85, 0xD7, 3}, {"ks", 0x84, 0x65, 3}, {"kfr", 0x84, 0x6A, 4}};
  for (const auto& c : cases) {
    Line line;
    std::string error;
    ASSERT_TRUE(line.keys.Type(c.keys, &error)) << error;
    ASSERT_EQ(line.entry.Length(), 2) << c.keys;
    EXPECT_EQ(uint8_t(line.entry.Text()[0]), c.hi) << c.keys;
    EXPECT_EQ(uint8_t(line.entry.Text()[1]), c.lo) << c.keys;
    EXPECT_EQ(line.entry.CompositionState(), c.state) << c.keys;
  }
  // The final moves on to a following vowel as it does after an initial.
  Line line;
  std::string error;
  ASSERT_TRUE(line.keys.Type("ksk", &error)) << error;
  EXPECT_EQ(line.Utf8(), "ㅏ나");
  EXPECT_EQ(line.entry.CompositionState(), 2);
}

TEST(TextEntry, EveryCompoundVowelAndFinal) {
  static const Case cases[] = {
      {"rkl", "개", 2, 0},  {"ril", "걔", 2, 0},  {"rjl", "게", 2, 0},  {"rul", "계", 2, 0},
      {"rhk", "과", 2, 0},  {"rhl", "괴", 2, 0},  {"rho", "괘", 2, 0},  {"rnj", "궈", 2, 0},
      {"rnl", "귀", 2, 0},  {"rnp", "궤", 2, 0},  {"rml", "긔", 2, 0},  {"rkrr", "갂", 4, 0},
      {"rkrt", "갃", 4, 0}, {"rksw", "갅", 4, 0}, {"rksg", "갆", 4, 0}, {"rkfr", "갉", 4, 0},
      {"rkfa", "갊", 4, 0}, {"rkfq", "갋", 4, 0}, {"rkft", "갌", 4, 0}, {"rkfx", "갍", 4, 0},
      {"rkfv", "갎", 4, 0}, {"rkfg", "갏", 4, 0}, {"rkqt", "값", 4, 0}, {"rktt", "갔", 4, 0},
  };
  RunCases(cases, std::size(cases), true);
}

TEST(TextEntry, BackspaceByCompositionState) {
  static const Case cases[] = {
      {"rkfr<", "가", 2, 0},  // the compound final goes whole
      {"rkfr<<", "ㄱ", 1, 0},  {"rkfr<<<", "", 0, 0}, {"rks<", "가", 2, 0},
      {"rksk<", "가ㄴ", 1, 2}, {"k<", "", 0, 0},     // a lone vowel leaves nothing behind
      {"rk <", "가", 0, 2},    {"rk <<", "", 0, 0},  // a finished syllable goes whole
      {"1rk<<", "1", 0, 1},    {"1rk<<<", "", 0, 0},  {"<", "", 0, 0},
  };
  RunCases(cases, std::size(cases), true);
  static const Case latin[] = {{"abc<", "ab", 0, 2}, {"Ab<<<", "", 0, 0}};
  RunCases(latin, std::size(latin), false);
}

TEST(TextEntry, EditingKeys) {
  static const Case cases[] = {
      {"rk1rk{left}", "가1가", 0, 3},
      {"rk1rk{left}{left}", "가1가", 0, 2},
      {"rk1rk{left}{left}{left}{left}", "가1가", 0, 0},
      {"rk1rk{home}{right}", "가1가", 0, 2},
      {"rk1rk{home}{right}{right}{right}{right}", "가1가", 0, 5},
      {"rk1rk{home}{end}", "가1가", 0, 5},
      {"rk1rk{home}{del}", "1가", 0, 0},
      {"rk1rk{del}", "가1", 0, 3},  // the syllable being composed
      {"rk1rk{end}{del}", "가1가", 0, 5},
      {"rk1rk{home}s", "ㄴ가1가", 1, 0},
      {"rk1rk{home}sk", "나가1가", 2, 0},
      // Overwrite: a byte over a syllable leaves a space, not half a syllable.
      {"rk1{home}{ins}2", "2 1", 0, 1},
      {"12{home}{ins}r", "ㄱ", 1, 0},
      {"1rk{home}{ins}r", "ㄱ ", 1, 0},
      {"rk{tab}", "가      ", 0, 8},
      {"{tab}", "        ", 0, 8},
      {"rk{ins}{ins}", "가", 0, 2},
  };
  RunCases(cases, std::size(cases), true);
  static const Case latin[] = {{"abc{home}{ins}x", "xbc", 0, 1}, {"ab{tab}c", "ab      c", 0, 9}};
  RunCases(latin, std::size(latin), false);
}

TEST(TextEntry, TypingAtTheMaximumLength) {
  // maxLength 6: five bytes.
  static const Case latin[] = {
      {"abcdefg", "abcde", 0, 5},
      {"abcdefg{home}x", "xbcde", 0, 0},  // overwrites at the cursor, which stays
      {"abcd{home}x", "xbcd", 0, 1},
      {"{ins}abcdefg", "abcdg", 0, 4},
  };
  RunCases(latin, std::size(latin), false, 6);
  static const Case hangul[] = {
      {"rkrk", "가가", 2, 2},
      {"rkrkrk", "가각", 3, 2},  // no room for 가: the final stays
      {"rkrkrkr", "가갂", 4, 2},
      {"rkrk1", "가가1", 0, 5},
      {"1234r", "1234", 0, 4},
      {"1234{ins}r", "1234", 0, 4},
      {"1234{home}r", "ㄱ34", 1, 0},
      {"1234{home}{ins}rk", "가34", 2, 0},
      {"12345{home}{ins}rk{end}r", "가345", 0, 5},
  };
  RunCases(hangul, std::size(hangul), true, 6);
}

TEST(TextEntry, EditingKeysActOncePerPress) {
  Line line(false);
  line.keys.Type("abcdef");
  line.keys.KeyDown(CTextEntry::kScanBackspace);
  line.keys.Char(8);
  for (int k = 0; k < 5; ++k) line.entry.EntryFrame();  // held: the last scan code stays
  EXPECT_EQ(std::string(line.entry.Text()), "abcde");
  line.keys.Frame();  // the frame step clears the last scan code
  line.keys.Frame();
  line.keys.KeyDown(CTextEntry::kScanBackspace);  // auto-repeat
  line.keys.Frame();
  EXPECT_EQ(std::string(line.entry.Text()), "abcd");
  // Keys without an action are swallowed, and so is a character that comes with them.
  line.keys.KeyDown(72);
  line.keys.Char('8');
  EXPECT_EQ(std::string(line.entry.Text()), "abcd");
}

TEST(TextEntry, HangulModeToggle) {
  Line line(false);
  line.keys.Type("a{hangul}rk{hangul}b");
  EXPECT_EQ(line.Utf8(), "a가b");
  EXPECT_FALSE(line.entry.HangulMode());
  EXPECT_EQ(line.entry.Cursor(), 4);
  // Caps Lock: an upper-case letter without Shift gives the plain jamo.
  line.keys.Type("{hangul}");
  line.keys.Char('R');
  line.keys.Char('K');
  EXPECT_EQ(line.Utf8(), "a가b가");
}

TEST(TextEntry, BuffersOfTheWindows) {
  Line line(false);
  char window[CTextEntry::kBufferSize] = "abc";
  line.entry.SetEntryBuffer(window);
  line.entry.EndEntry();
  line.entry.ResumeEntry(10, 20, 81);
  line.keys.Type("d");
  EXPECT_STREQ(window, "abcd");
  EXPECT_EQ(line.entry.CaretX(), 10);

  // Text longer than the line or the buffer is cut at a character boundary.
  char longer[16];
  std::memcpy(longer, "abc\xB0\xA1xxxxxxxxxxx", 16);  // no terminator
  line.entry.SetEntryBuffer(longer, 16);
  EXPECT_EQ(line.entry.Length(), 15);
  EXPECT_EQ(longer[15], 0);
  line.entry.ResumeEntry(0, 0, 5);
  EXPECT_STREQ(longer, "abc");

  // Nothing is typed into an inactive line.
  line.entry.EndEntry();
  line.keys.Type("zz");
  EXPECT_STREQ(longer, "abc");
  line.entry.SetEntryBuffer(nullptr);
  line.entry.BeginEntry(0, 0, 81);
  line.keys.Type("q");
  EXPECT_STREQ(line.entry.Text(), "q");
  line.entry.ClearEntry();
  EXPECT_STREQ(line.entry.Text(), "");
  EXPECT_EQ(line.entry.Cursor(), 0);
}

TEST(TextEntry, CaretShapes) {
  struct CaretCase {
    const char* keys;
    int x, y, w, h;  // relative to the caret position (100, 40)
  } cases[] = {
      {"", 0, 14, 5, 2},
      {"rk", 0, 14, 12, 2},  // over the syllable being composed
      {"rk1{home}", 0, 14, 12, 2},
      {"rk1{home}{ins}", 0, 0, 12, 14},
      {"rk1{home}{right}{ins}", 12, 0, 5, 14},
      {"rk1{ins}", 18, 0, 5, 14},
  };
  for (const auto& c : cases) {
    CTextSystem ts;  // no font: only the caret shows
    testing::Canvas canvas(300, 100);
    ts.SetTarget(canvas.data(), canvas.w, canvas.h);
    ts.SetShadow(false);
    ts.SetColour(15, 255);
    CEntryKeyboard keys(ts.Entry());
    ts.Entry().SetHangulMode(true);
    ts.BeginEntry(100, 40, 81);
    keys.Type(c.keys);
    ts.DrawEntry();
    int x0, y0, x1, y1;
    ASSERT_TRUE(canvas.Bounds(15, &x0, &y0, &x1, &y1)) << c.keys;
    EXPECT_EQ(x0, 100 + c.x) << c.keys;
    EXPECT_EQ(y0, 40 + c.y) << c.keys;
    EXPECT_EQ(x1 - x0 + 1, c.w) << c.keys;
    EXPECT_EQ(y1 - y0 + 1, c.h) << c.keys;
    EXPECT_EQ(canvas.Count(15), c.w * c.h) << c.keys;
  }
}

TEST(TextEntry, CaretBlinksAndTextFollows) {
  CTextSystem ts;
  testing::LoadMarkedFonts(ts);
  testing::Canvas canvas(300, 100);
  ts.SetTarget(canvas.data(), canvas.w, canvas.h);
  ts.SetShadow(false);
  ts.SetColour(15, 255);
  CEntryKeyboard keys(ts.Entry());
  ts.BeginEntry(10, 10, 81);
  keys.Type("Hi");
  int shown = 0;
  for (int frame = 0; frame < 20; ++frame) {
    std::fill(canvas.px.begin(), canvas.px.end(), testing::Canvas::kPaper);
    ts.DrawEntry();
    shown += canvas.at(22, 24) == 15;  // the caret's bar after two letters
    EXPECT_EQ(testing::ReadMarkedLatin(canvas, 16, 10, 15), 'i');
  }
  EXPECT_EQ(shown, 10);
  ts.Entry().EndEntry();
  std::fill(canvas.px.begin(), canvas.px.end(), testing::Canvas::kPaper);
  ts.DrawEntry();
  EXPECT_EQ(canvas.Count(15), 0);
}

}  // namespace
}  // namespace kv
