// Korean text codes: code page 949 (Wansung, KS X 1001 with the extended syllables),
// johab (the KS C 5601-1992 combination code the client draws and edits) and UTF-8.
//
// Both legacy codes are byte strings in which a byte with bit 7 set starts a two-byte
// character, high byte first; every other byte is one character. A lead byte with
// nothing after it is not a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// ---- Johab fields ----------------------------------------------------------------
// Bit 15 set; initial consonant code bits 14-10, vowel code bits 9-5, final bits 4-0.
constexpr uint16_t kJohabInitialFill = 1;
constexpr uint16_t kJohabVowelFill = 2;
constexpr uint16_t kJohabFinalFill = 1;

constexpr int JohabInitial(uint16_t code) {
  return (code >> 10) & 31;
}
constexpr int JohabVowel(uint16_t code) {
  return (code >> 5) & 31;
}
constexpr int JohabFinal(uint16_t code) {
  return code & 31;
}
constexpr uint16_t JohabMake(int initial, int vowel, int final) {
  return static_cast<uint16_t>(0x8000 | ((initial & 31) << 10) | ((vowel & 31) << 5) | (final & 31));
}

// ---- The syllables of KS X 1001 ------------------------------------------------------
// Rows 0xB0 to 0xC8, columns 0xA1 to 0xFE: 2,350 syllables in code order.
constexpr int kKsSyllableCount = 2350;
// Johab codes of the 2,350 syllables in code order (ascending in both codes).
const uint16_t* KsSyllableJohabTable();
// Johab code of the KS X 1001 syllable HI LO, or 0 when HI LO is not one of them.
uint16_t KsSyllableToJohab(uint8_t hi, uint8_t lo);

// ---- Hangul between the codes ---------------------------------------------------------
// A code page 949 character to its johab Hangul code: the KS X 1001 syllables, the
// extended syllables of code page 949 and the compatibility jamo of row 0xA4 that johab
// can compose. 0 for anything else.
uint16_t Cp949ToJohab(uint8_t hi, uint8_t lo);
// A johab Hangul code (a syllable or a lone jamo) to code page 949; 0 when it is not one.
// A vowel code of 0 or 1 and a final code of 0 count as the fill.
uint16_t JohabToCp949(uint16_t johab);

// A johab Hangul code to Unicode: syllables U+AC00..U+D7A3, lone jamo as compatibility
// jamo U+3131..U+3163. 0 when it is not Hangul (all three parts filled included).
char32_t JohabHangulToUnicode(uint16_t johab);
// A Hangul syllable or modern compatibility jamo (U+3131..U+3163) to johab; 0 for
// anything else.
uint16_t UnicodeToJohabHangul(char32_t cp);

// ---- Whole texts ----------------------------------------------------------------------
// Characters with no counterpart become '?' (U+FFFD in UTF-8 output); a lone lead byte
// at the end is dropped.
std::string Cp949ToJohabText(std::string_view cp949);
std::string JohabToCp949Text(std::string_view johab);
std::string Cp949ToUtf8(std::string_view cp949);
std::string JohabToUtf8(std::string_view johab);
std::string Utf8ToCp949(std::string_view utf8);
std::string Utf8ToJohab(std::string_view utf8);

// One character of a legacy text to Unicode; 0 when it has none. LEN is 1 or 2.
char32_t Cp949CharToUnicode(const uint8_t* s, size_t len);
char32_t JohabCharToUnicode(const uint8_t* s, size_t len);

// Appends CP as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// ---- Fixed buffers ---------------------------------------------------------------------
// The longest prefix of TEXT (up to its NUL or MAXBYTES) that does not split a two-byte
// character.
size_t TextCutLength(const char* text, size_t maxBytes);
// Copies TEXT into DST (DSTSIZE bytes with the NUL), cut at a character boundary.
// Returns the length copied. DST is always terminated when DSTSIZE > 0.
size_t CopyTextCut(char* dst, size_t dstSize, const char* text);

}  // namespace kv
