/*
 * Edits one line of text held in a caller-chosen buffer, and in Hangul mode turns Latin letter
 * keys into johab syllables by the two-set layout. OnChar and EntryFrame are the entry points:
 * EditKeys runs editing keys once per press by scan code, and printable characters go to either
 * InsertByte or Compose. While Compose builds a syllable, m_state describes the two-byte syllable
 * at m_cursor and the cursor stays on its first byte; Finish then steps past it. MakeRoom, Clamp
 * and MendSplitAt keep the length within m_max and stop a write from leaving half of a two-byte
 * character.
 */
#include "client/gfx/TextEntry.h"

#include <algorithm>
#include <cstring>

#include "client/gfx/TextSystem.h"
#include "client/shell/Input.h"
#include "common/TextCode.h"

namespace kv {

namespace {

// Johab field codes of the jamo the composition uses.
enum Initial : int {
  kG = 2,
  kGG = 3,
  kN = 4,
  kD = 5,
  kDD = 6,
  kR = 7,
  kM = 8,
  kB = 9,
  kBB = 10,
  kS = 11,
  kSS = 12,
  kNg = 13,
  kJ = 14,
  kJJ = 15,
  kCh = 16,
  kK = 17,
  kT = 18,
  kP = 19,
  kH = 20,
};
// Vowel field codes 8, 9, 16, 17, 24 and 25 are absent, and none of the tables here produce them.
enum Vowel : int {
  kA = 3,
  kAe = 4,
  kYa = 5,
  kYae = 6,
  kEo = 7,
  kE = 10,
  kYeo = 11,
  kYe = 12,
  kO = 13,
  kWa = 14,
  kWae = 15,
  kOe = 18,
  kYo = 19,
  kU = 20,
  kWo = 21,
  kWe = 22,
  kWi = 23,
  kYu = 26,
  kEu = 27,
  kUi = 28,
  kI = 29,
};

// A bare consonant: the initial, with the vowel and final fields set to their fill codes.
constexpr uint16_t Consonant(int initial) {
  return JohabMake(initial, kJohabVowelFill, kJohabFinalFill);
}
// A bare vowel: the vowel code between a fill initial and a fill final.
constexpr uint16_t VowelJamo(int vowel) {
  return JohabMake(kJohabInitialFill, vowel, kJohabFinalFill);
}

// The two-set layout, a to z.
constexpr uint16_t kKeyboard[26] = {
    Consonant(kM),  VowelJamo(kYu), Consonant(kCh),  Consonant(kNg), Consonant(kD), Consonant(kR),
    Consonant(kH),  VowelJamo(kO),  VowelJamo(kYa),  VowelJamo(kEo), VowelJamo(kA), VowelJamo(kI),
    VowelJamo(kEu), VowelJamo(kU),  VowelJamo(kAe),  VowelJamo(kE),  Consonant(kB), Consonant(kG),
    Consonant(kN),  Consonant(kS),  VowelJamo(kYeo), Consonant(kP),  Consonant(kJ), Consonant(kT),
    VowelJamo(kYo), Consonant(kK),
};

// The lookups below return 0 for no match, so no entry holds 0 in either column.
struct Pair {
  int from, to;
};
// Shift, and the same consonant typed twice for an initial.
constexpr Pair kShiftedInitial[] = {{kG, kGG}, {kD, kDD}, {kB, kBB}, {kS, kSS}, {kJ, kJJ}};
// Shift turns only these two vowels into their Y forms; every other vowel ignores Shift.
constexpr Pair kShiftedVowel[] = {{kAe, kYae}, {kE, kYe}};

// The 16 consonants that close a syllable: initial code to final code.
constexpr Pair kFinalOf[] = {{kG, 2},  {kGG, 3}, {kN, 5},   {kD, 8},   {kR, 9},  {kM, 17},
                             {kB, 19}, {kS, 21}, {kSS, 22}, {kNg, 23}, {kJ, 24}, {kCh, 25},
                             {kK, 26}, {kT, 27}, {kP, 28},  {kH, 29}};

// Combine matches a and then b, so order matters: kO then kA gives kWa, but kA then kO gives
// nothing.
struct Triple {
  int a, b, to;
};
constexpr Triple kVowelPairs[] = {{kA, kI, kAe}, {kYa, kI, kYae}, {kEo, kI, kE},   {kYeo, kI, kYe},
                                  {kO, kA, kWa}, {kO, kI, kOe},   {kO, kAe, kWae}, {kU, kEo, kWo},
                                  {kU, kI, kWi}, {kU, kE, kWe},   {kEu, kI, kUi}};
// Final code, consonant's initial code, compound final code.
constexpr Triple kFinalPairs[] = {{2, kG, 3},  {2, kS, 4},   {5, kJ, 6},  {5, kH, 7},  {9, kG, 10},
                                  {9, kM, 11}, {9, kB, 12},  {9, kS, 13}, {9, kT, 14}, {9, kP, 15},
                                  {9, kH, 16}, {19, kS, 20}, {21, kS, 22}};

// A linear search on the from column that returns 0 when from is absent. Callers test that 0 as
// false inside if-initialisers.
int Lookup(const Pair* table, size_t n, int from) {
  for (size_t k = 0; k < n; ++k)
    if (table[k].from == from) return table[k].to;
  return 0;
}
template <size_t N>
int Lookup(const Pair (&table)[N], int from) {
  return Lookup(table, N, from);
}
// A reverse search on the to column, taking a final code back to the initial code of the same
// consonant. A code not in the table gives 0.
template <size_t N>
int InitialOfFinal(const Pair (&table)[N], int final) {
  for (const Pair& p : table)
    if (p.to == final) return p.from;
  return 0;
}
// Returns the first entry where both a and b match, or 0 when none does.
template <size_t N>
int Combine(const Triple (&table)[N], int a, int b) {
  for (const Triple& t : table)
    if (t.a == a && t.b == b) return t.to;
  return 0;
}

// Bit k of m_edgeBits belongs to kEditScans[k], and EditKeys loops over exactly these 8.
constexpr int kEditScans[] = {CTextEntry::kScanInsert, CTextEntry::kScanDelete, CTextEntry::kScanBackspace,
                              CTextEntry::kScanLeft,   CTextEntry::kScanRight,  CTextEntry::kScanHome,
                              CTextEntry::kScanEnd,    CTextEntry::kScanTab};
// Up, Down, Page Up, Page Down and the keypad centre: swallowed.
constexpr int kIgnoredScans[] = {72, 80, 73, 81, 76};

}  // namespace

// m_keyDown is the client's key-down array. m_lastScan is the address of a single value, so each
// LastScan call reads its current contents.
CTextEntry::CTextEntry() : m_keyDown(Input().keyDown), m_lastScan(&Input().lastScan) {}

// Either pointer may be null; ShiftDown then reports false and LastScan reports 0.
void CTextEntry::SetKeyState(const int* keyDown, const int* lastScan) {
  m_keyDown = keyDown;
  m_lastScan = lastScan;
}

bool CTextEntry::ShiftDown() const {
  return m_keyDown && (m_keyDown[kScanShiftLeft] || m_keyDown[kScanShiftRight]);
}

int CTextEntry::LastScan() const {
  return m_lastScan ? *m_lastScan : 0;
}

// ---- Buffer ---------------------------------------------------------------------------

int CTextEntry::CharWidthAt(int pos) const {
  // A byte with bit 7 set counts as two bytes only when another byte follows within the length. A
  // high byte in the last position counts as one byte, so stepping by width never passes m_length.
  return (Bytes()[pos] & 0x80) && pos + 1 < m_length ? 2 : 1;
}

// Walks forward from 0, because a trailing byte may have bit 7 either way and cannot be told from
// a lead byte when reading backward. Example: 'a' followed by a syllable, length 3. For pos 3 the
// walk visits 0 and then 1, and returns 1; for pos 1 it returns 0.
int CTextEntry::CharStartBefore(int pos) const {
  int i = 0, start = 0;
  while (i < pos) {
    start = i;
    i += CharWidthAt(i);
  }
  return start;
}

// Terminates at m_max, then lets TextCutLength give a length that does not split a character.
// Everything past that length is zeroed, and the cursor is pulled back inside the text.
void CTextEntry::CutToMax() {
  if (m_length > m_max) {
    m_buffer[m_max] = 0;
    m_length = static_cast<int>(TextCutLength(m_buffer, static_cast<size_t>(m_max)));
    std::memset(m_buffer + m_length, 0, static_cast<size_t>(m_size - m_length));
  }
  m_cursor = std::min(m_cursor, m_length);
}

// A null buffer or a size below 1 falls back to the built-in buffer. The existing text is kept,
// measured over at most size - 1 bytes so a terminator always fits. The cursor goes to the end of
// the text and composition is dropped.
void CTextEntry::SetEntryBuffer(char* buffer, int size) {
  if (!buffer || size < 1) {
    buffer = m_builtin;
    size = kBufferSize;
  }
  m_buffer = buffer;
  m_size = size;
  // m_max can only shrink here, never grow, and it always leaves room for the terminator.
  m_max = std::min(m_max, m_size - 1);
  m_length = static_cast<int>(TextCutLength(m_buffer, static_cast<size_t>(m_size - 1)));
  std::memset(m_buffer + m_length, 0, static_cast<size_t>(m_size - m_length));
  m_cursor = m_length;
  m_state = kNone;
  CutToMax();
}

// Does nothing while already active, so a repeated call cannot wipe a line in progress. maxLength
// includes the terminator: 80 allows 79 bytes, and 0 or less allows none. The built-in buffer is
// cleared too, even when another buffer is in use.
void CTextEntry::BeginEntry(int x, int y, int maxLength) {
  if (m_active) return;
  m_caretX = x;
  m_caretY = y;
  m_max = std::clamp(maxLength - 1, 0, m_size - 1);
  m_active = true;
  m_blink = 0;
  m_length = m_cursor = 0;
  m_state = kNone;
  std::memset(m_buffer, 0, static_cast<size_t>(m_size));
  std::memset(m_builtin, 0, sizeof m_builtin);
}

// Unlike BeginEntry, this works while active and keeps the text. It measures the text again, cuts
// it to the new maximum, drops any composition and puts the cursor at the end.
void CTextEntry::ResumeEntry(int x, int y, int maxLength) {
  m_caretX = x;
  m_caretY = y;
  m_max = std::clamp(maxLength - 1, 0, m_size - 1);
  m_active = true;
  m_blink = 0;
  m_state = kNone;
  m_length = static_cast<int>(TextCutLength(m_buffer, static_cast<size_t>(m_size - 1)));
  std::memset(m_buffer + m_length, 0, static_cast<size_t>(m_size - m_length));
  m_cursor = m_length;
  CutToMax();
}

void CTextEntry::ClearEntry() {
  std::memset(m_buffer, 0, static_cast<size_t>(m_size));
  m_length = m_cursor = 0;
  m_state = kNone;
}

// Leaving Hangul mode first steps the cursor past a syllable being built. Composition is reset
// either way, so the next jamo starts a new syllable.
void CTextEntry::SetHangulMode(bool on) {
  if (m_hangul && !on) Finish();
  m_hangul = on;
  m_state = kNone;
}

// Steps over the two bytes of the syllable being built, bounded by the length. m_state is left
// unchanged, so each caller either resets it or starts a new syllable at once.
void CTextEntry::Finish() {
  if (m_state != kNone) m_cursor = std::min(m_cursor + 2, m_length);
}

// Lowers the length to m_max and the cursor to the length. Bytes past the new length are not
// cleared.
void CTextEntry::Clamp() {
  m_length = std::min(m_length, m_max);
  m_cursor = std::min(m_cursor, m_length);
}

void CTextEntry::MendSplitAt(int pos) {
  // Writing over only the first byte of a two-byte character would leave its second
  // byte to pair with whatever follows: it becomes a space.
  int i = m_cursor;
  while (i < pos) i += CharWidthAt(i);
  // Example: overwriting 'a' followed by a syllable with a two-byte syllable makes pos the cursor
  // + 1, which is that syllable's start, so the syllable's trailing byte becomes a space. The walk
  // assumes the cursor is at a character start.
  if (i == pos && pos + 1 < m_length && CharWidthAt(pos) == 2) m_buffer[pos + 1] = ' ';
}

// In overwrite mode nothing moves; only the character that the last of the n written bytes would
// cut is mended. In insert mode the tail shifts right by n, but only while the new length stays
// strictly below m_max. Otherwise nothing shifts, and the caller's write lands on the existing
// bytes.
void CTextEntry::MakeRoom(int n) {
  if (!m_insert) {
    if (m_cursor < m_length) MendSplitAt(m_cursor + n - 1);
    return;
  }
  if (m_length + n < m_max) {
    std::memmove(m_buffer + m_cursor + n, m_buffer + m_cursor, static_cast<size_t>(m_length - m_cursor));
    m_length += n;
    m_buffer[m_length] = 0;
  }
}

// Clips n to the bytes after pos, and does nothing when that leaves 0 or fewer. The freed tail is
// zeroed so the text stays terminated.
void CTextEntry::Remove(int pos, int n) {
  n = std::min(n, m_length - pos);
  if (n <= 0) return;
  std::memmove(m_buffer + pos, m_buffer + pos + n, static_cast<size_t>(m_length - pos - n));
  m_length -= n;
  std::memset(m_buffer + m_length, 0, static_cast<size_t>(n));
}

// Writes one byte at the cursor and advances the cursor only while the line, as grown, is below
// m_max. Once the line is full, each further byte replaces the byte at the cursor and the cursor
// stays put.
void CTextEntry::InsertByte(uint8_t ch) {
  const int before = m_length;
  const bool atEnd = m_cursor == m_length;
  MakeRoom(1);
  Clamp();
  // The length the cursor rule looks at: overwriting at the end grows the line first.
  const int grown = m_insert ? m_length : (atEnd && before < m_max ? before + 1 : before);
  if (m_cursor >= m_max) return;  // full: nothing may go past the maximum
  if (m_cursor < m_length) MendSplitAt(m_cursor);
  m_buffer[m_cursor] = static_cast<char>(ch);
  if (m_cursor == m_length) {
    m_length = m_cursor + 1;
    m_buffer[m_length] = 0;
  }
  if (grown < m_max) m_cursor = std::min(m_cursor + 1, m_length);
}

// Reads the two bytes at the cursor as a big-endian johab code. It means something only while
// m_state is not kNone.
uint16_t CTextEntry::Syllable() const {
  return static_cast<uint16_t>(Bytes()[m_cursor] << 8 | Bytes()[m_cursor + 1]);
}

// Forcing bit 15 sets bit 7 of the lead byte, so CharWidthAt treats the syllable as two bytes. The
// high byte is written first.
void CTextEntry::SetSyllable(uint16_t code) {
  code |= 0x8000;
  m_buffer[m_cursor] = static_cast<char>(code >> 8);
  m_buffer[m_cursor + 1] = static_cast<char>(code & 0xFF);
}

// Fails, and resets composition, when two bytes at the cursor would pass m_max; for example,
// cursor 78 with m_max 79 fails. The length grows only when the syllable runs past the current
// end.
bool CTextEntry::StartSyllable(uint16_t code) {
  MakeRoom(2);
  Clamp();
  if (m_cursor + 2 > m_max) {
    m_state = kNone;  // no room for another syllable
    return false;
  }
  // In overwrite mode this blanks the trailing byte of a two-byte character that the syllable's
  // second byte would cut in half.
  if (m_cursor < m_length) MendSplitAt(m_cursor + 1);
  SetSyllable(code);
  if (m_cursor + 2 > m_length) {
    m_length = m_cursor + 2;
    m_buffer[m_length] = 0;
  }
  return true;
}

// Feeds one jamo from kKeyboard into the syllable at the cursor, with m_state as the state.
// kInitial takes a vowel or the same doubling consonant again. kVowel takes a second vowel or a
// final. kFinal and kCompoundFinal take a second final or, on a vowel, hand their final on to a
// new syllable. A jamo that fits nowhere finishes the syllable and starts the next one. Shift is
// applied first, so Shift+r gives kGG directly.
void CTextEntry::Compose(uint16_t jamo) {
  // A vowel is told apart by its fill initial, which is how VowelJamo builds it.
  const bool isVowel = JohabInitial(jamo) == kJohabInitialFill;
  int c = JohabInitial(jamo), v = JohabVowel(jamo);
  if (ShiftDown()) {
    if (isVowel) {
      if (int s = Lookup(kShiftedVowel, v)) v = s;
    } else {
      if (int s = Lookup(kShiftedInitial, c)) c = s;
    }
  }
  // Both lambdas set the state only when StartSyllable succeeds; on failure StartSyllable has
  // already set kNone.
  auto startConsonant = [&] {
    if (StartSyllable(JohabMake(c, kJohabVowelFill, kJohabFinalFill))) m_state = kInitial;
  };
  // initial is the fill code for a lone vowel, or the consonant carried over from a final.
  auto startVowel = [&](int initial) {
    if (StartSyllable(JohabMake(initial, v, kJohabFinalFill))) m_state = kVowel;
  };
  if (m_state == kNone) {
    if (isVowel)
      startVowel(kJohabInitialFill);
    else
      startConsonant();
    return;
  }
  const uint16_t cur = Syllable();
  const int ci = JohabInitial(cur), cv = JohabVowel(cur), cf = JohabFinal(cur);
  switch (m_state) {
    case kInitial:
      if (isVowel) {
        SetSyllable(JohabMake(ci, v, kJohabFinalFill));
        m_state = kVowel;
      } else if (ci == c && Lookup(kShiftedInitial, c)) {
        SetSyllable(JohabMake(Lookup(kShiftedInitial, c), cv, cf));
      } else {
        Finish();
        startConsonant();
      }
      break;
    case kVowel:
      if (isVowel) {
        // Example: kO then kA combines to kWa in place. kO then kEo has no entry, so a lone-vowel
        // syllable starts after the first one.
        if (int compound = Combine(kVowelPairs, cv, v)) {
          SetSyllable(JohabMake(ci, compound, cf));
        } else {
          Finish();
          startVowel(kJohabInitialFill);
        }
      } else if (int fin = Lookup(kFinalOf, c)) {
        // Any of the sixteen finals closes the syllable, even one without an initial.
        SetSyllable(JohabMake(ci, cv, fin));
        m_state = kFinal;
      } else {
        Finish();
        startConsonant();
      }
      break;
    case kFinal:
    case kCompoundFinal:
      if (!isVowel) {
        // Example: final 9 followed by kG combines to 10 through kFinalPairs.
        if (int compound = Combine(kFinalPairs, cf, c)) {
          SetSyllable(JohabMake(ci, cv, compound));
          m_state = kCompoundFinal;
        } else {
          Finish();
          startConsonant();
        }
        break;
      }
      {
        // The final moves on to start the next syllable with the vowel; of a compound
        // final only its second part moves. Without room for that syllable the vowel is
        // dropped and the final stays where it is.
        const int next = std::min(m_cursor + 2, m_length);
        // Example in overwrite mode: with cursor 2, length 4 and m_max 5, next is 4, and 4 + 2 >
        // 5, so the case ends with nothing changed.
        if (!(m_insert && m_length + 2 < m_max) && next + 2 > m_max) break;
        // A single final keeps no final and moves the initial of the same consonant. A compound
        // final's entry gives the first final to keep and the consonant to move: 10 keeps 9 and
        // moves kG.
        int keep = kJohabFinalFill, moved = InitialOfFinal(kFinalOf, cf);
        if (m_state == kCompoundFinal) {
          for (const Triple& t : kFinalPairs) {
            if (t.to == cf) {
              keep = t.a;
              moved = t.b;
              break;
            }
          }
        }
        SetSyllable(JohabMake(ci, cv, keep));
        // Finish steps past the shortened syllable, so the vowel's syllable starts right after it.
        Finish();
        startVowel(moved ? moved : kJohabInitialFill);
      }
      break;
    case kNone:
      break;
  }
}

// ---- Keys -----------------------------------------------------------------------------

bool CTextEntry::EditKeys() {
  // Acts on each editing key once per press. Bit k stays set while LastScan keeps reporting that
  // key, so whichever of OnChar or EntryFrame sees the key first acts on it, and later frames skip
  // it. The bit clears once another scan or none is reported. The return is true for editing and
  // ignored keys, even when inactive or repeated, so OnChar drops their characters.
  const int last = LastScan();
  bool consumed = false;
  for (int k = 0; k < 8; ++k) {
    const unsigned bit = 1u << k;
    if (last != kEditScans[k]) {
      m_edgeBits &= ~bit;
      continue;
    }
    consumed = true;
    if (m_edgeBits & bit) continue;
    m_edgeBits |= bit;
    if (m_active) ActOnKey(last);
  }
  for (int scan : kIgnoredScans)
    if (last == scan) consumed = true;
  return consumed;
}

void CTextEntry::ActOnKey(int key) {
  switch (key) {
    case kScanInsert:
      // Toggling the mode ends any composition, stepping past the syllable being built.
      m_insert = !m_insert;
      Finish();
      m_state = kNone;
      break;
    case kScanDelete:
      if (m_cursor < m_length) {
        if (m_state != kNone) {
          Finish();
          m_state = kNone;
          // Finish moved past the syllable being built; stepping back 2 puts the cursor on it, so
          // Delete removes that syllable.
          m_cursor = std::max(m_cursor - 2, 0);
        }
        Remove(m_cursor, CharWidthAt(m_cursor));
      }
      break;
    case kScanBackspace:
      Backspace();
      break;
    case kScanLeft:
      Finish();
      // After Finish, Left lands on the start of the syllable that was being built.
      if (m_cursor > 0) m_cursor = CharStartBefore(m_cursor);
      m_state = kNone;
      break;
    case kScanRight:
      // There is no Finish here: a syllable being built has width 2, so the step reaches the same
      // place Finish would.
      if (m_cursor < m_length) m_cursor = std::min(m_cursor + CharWidthAt(m_cursor), m_length);
      m_state = kNone;
      break;
    case kScanHome:
      Finish();
      m_cursor = 0;
      m_state = kNone;
      break;
    case kScanEnd:
      Finish();
      m_cursor = m_length;
      m_state = kNone;
      break;
    case kScanTab:
      Tab();
      break;
    default:
      break;
  }
}

// Outside composition, removes the whole character before the cursor, one or two bytes. During
// composition, undoes the last jamo of the syllable at the cursor: a lone initial or a lone vowel
// removes the syllable, a vowel after an initial leaves the initial, and any final, a compound one
// included, goes whole.
void CTextEntry::Backspace() {
  if (!m_hangul || m_state == kNone) {
    if (m_cursor > 0) {
      const int start = CharStartBefore(m_cursor);
      Remove(start, m_cursor - start);
      m_cursor = start;
    }
    return;
  }
  const uint16_t cur = Syllable();
  switch (m_state) {
    case kInitial:
      Remove(m_cursor, 2);
      m_state = kNone;
      break;
    case kVowel:
      if (JohabInitial(cur) == kJohabInitialFill) {
        Remove(m_cursor, 2);  // a lone vowel: nothing of it is left
        m_state = kNone;
      } else {
        SetSyllable(JohabMake(JohabInitial(cur), kJohabVowelFill, JohabFinal(cur)));
        m_state = kInitial;
      }
      break;
    case kFinal:
    case kCompoundFinal:
      SetSyllable(JohabMake(JohabInitial(cur), JohabVowel(cur), kJohabFinalFill));
      m_state = kVowel;
      break;
    case kNone:
      break;
  }
}

// Inserts spaces until the cursor reaches a multiple of 8. It stops early when a space no longer
// moves the cursor, or when the cursor reaches m_max - 1. Example: from 5, three spaces reach 8;
// from 8, eight spaces reach 16.
void CTextEntry::Tab() {
  Finish();
  m_state = kNone;
  while (m_cursor < m_max - 1) {
    const int before = m_cursor;
    InsertByte(' ');
    if (m_cursor == before || m_cursor % 8 == 0) break;
  }
}

// The result of EditKeys is not needed here; only OnChar uses it.
void CTextEntry::EntryFrame() {
  EditKeys();
}

void CTextEntry::OnChar(uint32_t ch) {
  if (EditKeys()) return;
  // A pending mode toggle takes effect before the character is handled, so the character after the
  // mode key is typed in the new mode.
  if (m_toggleRequested) {
    m_toggleRequested = false;
    SetHangulMode(!m_hangul);
  }
  // Only printable ASCII is a character of its own here: any byte with bit 7 set would
  // pair with its neighbour as a two-byte character.
  if (!m_active || ch < 32 || ch > 126) return;
  if (m_hangul) {
    // Letters are matched without regard to case, because Compose reads Shift from the key table.
    // Any other printable character ends composition and goes in as one byte.
    const uint32_t lower = ch >= 'A' && ch <= 'Z' ? ch + 32 : ch;
    if (lower >= 'a' && lower <= 'z') {
      Compose(kKeyboard[lower - 'a']);
      return;
    }
    Finish();
    m_state = kNone;
  }
  InsertByte(static_cast<uint8_t>(ch));
}

// ---- Drawing --------------------------------------------------------------------------

void CTextEntry::DrawEntry(CTextSystem& text) {
  if (!m_active) return;
  // The caret blinks with a period of 20 calls and shows for the first 10. Caret positions assume
  // 6 pixels per byte, so the caret over a syllable is 12 wide. Insert mode draws a 2-pixel
  // underline at y + 14 and overwrite mode a 14-pixel block, and the text is drawn after the
  // caret, over it.
  m_blink = (m_blink + 1) % 20;
  if (m_blink < 10) {
    const int x = m_caretX + m_cursor * 6;
    const int width = m_cursor < m_length && CharWidthAt(m_cursor) == 2 ? 12 : 5;
    if (m_insert)
      text.FillRect(x, m_caretY + 14, width, 2, text.TextColour());
    else
      text.FillRect(x, m_caretY, width, 14, text.TextColour());
  }
  text.DrawText(m_caretX, m_caretY, m_buffer, 0);
}

}  // namespace kv
