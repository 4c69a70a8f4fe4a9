/*
 * Converts one command between its bytes and a one-line text form, "NUMBER NAME field=value ...".
 * The same layout Fields templates drive both directions. FormatCommand decodes the bytes into the
 * command's layout and prints it with CPrintVisitor. ParseCommandLine reads the number or name,
 * fills a layout through CParseVisitor and encodes it. Both visitors use one notation: decimal
 * numbers, byte runs as hex:..., texts quoted by QuoteBytes, lists in brackets and entries in
 * braces.
 */
#include "common/ProtocolCodec.h"

#include <cctype>
#include <cstdio>
#include <limits>

#include "common/TextCode.h"

namespace kv::proto {
namespace {

const char kHex[] = "0123456789abcdef";

// Lowercase, two digits per byte: 0x0A, 0xFF give hex:0aff. Zero bytes give a bare hex:, which the
// parser reads back as empty.
void AppendHex(std::string& out, const uint8_t* p, size_t n) {
  out += "hex:";
  for (size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
}

void AppendEscape(std::string& out, uint8_t c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// ---------------------------------------------------------------------------------------
// Text form, writing.

class CPrintVisitor {
 public:
  // Every operation takes a const reference and only reads the layout. Printing goes on after
  // Invalid; only Ok() reports it.
  explicit CPrintVisitor(std::string& out) : m_out(out) {}
  bool Ok() const { return m_ok; }

  void U8(const char* n, const uint8_t& x) { Num(n, x); }
  void U16(const char* n, const uint16_t& x) { Num(n, x); }
  void U32(const char* n, const uint32_t& x) { Num(n, x); }
  void S8(const char* n, const int8_t& x) { Num(n, x); }
  void S16(const char* n, const int16_t& x) { Num(n, x); }
  void U16Wide(const char* n, const uint32_t& x) { Num(n, x); }
  void U16s(const char* n, const uint16_t* p, size_t k) {
    Key(n);
    m_out += '[';
    for (size_t i = 0; i < k; ++i) {
      if (i) m_out += ' ';
      m_out += std::to_string(p[i]);
    }
    m_out += ']';
  }
  void FixedText(const char* n, const uint8_t* p, size_t k) {
    // Trailing NULs are the padding; the encoder puts them back.
    while (k && p[k - 1] == 0) --k;
    Key(n);
    m_out += QuoteBytes(p, k);
  }
  void Raw(const char* n, const uint8_t* p, size_t k) {
    Key(n);
    AppendHex(m_out, p, k);
  }
  void RawN(const char* n, const std::vector<uint8_t>& v, size_t k) {
    Key(n);
    // A longer vector is shown cut to the k bytes that encoding would use.
    AppendHex(m_out, v.data(), v.size() < k ? v.size() : k);
  }
  void Bytes16(const char* n, const std::vector<uint8_t>& v, bool text) {
    Key(n);
    if (text)
      m_out += QuoteBytes(v.data(), v.size());
    else
      AppendHex(m_out, v.data(), v.size());
  }
  template <class T>
  void List8(const char* n, const std::vector<T>& v) {
    List(n, v.data(), v.size());
  }
  template <class T>
  void List16(const char* n, const std::vector<T>& v) {
    List(n, v.data(), v.size());
  }
  template <class T>
  void ListBytes16(const char* n, const std::vector<T>& v) {
    List(n, v.data(), v.size());
  }
  template <class T>
  void Array(const char* n, const T* p, size_t k) {
    List(n, p, k);
  }
  template <class F>
  void Region16(const char*, F&& inner, const std::vector<uint8_t>& extra) {
    // The region's length field is not printed. The payload's fields follow directly, then any
    // bytes beyond the kind's size as extra=hex.
    inner(*this);
    if (!extra.empty()) Raw("extra", extra.data(), extra.size());
  }
  void Invalid() { m_ok = false; }

 private:
  void Key(const char* n) {
    // m_first suppresses the separator before the first field of the line or of a braced entry.
    if (!m_first) m_out += ' ';
    m_first = false;
    m_out += n;
    m_out += '=';
  }
  template <class I>
  void Num(const char* n, I x) {
    Key(n);
    m_out += std::to_string(x);
  }
  template <class T>
  void List(const char* n, const T* p, size_t k) {
    Key(n);
    m_out += '[';
    for (size_t i = 0; i < k; ++i) {
      if (i) m_out += ' ';
      if constexpr (std::is_same_v<T, uint16_t>) {
        m_out += std::to_string(p[i]);
      } else {
        m_out += '{';
        // Reset so the entry's first field gets no leading space.
        m_first = true;
        // Fields is a non-const template, and this visitor only reads through it.
        const_cast<T&>(p[i]).Fields(*this);
        m_out += '}';
      }
    }
    m_out += ']';
    // After the list the next field needs a separator, even when the last entry printed no fields.
    m_first = false;
  }

  std::string& m_out;
  bool m_first = true;
  bool m_ok = true;
};

// ---------------------------------------------------------------------------------------
// Text form, reading.

class CParseVisitor {
 public:
  explicit CParseVisitor(std::string_view s) : m_s(s) {}
  // Fail keeps only the first error, and Key refuses to read once an error exists. After a
  // failure, later fields are skipped and the first message is what gets reported.
  bool Ok() const { return m_error.empty(); }
  const std::string& Error() const { return m_error; }
  size_t Pos() const { return m_pos; }
  void SetPos(size_t p) { m_pos = p; }

  void U8(const char* n, uint8_t& x) { Int(n, x); }
  void U16(const char* n, uint16_t& x) { Int(n, x); }
  void U32(const char* n, uint32_t& x) { Int(n, x); }
  void S8(const char* n, int8_t& x) { Int(n, x); }
  void S16(const char* n, int16_t& x) { Int(n, x); }
  void U16Wide(const char* n, uint32_t& x) {
    uint16_t t = 0;
    // Parsed with uint16_t bounds, so values above 65535 fail.
    Int(n, t);
    x = t;
  }
  void U16s(const char* n, uint16_t* p, size_t k) {
    // Exactly k numbers are expected between the brackets.
    if (!Key(n) || !Expect('[')) return;
    for (size_t i = 0; i < k; ++i) {
      SkipSpace();
      if (!ParseInt(p[i], n)) return;
    }
    SkipSpace();
    if (!Expect(']')) Fail(std::string(n) + ": expected " + std::to_string(k) + " values");
  }
  void FixedText(const char* n, uint8_t* p, size_t k) {
    std::string b;
    if (!Key(n) || !Quoted(&b)) return;
    // Shorter text is NUL-padded. "Ann" into 12 bytes gives 3 text bytes and 9 NULs.
    if (b.size() > k) return Fail(std::string(n) + ": longer than " + std::to_string(k) + " bytes");
    std::memset(p, 0, k);
    std::memcpy(p, b.data(), b.size());
  }
  void Raw(const char* n, uint8_t* p, size_t k) {
    std::vector<uint8_t> b;
    if (!Key(n) || !Hex(&b)) return;
    // The byte count must match k exactly, with no padding.
    if (b.size() != k) return Fail(std::string(n) + ": needs " + std::to_string(k) + " bytes");
    std::memcpy(p, b.data(), k);
  }
  void RawN(const char* n, std::vector<uint8_t>& v, size_t k) {
    if (!Key(n) || !Hex(&v)) return;
    if (v.size() != k) Fail(std::string(n) + ": needs " + std::to_string(k) + " bytes");
  }
  void Bytes16(const char* n, std::vector<uint8_t>& v, bool text) {
    if (!Key(n)) return;
    SkipSpace();
    // Quoted text and hex are both accepted whatever the text flag says. Either way, the result
    // must fit the u16 length.
    if (Peek() == '"') {
      std::string b;
      if (!Quoted(&b)) return;
      v.assign(b.begin(), b.end());
    } else if (!Hex(&v)) {
      return;
    }
    if (v.size() > 0xFFFF) Fail(std::string(n) + ": longer than 65535 bytes");
  }
  template <class T>
  void List8(const char* n, std::vector<T>& v) {
    List(n, v, 0xFF);
  }
  template <class T>
  void List16(const char* n, std::vector<T>& v) {
    List(n, v, 0xFFFF);
  }
  template <class T>
  void ListBytes16(const char* n, std::vector<T>& v) {
    // The count is capped so that count * kSize fits the u16 byte length. Entries of 8 bytes allow
    // 8191.
    List(n, v, 0xFFFF / T::kSize);
  }
  template <class T>
  void Array(const char* n, T* p, size_t k) {
    if (!Key(n) || !Expect('[')) return;
    for (size_t i = 0; i < k && Ok(); ++i) Entry(p[i]);
    SkipSpace();
    if (Ok() && !Expect(']')) Fail(std::string(n) + ": expected " + std::to_string(k) + " entries");
  }
  template <class F>
  void Region16(const char*, F&& inner, std::vector<uint8_t>& extra) {
    inner(*this);
    // Cleared first, so a line without extra= leaves no stale bytes.
    extra.clear();
    if (!Ok()) return;
    size_t save = m_pos;
    SkipSpace();
    // A lookahead only. When extra= is absent, the position returns to before the skipped spaces.
    if (m_s.substr(m_pos, 6) == "extra=") {
      m_pos = save;
      Raw2("extra", extra);
    } else {
      m_pos = save;
    }
  }
  void Invalid() { Fail("no layout for this value"); }

  void SkipSpace() {
    while (m_pos < m_s.size() && (m_s[m_pos] == ' ' || m_s[m_pos] == '\t' || m_s[m_pos] == '\r')) ++m_pos;
  }
  bool AtEnd() {
    SkipSpace();
    return m_pos >= m_s.size();
  }
  void Fail(const std::string& e) {
    if (m_error.empty()) m_error = e;
  }
  // A token of letters, digits and '-'.
  std::string_view Word() {
    SkipSpace();
    size_t b = m_pos;
    // Stops at '=', so "sub=1" yields "sub".
    while (m_pos < m_s.size() && (std::isalnum(static_cast<unsigned char>(m_s[m_pos])) || m_s[m_pos] == '-'))
      ++m_pos;
    return m_s.substr(b, m_pos - b);
  }

 private:
  char Peek() const { return m_pos < m_s.size() ? m_s[m_pos] : '\0'; }
  bool Expect(char c) {
    SkipSpace();
    if (Peek() != c) {
      Fail(std::string("expected '") + c + "' at column " + std::to_string(m_pos + 1));
      return false;
    }
    ++m_pos;
    return true;
  }
  bool Key(const char* n) {
    if (!Ok()) return false;
    SkipSpace();
    size_t len = std::strlen(n);
    // The name must be followed directly by '=', with no space. The size test also refuses a name
    // at the very end of the text.
    if (m_s.substr(m_pos, len) != n || m_pos + len >= m_s.size() || m_s[m_pos + len] != '=') {
      Fail(std::string("expected field ") + n + " at column " + std::to_string(m_pos + 1));
      return false;
    }
    m_pos += len + 1;
    return true;
  }
  template <class I>
  bool ParseInt(I& x, const char* n) {
    SkipSpace();
    bool neg = false;
    if (Peek() == '-') {
      neg = true;
      ++m_pos;
    }
    int base = 10;
    // Only a lowercase "0x" switches to hex, and a '-' may come before it.
    if (m_s.substr(m_pos, 2) == "0x") {
      base = 16;
      m_pos += 2;
    }
    uint64_t v = 0;
    size_t digits = 0;
    while (m_pos < m_s.size()) {
      char c = m_s[m_pos];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) break;
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      // Accumulation stops once the value passes 32 bits, so v cannot overflow and the check below
      // fails.
      if (v > 0xFFFFFFFFull) break;
      ++digits;
      ++m_pos;
    }
    int64_t sv = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    // "-1" into uint8_t gives sv -1 and fails. "0xff" gives 255 and passes. "-128" fits int8_t.
    if (!digits || v > 0xFFFFFFFFull || sv < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
        sv > static_cast<int64_t>(std::numeric_limits<I>::max())) {
      Fail(std::string(n) + ": bad or out-of-range number at column " + std::to_string(m_pos + 1));
      return false;
    }
    x = static_cast<I>(sv);
    return true;
  }
  template <class I>
  void Int(const char* n, I& x) {
    if (Key(n)) ParseInt(x, n);
  }
  void Raw2(const char* n, std::vector<uint8_t>& v) {
    if (Key(n)) Hex(&v);
  }
  bool Hex(std::vector<uint8_t>* v) {
    SkipSpace();
    if (m_s.substr(m_pos, 4) != "hex:") {
      Fail("expected hex: at column " + std::to_string(m_pos + 1));
      return false;
    }
    m_pos += 4;
    v->clear();
    auto nib = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // Reading stops at the first non-hex character, and a digit without a partner is an error:
    // "hex:abc " fails at the c.
    while (m_pos < m_s.size() && nib(m_s[m_pos]) >= 0) {
      if (m_pos + 1 >= m_s.size() || nib(m_s[m_pos + 1]) < 0) {
        Fail("odd number of hex digits");
        return false;
      }
      v->push_back(static_cast<uint8_t>(nib(m_s[m_pos]) * 16 + nib(m_s[m_pos + 1])));
      m_pos += 2;
    }
    return true;
  }
  // A quoted text into code page 949 bytes.
  bool Quoted(std::string* out) {
    SkipSpace();
    if (Peek() != '"') {
      Fail("expected a quoted text at column " + std::to_string(m_pos + 1));
      return false;
    }
    ++m_pos;
    out->clear();
    while (true) {
      if (m_pos >= m_s.size()) {
        Fail("unterminated text");
        return false;
      }
      unsigned char c = static_cast<unsigned char>(m_s[m_pos]);
      if (c == '"') {
        ++m_pos;
        return true;
      }
      if (c == '\\') {
        if (m_pos + 1 >= m_s.size()) {
          Fail("unterminated text");
          return false;
        }
        char e = m_s[m_pos + 1];
        m_pos += 2;
        switch (e) {
          case '\\':
          case '"':
            *out += e;
            break;
          case 'n':
            *out += '\n';
            break;
          case 't':
            *out += '\t';
            break;
          case 'r':
            *out += '\r';
            break;
          case '0':
            *out += '\0';
            break;
          case 'x': {
            std::vector<uint8_t> b;
            std::string hx = "hex:" + std::string(m_s.substr(m_pos, 2));
            CParseVisitor sub(hx);
            // The two characters after \x go through a nested parser's Hex, so anything but two
            // hex digits fails, as "\x4g" does.
            if (hx.size() != 6 || !sub.Hex(&b) || b.size() != 1) {
              Fail("bad \\x escape");
              return false;
            }
            *out += static_cast<char>(b[0]);
            m_pos += 2;
            break;
          }
          default:
            Fail(std::string("unknown escape \\") + e);
            return false;
        }
        continue;
      }
      if (c < 0x80) {
        *out += static_cast<char>(c);
        ++m_pos;
        continue;
      }
      // One UTF-8 character to its code page 949 form.
      size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (len == 1 || m_pos + len > m_s.size()) {
        Fail("bad UTF-8 at column " + std::to_string(m_pos + 1));
        return false;
      }
      std::string cp = Utf8ToCp949(m_s.substr(m_pos, len));
      // Only characters that become exactly two code page 949 bytes are accepted.
      if (cp.size() != 2) {
        Fail("a character without a code page 949 form at column " + std::to_string(m_pos + 1));
        return false;
      }
      *out += cp;
      m_pos += len;
    }
  }
  template <class T>
  void Entry(T& e) {
    SkipSpace();
    // uint16_t entries are bare numbers; every other entry type is a braced field list.
    if constexpr (std::is_same_v<T, uint16_t>) {
      ParseInt(e, "entry");
    } else {
      if (!Expect('{')) return;
      e.Fields(*this);
      if (Ok()) Expect('}');
    }
  }
  template <class T>
  void List(const char* n, std::vector<T>& v, size_t max) {
    v.clear();
    if (!Key(n) || !Expect('[')) return;
    while (Ok()) {
      SkipSpace();
      if (Peek() == ']') {
        ++m_pos;
        break;
      }
      if (m_pos >= m_s.size()) return Fail(std::string(n) + ": unterminated list");
      // The cap is checked before adding, so exactly max entries are accepted.
      if (v.size() >= max) return Fail(std::string(n) + ": too many entries");
      v.emplace_back();
      Entry(v.back());
    }
  }

  std::string_view m_s;
  size_t m_pos = 0;
  std::string m_error;
};

}  // namespace

std::string QuoteBytes(const uint8_t* p, size_t n) {
  std::string out = "\"";
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    // Printable ASCII stays as it is. 0x7F and the remaining control bytes fall through to \xNN.
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      continue;
    }
    if (c >= 0x80 && i + 1 < n) {
      // Shown in UTF-8 only when it converts back to the same two bytes.
      char32_t cp = Cp949CharToUnicode(p + i, 2);
      if (cp) {
        std::string u;
        AppendUtf8(u, cp);
        std::string back = Utf8ToCp949(u);
        // The round trip ensures that parsing the printed UTF-8 restores the same two bytes. If it
        // does not, the lead byte is escaped and the next byte is handled on its own. A lead byte
        // at the end of the data is always escaped.
        if (back.size() == 2 && static_cast<uint8_t>(back[0]) == c &&
            static_cast<uint8_t>(back[1]) == p[i + 1]) {
          out += u;
          ++i;
          continue;
        }
      }
    }
    AppendEscape(out, c);
  }
  out += '"';
  return out;
}

bool FormatCommand(EDir dir, const uint8_t* cmd, size_t size, std::string* line) {
  line->clear();
  if (size == 0) {
    *line = "error: empty command";
    return false;
  }
  bool ok = false;
  // WithLayout hands the lambda a value of the command's layout type, and returns false when the
  // byte has no layout.
  bool found = WithLayout(dir, cmd[0], [&](auto t) {
    using T = decltype(t);
    T m;
    CByteReader r(cmd + 1, size - 1);
    if (!Decode(r, m)) {
      *line = std::to_string(cmd[0]) + " " + T::kName + " error: body does not match the layout";
      return;
    }
    *line = std::to_string(cmd[0]) + " " + T::kName;
    std::string fields;
    CPrintVisitor pv(fields);
    m.Fields(pv);
    if (!fields.empty()) *line += " " + fields;
    // Bytes the layout did not consume are shown as trailing=hex without making the result false.
    if (!r.AtEnd()) {
      *line += " trailing=";
      AppendHex(*line, r.Cursor(), r.Remaining());
    }
    // False when the print visitor met Invalid, even though a line was produced.
    ok = pv.Ok();
  });
  if (!found) *line = "error: unknown command " + std::to_string(cmd[0]);
  return ok;
}

bool ParseCommandLine(EDir dir, std::string_view text, std::vector<uint8_t>* out, std::string* error) {
  CParseVisitor p(text);
  std::string_view first = p.Word();
  int cmd = -1;
  bool numeric = !first.empty();
  for (char c : first) numeric = numeric && c >= '0' && c <= '9';
  // At most three digits, so stoi cannot overflow. "999" passes here and is then refused as
  // outside the tables.
  if (numeric && first.size() <= 3) {
    cmd = std::stoi(std::string(first));
    size_t save = p.Pos();
    std::string_view name = p.Word();
    // The name is optional after the number; a field name is followed by '='.
    if (!name.empty() && (p.Pos() >= text.size() || text[p.Pos()] != '=')) {
      const char* expect = CommandName(dir, cmd);
      if (!expect || name != expect) {
        *error = "command " + std::to_string(cmd) + " is not " + std::string(name);
        return false;
      }
    } else {
      p.SetPos(save);
    }
  } else {
    // A run of four or more digits is looked up as a name, so it is reported as unknown.
    cmd = CommandByName(dir, first);
  }
  if (cmd < 0 || !CommandName(dir, cmd)) {
    *error = "unknown command " + std::string(first);
    return false;
  }
  bool ok = false;
  WithLayout(dir, cmd, [&](auto t) {
    using T = decltype(t);
    T m;
    m.Fields(p);
    if (!p.Ok()) {
      *error = p.Error();
      return;
    }
    // The whole line must be consumed, so text beyond the layout's fields is an error.
    if (!p.AtEnd()) {
      *error = "unexpected text at column " + std::to_string(p.Pos() + 1);
      return;
    }
    size_t before = out->size();
    CByteWriter w(*out);
    if (!Encode(m, w)) {
      // out is appended to, so a failed encoding cuts it back to its earlier size and keeps the
      // commands it already held.
      out->resize(before);
      *error = "values do not fit the layout";
      return;
    }
    ok = true;
  });
  return ok;
}

}  // namespace kv::proto
