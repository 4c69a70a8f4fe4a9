#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "common/TextCode.h"

namespace kv {
namespace {

// The system's own converter, for comparison: bytes of IN in code FROM as code TO.
std::string Iconv(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no converter>";
  std::string out(16 + in.size() * 4, '\0');
  char* ip = const_cast<char*>(in.data());
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "<invalid>";
  out.resize(out.size() - ol);
  return out;
}

std::string Bytes(uint16_t code) {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code)};
}

uint16_t Code(const std::string& s) {
  return s.size() == 2 ? static_cast<uint16_t>(static_cast<uint8_t>(s[0]) << 8 | static_cast<uint8_t>(s[1]))
                       : 0;
}

char32_t Utf32(const std::string& s) {
  if (s.size() != 4) return 0;
  return static_cast<uint8_t>(s[0]) | static_cast<uint8_t>(s[1]) << 8 | static_cast<uint8_t>(s[2]) << 16 |
         static_cast<char32_t>(static_cast<uint8_t>(s[3])) << 24;
}

TEST(TextCode, KsSyllableTableMatchesSystemConverter) {
  int checked = 0;
  for (int hi = 0xB0; hi <= 0xC8; ++hi) {
    for (int lo = 0xA1; lo <= 0xFE; ++lo) {
      std::string expected = Iconv("JOHAB", "EUC-KR", Bytes(static_cast<uint16_t>(hi << 8 | lo)));
      ASSERT_EQ(KsSyllableToJohab(hi, lo), Code(expected)) << std::hex << hi << " " << lo;
      ++checked;
    }
  }
  EXPECT_EQ(checked, kKsSyllableCount);
}

TEST(TextCode, KsSyllableEdges) {
  EXPECT_EQ(KsSyllableToJohab(0xB0, 0xA1), 0x8861);  // 가
  EXPECT_EQ(KsSyllableToJohab(0xB0, 0xA2), 0x8862);  // 각
  EXPECT_EQ(KsSyllableToJohab(0xC8, 0xFE), KsSyllableJohabTable()[kKsSyllableCount - 1]);
  // Outside the syllable rows the table has nothing.
  EXPECT_EQ(KsSyllableToJohab(0xAF, 0xA1), 0);
  EXPECT_EQ(KsSyllableToJohab(0xC9, 0xA1), 0);
  EXPECT_EQ(KsSyllableToJohab(0xB0, 0xA0), 0);
  EXPECT_EQ(KsSyllableToJohab(0xB0, 0xFF), 0);
}

TEST(TextCode, EveryHangulCodeOfCodePage949AgreesWithSystem) {
  // The extended syllables and the jamo row go through johab to Unicode; the system
  // must agree on every one, and nothing else may claim to be Hangul.
  int hangul = 0;
  for (int hi = 0x81; hi <= 0xFE; ++hi) {
    for (int lo = 0x41; lo <= 0xFE; ++lo) {
      uint16_t j = Cp949ToJohab(hi, lo);
      char32_t sys = Utf32(Iconv("UTF-32LE", "CP949", Bytes(static_cast<uint16_t>(hi << 8 | lo))));
      bool sysHangul = (sys >= 0xAC00 && sys <= 0xD7A3) || (sys >= 0x3131 && sys <= 0x3164);
      if (!j) {
        ASSERT_FALSE(sysHangul) << std::hex << hi << " " << lo;
        continue;
      }
      if (sys == 0x3164) {  // the filler: blank, all parts filled
        EXPECT_EQ(j, 0x8441);
      } else {
        ASSERT_EQ(JohabHangulToUnicode(j), sys) << std::hex << hi << " " << lo;
      }
      ASSERT_EQ(Cp949CharToUnicode(
                    reinterpret_cast<const uint8_t*>(Bytes(static_cast<uint16_t>(hi << 8 | lo)).data()), 2),
                sys);
      ++hangul;
    }
  }
  EXPECT_EQ(hangul, 11172 + 52);  // every syllable, 51 modern jamo and the filler
}

TEST(TextCode, EverySyllableRoundTripsThroughBothCodes) {
  for (char32_t u = 0xAC00; u <= 0xD7A3; ++u) {
    uint16_t j = UnicodeToJohabHangul(u);
    std::string utf32(4, '\0');
    std::memcpy(utf32.data(), &u, 4);
    ASSERT_EQ(j, Code(Iconv("JOHAB", "UTF-32LE", utf32))) << std::hex << static_cast<uint32_t>(u);
    ASSERT_EQ(JohabHangulToUnicode(j), u);
    uint16_t c = JohabToCp949(j);
    ASSERT_EQ(c, Code(Iconv("CP949", "UTF-32LE", utf32))) << std::hex << static_cast<uint32_t>(u);
    ASSERT_EQ(Cp949ToJohab(c >> 8, c & 0xFF), j);
  }
}

TEST(TextCode, JamoAgreeWithSystem) {
  for (char32_t u = 0x3131; u <= 0x3163; ++u) {
    std::string utf32(4, '\0');
    std::memcpy(utf32.data(), &u, 4);
    uint16_t j = UnicodeToJohabHangul(u);
    EXPECT_EQ(j, Code(Iconv("JOHAB", "UTF-32LE", utf32))) << std::hex << static_cast<uint32_t>(u);
    EXPECT_EQ(JohabHangulToUnicode(j), u);
  }
  // All parts filled is not a character to the system either.
  EXPECT_EQ(Iconv("UTF-32LE", "JOHAB", Bytes(0x8441)), "<invalid>");
  EXPECT_EQ(JohabHangulToUnicode(0x8441), 0u);
}

TEST(TextCode, ClearedPartsOfTheEntryLineCountAsFill) {
  // ㄱ with a cleared vowel (code 1) and 가 with a cleared final (code 0).
  EXPECT_EQ(JohabHangulToUnicode(JohabMake(2, 1, 1)), U'ㄱ');
  EXPECT_EQ(JohabHangulToUnicode(JohabMake(2, 3, 0)), U'가');
  EXPECT_EQ(JohabToCp949(JohabMake(2, 3, 0)), 0xB0A1);
  // Not Hangul: unassigned field codes, an initial with a final but no vowel.
  EXPECT_EQ(JohabHangulToUnicode(JohabMake(21, 3, 1)), 0u);
  EXPECT_EQ(JohabHangulToUnicode(JohabMake(2, 8, 1)), 0u);
  EXPECT_EQ(JohabHangulToUnicode(JohabMake(2, 3, 18)), 0u);
  EXPECT_EQ(JohabHangulToUnicode(JohabMake(2, 2, 2)), 0u);
  EXPECT_EQ(JohabToCp949(0x4141), 0);
}

TEST(TextCode, WholeTexts) {
  const std::string utf8 = "Hi 가각 ㅋㅋ 똠 ★ 漢";
  std::string cp = Utf8ToCp949(utf8);
  EXPECT_EQ(cp, Iconv("CP949", "UTF-8", utf8));
  EXPECT_EQ(Cp949ToUtf8(cp), utf8);
  std::string jb = Utf8ToJohab(utf8);
  EXPECT_EQ(jb, Iconv("JOHAB", "UTF-8", utf8));
  EXPECT_EQ(JohabToUtf8(jb), utf8);
  EXPECT_EQ(Cp949ToJohabText(cp), jb);
  EXPECT_EQ(JohabToCp949Text(jb), cp);
}

TEST(TextCode, BadInput) {
  struct Case {
    std::string in;
    std::string cp949;
  } cases[] = {
      {"a\xC3", "a?"},            // UTF-8 cut short
      {"\xE0\x80\xAF", "???"},    // overlong
      {"\xED\xA0\x80", "???"},    // surrogate
      {"\xF0\x9F\x98\x80", "?"},  // no counterpart
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp949(c.in), c.cp949) << c.in;
  // A lone lead byte at the end is dropped; an unknown pair becomes U+FFFD.
  EXPECT_EQ(Cp949ToUtf8("A\xB0"), "A");
  EXPECT_EQ(Cp949ToUtf8("\xFF\xFF"), "\xEF\xBF\xBD");
  EXPECT_EQ(JohabToUtf8("\x88"), "");
  EXPECT_EQ(JohabToCp949Text("\x88\x42"), "?");
}

TEST(TextCode, CutAtCharacterBoundary) {
  struct Case {
    const char* text;
    size_t max;
    size_t expected;
  } cases[] = {
      {"abc", 10, 3},
      {"abc", 2, 2},
      {"a\xB0\xA1", 2, 1},  // the syllable would be split
      {"a\xB0\xA1", 3, 3},
      {"a\xB0", 10, 1},  // lone lead byte at the end
      {"\xB0\xA1\xB0\xA1", 3, 2},
      {"", 5, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TextCutLength(c.text, c.max), c.expected) << c.text << " " << c.max;

  char dst[4];
  std::memset(dst, 'x', sizeof dst);
  EXPECT_EQ(CopyTextCut(dst, sizeof dst, "ab\xB0\xA1"), 2u);
  EXPECT_STREQ(dst, "ab");
  EXPECT_EQ(CopyTextCut(dst, sizeof dst, "a\xB0\xA1z"), 3u);
  EXPECT_STREQ(dst, "a\xB0\xA1");
}

}  // namespace
}  // namespace kv
