#include "tools/script/ScriptCompiler.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/TextCode.h"

namespace kv {

namespace {

// A name-to-number pair, shared by the builtin and system variable tables; both tables are
// searched linearly in either direction.
struct NamedNumber {
  const char* name;
  uint16_t number;
};

const NamedNumber kBuiltins[] = {
    {"print", kSbPrint},         {"fadein", kSbFadeIn},         {"fadeout", kSbFadeOut},
    {"nop", kSbNop},             {"command", kSbCommand},       {"announce", kSbAnnounce},
    {"hasitem", kSbHasItem},     {"giveitem", kSbGiveItem},     {"takeitem", kSbTakeItem},
    {"stamptime", kSbStampTime}, {"runscript", kSbRunScript},   {"lockui", kSbLockUi},
};

const NamedNumber kSystemVars[] = {
    {"story", kSvStory},   {"itemflag", kSvItemFlag}, {"elapsed", kSvElapsed}, {"stage", kSvStage},
    {"cellx", kSvCellX},   {"celly", kSvCellY},       {"random", kSvRandom},   {"level", kSvLevel},
};

// Keywords are lexed as operator tokens, so none of them can be used as a name.
const char* const kKeywords[] = {"int",    "string", "proc",  "call",     "while",
                                 "if",     "else",   "return", "break",   "continue"};

// Names, in order, with which the program's own numbers start: the first name gets 10001.
constexpr uint32_t kFirstName = 10001;
// The program's numbers must stay below the system variables.
constexpr uint32_t kLastName = kSvStory - 1;

// Searches linearly by name; -1 means absent, which no uint16_t number can equal.
int FindNamed(const NamedNumber* table, size_t n, std::string_view name) {
  for (size_t i = 0; i < n; ++i)
    if (name == table[i].name) return table[i].number;
  return -1;
}

int BuiltinNumber(std::string_view name) {
  return FindNamed(kBuiltins, std::size(kBuiltins), name);
}
int SystemVarNumber(std::string_view name) {
  return FindNamed(kSystemVars, std::size(kSystemVars), name);
}

bool IsKeyword(std::string_view s) {
  for (const char* k : kKeywords)
    if (s == k) return true;
  return false;
}

// Replaces each %s with S and each %d with LINE; any other character, including a lone %, is
// copied as it is.
std::string Format(const char* fmt, const std::string& s, int line) {
  std::string out;
  for (const char* p = fmt; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += s;
      ++p;
    } else if (p[0] == '%' && p[1] == 'd') {
      out += std::to_string(line);
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// ---- Lexer ----------------------------------------------------------------------------

enum class TT { End, Ident, Number, String, Op, Error };

struct Token {
  TT type = TT::End;
  std::string text;  // identifier (UTF-8), operator/keyword, string (CP949), source of a number
  std::string key;   // identifier in code page 949: names are the same when these are
  uint16_t value = 0;
  int line = 1;
};

bool IsLetter(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}
int HexDigit(uint8_t c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict UTF-8: the length of the sequence at S[i], 0 when it is not one.
size_t Utf8Length(std::string_view s, size_t i, char32_t* cp) {
  // The lead byte fixes the length: C2..DF gives two bytes, E0..EF three and F0..F4 four, while
  // C0, C1, continuation bytes, F5..FF and a sequence cut off by the end give 0. The mask keeps
  // the lead byte's payload bits, and each continuation byte must match 10xxxxxx. kMin rejects
  // overlong forms: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, which is above the two-byte minimum 0x80.
  // Surrogates and values above 0x10FFFF are refused as well.
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  char32_t v = c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = v << 6 | (b(i + k) & 0x3F);
  }
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

// UTF-8 to code page 949, refusing what has no form there. *ERROR gets the reason.
bool ToCp949(std::string_view utf8, int line, std::string* out, std::string* error) {
  // ASCII bytes are copied as they are. Each longer sequence is converted on its own, and a '?' or
  // empty result counts as having no form. A literal '?' in the source is ASCII, so it never
  // reaches that test.
  out->clear();
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    size_t n = Utf8Length(utf8, i, &cp);
    if (n == 0) {
      *error = "invalid UTF-8 in line " + std::to_string(line);
      return false;
    }
    if (n == 1) {
      out->push_back(utf8[i]);
    } else {
      std::string c = Utf8ToCp949(utf8.substr(i, n));
      if (c == "?" || c.empty()) {
        char u[16];
        std::snprintf(u, sizeof u, "U+%04X", static_cast<unsigned>(cp));
        *error = std::string("character ") + u + " in line " + std::to_string(line) +
                 " has no code page 949 form";
        return false;
      }
      *out += c;
    }
    i += n;
  }
  return true;
}

// Hands out one token per Next call. An error token moves the position to the end, so the call
// after it returns End.
class CLexer {
 public:
  explicit CLexer(std::string_view src) : m_s(src) {}
  Token Next();
  int Line() const { return m_line; }

 private:
  // Reading past the end yields 0, which no test for a letter, digit or quote matches.
  uint8_t At(size_t i) const { return i < m_s.size() ? static_cast<uint8_t>(m_s[i]) : 0; }
  bool Starts(const char* two) const { return At(m_pos) == uint8_t(two[0]) && At(m_pos + 1) == uint8_t(two[1]); }
  Token Error(int line, std::string message) {
    Token t;
    t.type = TT::Error;
    t.text = std::move(message);
    t.line = line;
    m_pos = m_s.size();
    return t;
  }
  Token LexNumber();
  Token LexString();

  std::string_view m_s;
  size_t m_pos = 0;
  int m_line = 1;
};

Token CLexer::Next() {
  for (;;) {
    if (m_pos >= m_s.size()) {
      Token t;
      t.line = m_line;
      return t;
    }
    uint8_t c = At(m_pos);
    // Every byte up to and including space counts as blank, control characters included.
    if (c <= 32) {
      if (c == '\n') ++m_line;
      ++m_pos;
    } else if (Starts("//")) {
      while (m_pos < m_s.size() && m_s[m_pos] != '\n') ++m_pos;
    } else if (Starts("/*")) {
      int start = m_line;
      // Block comments do not nest, and an unclosed one reports the line where it began.
      size_t end = m_s.find("*/", m_pos + 2);
      if (end == std::string_view::npos)
        return Error(start, "syntax error in line " + std::to_string(start) + ": expected '*/', found end of file");
      for (size_t i = m_pos; i < end; ++i)
        if (m_s[i] == '\n') ++m_line;
      m_pos = end + 2;
    } else {
      break;
    }
  }
  uint8_t c = At(m_pos);
  if (IsDigit(c)) return LexNumber();
  if (c == '"') return LexString();
  Token t;
  t.line = m_line;
  // Any byte from 128 up starts a name, and bytes 127..254 continue one. Only names holding a byte
  // of 128 or more go through ToCp949; the others use their own text as the key.
  if (IsLetter(c) || c == '_' || c >= 128) {
    size_t start = m_pos++;
    bool wide = c >= 128;
    while (m_pos < m_s.size()) {
      uint8_t d = At(m_pos);
      if (!(IsLetter(d) || IsDigit(d) || d == '_' || (d >= 127 && d <= 254))) break;
      wide |= d >= 128;
      ++m_pos;
    }
    t.text = std::string(m_s.substr(start, m_pos - start));
    t.key = t.text;
    if (wide) {
      std::string error;
      if (!ToCp949(t.text, t.line, &t.key, &error)) return Error(t.line, error);
    }
    // Keywords come back as operators, while builtin and system names stay identifiers.
    t.type = IsKeyword(t.text) ? TT::Op : TT::Ident;
    return t;
  }
  // Pairs are tried before single characters, so '<=' is one token. Anything else, even an unknown
  // byte, becomes a one-character operator for the parser to reject.
  static const char* const kTwo[] = {"*/", "==", "<=", ">=", "!=", "+=", "-=", "&&", "||", ".."};
  t.type = TT::Op;
  for (const char* two : kTwo) {
    if (Starts(two)) {
      t.text = two;
      m_pos += 2;
      return t;
    }
  }
  t.text = std::string(1, static_cast<char>(c));
  ++m_pos;
  return t;
}

Token CLexer::LexNumber() {
  Token t;
  t.line = m_line;
  t.type = TT::Number;
  size_t start = m_pos;
  uint32_t v = 0;
  bool big = false;
  if (At(m_pos) == '0' && (At(m_pos + 1) == 'x' || At(m_pos + 1) == 'X')) {
    m_pos += 2;
    if (HexDigit(At(m_pos)) < 0)
      return Error(t.line, "syntax error in line " + std::to_string(t.line) +
                               ": expected hexadecimal digits, found " +
                               (m_pos < m_s.size() ? "'" + std::string(1, m_s[m_pos]) + "'" : "end of file"));
    for (int d; (d = HexDigit(At(m_pos))) >= 0; ++m_pos) {
      v = v * 16 + d;
      // The value saturates at 0x10000 once it passes 65535, so more digits cannot wrap the 32-bit
      // sum. The error waits until the whole number has been read, so the message can quote all of
      // it.
      if (v > 0xFFFF) big = true, v = 0x10000;
    }
  } else {
    for (; IsDigit(At(m_pos)); ++m_pos) {
      v = v * 10 + (At(m_pos) - '0');
      if (v > 0xFFFF) big = true, v = 0x10000;
    }
    // The fraction is read and dropped.
    if (At(m_pos) == '.' && IsDigit(At(m_pos + 1))) {
      ++m_pos;
      while (IsDigit(At(m_pos))) ++m_pos;
    }
  }
  t.text = std::string(m_s.substr(start, m_pos - start));
  if (big) return Error(t.line, "number " + t.text + " in line " + std::to_string(t.line) + " is above 65535");
  t.value = static_cast<uint16_t>(v);
  return t;
}

Token CLexer::LexString() {
  Token t;
  t.line = m_line;
  t.type = TT::String;
  std::string utf8;
  ++m_pos;
  auto unclosed = [&] {
    return Error(t.line, "syntax error in line " + std::to_string(t.line) + ": expected '\"', found end of file");
  };
  for (;;) {
    if (m_pos >= m_s.size()) return unclosed();
    char c = m_s[m_pos++];
    if (c == '"') break;
    // Backslash-t gives a tab, and backslash-quote ends the string just as a plain quote does. A
    // backslash before any other character yields that character, so two backslashes give one. Raw
    // newlines are kept in the string and counted as lines.
    if (c == '\\') {
      if (m_pos >= m_s.size()) return unclosed();
      char d = m_s[m_pos++];
      if (d == '"') break;
      c = d == 't' ? '\t' : d;
    }
    // The NUL check matters because the compiled string is NUL-terminated. This error reports the
    // current line, whereas an unclosed string reports the line where it opened.
    if (c == '\0')
      return Error(m_line, "syntax error in line " + std::to_string(m_line) + ": expected '\"', found a NUL byte");
    if (c == '\n') ++m_line;
    utf8.push_back(c);
  }
  std::string error;
  // The string's text is stored in code page 949, and a conversion error names the line where the
  // string opened.
  if (!ToCp949(utf8, t.line, &t.text, &error)) return Error(t.line, error);
  return t;
}

// ---- Parser and emitter -----------------------------------------------------------------

class CCompiler {
 public:
  // Run consumes the lexer and appends to m_out, so each instance compiles its source once; m_cur
  // holds the one-token lookahead.
  explicit CCompiler(std::string_view src) : m_lex(src) {}
  bool Run(std::vector<uint8_t>* out);
  const std::string& Error() const { return m_error; }

 private:
  // Error reporting.
  bool Fail(std::string message) {
    // Only the first failure is kept. Callers return false straight after, so messages raised
    // further up the call chain do not overwrite it.
    if (m_error.empty()) m_error = std::move(message);
    return false;
  }
  std::string Found() const {
    switch (m_cur.type) {
      case TT::End: return "end of file";
      case TT::String: return "a string";
      default: return "'" + m_cur.text + "'";
    }
  }
  bool Syntax(const char* expected) {
    // A lexer error token carries its own full message, which takes the place of the
    // expected/found text.
    if (m_cur.type == TT::Error) return Fail(m_cur.text);
    return Fail("syntax error in line " + std::to_string(m_cur.line) + ": expected " + expected + ", found " + Found());
  }

  bool IsOp(const char* op) const { return m_cur.type == TT::Op && m_cur.text == op; }
  void Advance() { m_cur = m_lex.Next(); }

  // Emitting: nodes are written as they are parsed, counts patched when a node closes.
  bool AddChild();
  bool Begin(ScriptKind kind);
  void End();
  bool Leaf();  // depth and count checks for a node without children
  bool EmitOp(const char* op);  // the current token must be OP
  bool EmitIdent(uint16_t symbol);
  void Word(uint16_t w) {
    m_out.push_back(static_cast<uint8_t>(w >> 8));
    m_out.push_back(static_cast<uint8_t>(w));
  }

  // Names.
  bool DefineProc(uint16_t* number);
  bool DefineVar(uint16_t* number);
  bool NewName(uint16_t* number);

  // Grammar.
  bool Program();
  bool Proc();
  bool Statement();
  bool Expr();
  bool Compare();
  bool Sum();
  bool Product();
  bool Unary();
  bool Paren();
  bool Binary(ScriptKind kind, ScriptKind opKind, const char* const* ops, bool (CCompiler::*operand)(),
              bool (CCompiler::*rest)());

  struct Open {
    // The position of the two count bytes in m_out, and the number of children counted so far.
    size_t countPos;
    uint32_t count;
  };

  CLexer m_lex;
  Token m_cur;
  std::vector<uint8_t> m_out;
  std::vector<Open> m_open;
  std::unordered_map<std::string, uint16_t> m_names;  // by code page 949 form
  uint32_t m_next = kFirstName;
  std::string m_error;
};

bool CCompiler::AddChild() {
  Open& o = m_open.back();
  // Counts are stored in 16 bits, so a list is capped at 65535 children.
  if (o.count == 0xFFFF)
    return Fail("more than 65535 entries in one list in line " + std::to_string(m_cur.line));
  ++o.count;
  return true;
}

bool CCompiler::Leaf() {
  // The root counts as depth 1.
  if (m_open.size() + 1 > static_cast<size_t>(kScriptMaxDepth))
    return Fail("nesting deeper than " + std::to_string(kScriptMaxDepth) + " in line " + std::to_string(m_cur.line));
  // The size check runs as nodes are added, so a huge source stops early; Run checks the final
  // size again.
  if (m_out.size() > kScriptMaxFile)
    return Fail("the compiled script grows beyond " + std::to_string(kScriptMaxFile) + " bytes in line " +
                std::to_string(m_cur.line));
  return AddChild();
}

bool CCompiler::Begin(ScriptKind kind) {
  if (!Leaf()) return false;
  // Leaf has already counted this node in its parent. Then come the kind byte, an Open entry
  // pointing at the count, and a zero placeholder. Every Begin needs a matching End, or the counts
  // of later nodes go to the wrong parent.
  m_out.push_back(kind);
  m_open.push_back(Open{m_out.size(), 0});
  Word(0);
  return true;
}

void CCompiler::End() {
  // Patches the big-endian count of the innermost open node.
  Open o = m_open.back();
  m_open.pop_back();
  m_out[o.countPos] = static_cast<uint8_t>(o.count >> 8);
  m_out[o.countPos + 1] = static_cast<uint8_t>(o.count);
}

bool CCompiler::EmitOp(const char* op) {
  if (!IsOp(op)) return Syntax(("'" + std::string(op) + "'").c_str());
  if (!Leaf()) return false;
  // An operator leaf is the token kind, the operator kind, then the text with its NUL.
  m_out.push_back(kSkToken);
  m_out.push_back(kTokOperator);
  m_out.insert(m_out.end(), op, op + std::strlen(op) + 1);
  Advance();
  return true;
}

bool CCompiler::EmitIdent(uint16_t symbol) {
  if (!Leaf()) return false;
  m_out.push_back(kSkToken);
  m_out.push_back(kTokIdent);
  Word(symbol);
  Advance();
  return true;
}

bool CCompiler::NewName(uint16_t* number) {
  if (m_next > kLastName)
    return Fail("more than " + std::to_string(kLastName - kFirstName + 1) + " names in line " +
                std::to_string(m_cur.line));
  *number = static_cast<uint16_t>(m_next++);
  // Names are keyed by their code page 949 form, so two spellings with the same form count as one
  // name.
  m_names.emplace(m_cur.key, *number);
  return true;
}

bool CCompiler::DefineProc(uint16_t* number) {
  if (m_cur.type != TT::Ident) return Syntax("a procedure name");
  // Builtins and system variables are matched by their UTF-8 text. Their table names are all
  // ASCII, so a non-ASCII name never matches them.
  if (BuiltinNumber(m_cur.text) >= 0 || SystemVarNumber(m_cur.text) >= 0)
    return Fail(Format("'%s' in line %d is reserved", m_cur.text, m_cur.line));
  // Any existing name, whether procedure or variable, blocks a procedure of that name.
  if (m_names.count(m_cur.key)) return Fail(Format("Function '%s' in %d is already defined", m_cur.text, m_cur.line));
  return NewName(number);
}

bool CCompiler::DefineVar(uint16_t* number) {
  if (m_cur.type != TT::Ident) return Syntax("a name");
  if (BuiltinNumber(m_cur.text) >= 0 || SystemVarNumber(m_cur.text) >= 0)
    return Fail(Format("'%s' in line %d is reserved", m_cur.text, m_cur.line));
  // Names are global. A variable or parameter that reuses any known name, in any procedure, gets
  // that name's existing number, even when it belongs to a procedure.
  auto it = m_names.find(m_cur.key);
  if (it != m_names.end()) {
    *number = it->second;
    return true;
  }
  return NewName(number);
}

bool CCompiler::Run(std::vector<uint8_t>* out) {
  Advance();
  // The root has no kind byte: the file starts with its 16-bit count, which the End below patches
  // at position 0.
  m_open.push_back(Open{0, 0});
  Word(0);
  if (!Program()) return false;
  End();
  if (m_out.size() > kScriptMaxFile)
    return Fail("the compiled script is larger than " + std::to_string(kScriptMaxFile) + " bytes");
  *out = std::move(m_out);
  return true;
}

bool CCompiler::Program() {
  if (!IsOp("proc")) return Syntax("'proc'");
  // The program needs at least one procedure, then a ';' that becomes the root's last child, then
  // the end of input.
  while (IsOp("proc"))
    if (!Proc()) return false;
  if (!IsOp(";")) return Syntax("'proc' or ';'");
  if (!EmitOp(";")) return false;
  if (m_cur.type != TT::End) return Syntax("end of file");
  return true;
}

bool CCompiler::Proc() {
  uint16_t name = 0;
  // A procedure's children are 'proc', its name, '(', params, ')' and a statement. The name is
  // defined before the body is read, so a procedure can call itself, but it can only call
  // procedures defined earlier.
  if (!Begin(kSkProc) || !EmitOp("proc") || !DefineProc(&name) || !EmitIdent(name) || !EmitOp("(") ||
      !Begin(kSkParams))
    return false;
  if (!IsOp(")")) {
    for (;;) {
      uint16_t param = 0;
      if (m_cur.type != TT::Ident) return Syntax("a parameter name");
      // Parameters alternate with ',' tokens inside the params node, and DefineVar lets a repeated
      // parameter name share one number.
      if (!DefineVar(&param) || !EmitIdent(param)) return false;
      if (!IsOp(",")) break;
      if (!EmitOp(",")) return false;
    }
  }
  End();
  if (!EmitOp(")") || !Statement()) return false;
  End();
  return true;
}

bool CCompiler::Statement() {
  // Every statement is wrapped in a statement node whose first child says which form it takes.
  if (!Begin(kSkStatement)) return false;
  if (IsOp("while")) {
    // while and if nodes sit inside a control node, with the keyword, the condition in parentheses
    // and the body. An if with else gains 'else' and a second body, five children in all.
    if (!Begin(kSkControl) || !Begin(kSkWhile) || !EmitOp("while") || !Paren() || !Statement()) return false;
    End();
    End();
  } else if (IsOp("if")) {
    if (!Begin(kSkControl) || !Begin(kSkIf) || !EmitOp("if") || !Paren() || !Statement()) return false;
    // An else binds to the nearest if, because the inner Statement consumes it first.
    if (IsOp("else") && (!EmitOp("else") || !Statement())) return false;
    End();
    End();
  } else if (IsOp("return") || IsOp("break") || IsOp("continue")) {
    // The jump leaf stores the keyword's first letter, 'r', 'b' or 'c', and the ';' follows it
    // inside the control node.
    if (!Begin(kSkControl) || !Leaf()) return false;
    m_out.push_back(kSkJump);
    m_out.push_back(static_cast<uint8_t>(m_cur.text[0]));
    Advance();
    if (!EmitOp(";")) return false;
    End();
  } else if (IsOp("{")) {
    if (!Begin(kSkBlock) || !EmitOp("{")) return false;
    while (!IsOp("}")) {
      // End of input and error tokens are caught here, so an unclosed block reports a missing
      // statement or '}', or the lexer's own error.
      if (m_cur.type == TT::End || m_cur.type == TT::Error) return Syntax("a statement or '}'");
      if (!Statement()) return false;
    }
    if (!EmitOp("}")) return false;
    End();
  } else if (IsOp(";")) {
    if (!EmitOp(";")) return false;
  } else if (IsOp("int") || IsOp("string")) {
    // A declaration holds a type leaf ('i' or 's') and the name; its ';' lies outside the decl
    // node. Declaring a name that is already known reuses its number.
    if (!Begin(kSkDecl) || !Leaf()) return false;
    m_out.push_back(kSkType);
    m_out.push_back(m_cur.text == "int" ? 'i' : 's');
    Advance();
    uint16_t var = 0;
    if (!DefineVar(&var) || !EmitIdent(var)) return false;
    End();
    if (!EmitOp(";")) return false;
  } else if (m_cur.type == TT::Ident) {
    if (!Begin(kSkAssign)) return false;
    // System variable names win over program names and can be assigned to; any other name must
    // already be declared.
    int sys = SystemVarNumber(m_cur.text);
    auto it = m_names.find(m_cur.key);
    if (sys < 0 && it == m_names.end()) return Fail(Format("'%s' in line %d is not defined", m_cur.text, m_cur.line));
    if (!EmitIdent(sys >= 0 ? static_cast<uint16_t>(sys) : it->second) || !EmitOp("=") || !Expr()) return false;
    End();
    if (!EmitOp(";")) return false;
  } else if (IsOp("call")) {
    if (!Begin(kSkCall) || !EmitOp("call")) return false;
    if (m_cur.type != TT::Ident) return Syntax("a procedure name");
    // Builtin names are looked up before program names.
    int builtin = BuiltinNumber(m_cur.text);
    auto it = m_names.find(m_cur.key);
    if (builtin < 0 && it == m_names.end())
      return Fail(Format("'%s' in line %d is not defined", m_cur.text, m_cur.line));
    if (!EmitIdent(builtin >= 0 ? static_cast<uint16_t>(builtin) : it->second) || !EmitOp("(") ||
        !Begin(kSkArgs))
      return false;
    // Arguments alternate with ',' tokens inside the args node, and an empty list leaves the
    // node's count at 0.
    if (!IsOp(")")) {
      for (;;) {
        if (!Expr()) return false;
        if (!IsOp(",")) break;
        if (!EmitOp(",")) return false;
      }
    }
    End();
    if (!EmitOp(")")) return false;
    End();
    if (!EmitOp(";")) return false;
  } else {
    return Syntax("a statement");
  }
  End();
  return true;
}

const char* const kLogicalOps[] = {"&&", "||", nullptr};
// Listing '>' before '>=' cannot clash, because the lexer already made '>=' one token and IsOp
// compares whole texts.
const char* const kCompareOps[] = {">", ">=", "==", "<=", "<", "!=", nullptr};
const char* const kAddOps[] = {"+", "-", nullptr};
const char* const kMulOps[] = {"*", "/", nullptr};

// OPERAND [op REST]: the right side nests, so operators group to the right.
bool CCompiler::Binary(ScriptKind kind, ScriptKind opKind, const char* const* ops, bool (CCompiler::*operand)(),
                       bool (CCompiler::*rest)()) {
  // The node holds either one operand, or an operand, an operator node and REST, so 10 - 4 - 3
  // nests as 10 - (4 - 3). All operators at one level share a precedence, so '&&' and '||' bind
  // alike.
  if (!Begin(kind) || !(this->*operand)()) return false;
  for (const char* const* op = ops; *op; ++op) {
    if (IsOp(*op)) {
      if (!Begin(opKind) || !EmitOp(*op)) return false;
      End();
      if (!(this->*rest)()) return false;
      break;
    }
  }
  End();
  return true;
}

bool CCompiler::Expr() {
  // Precedence from lowest to highest: logical, comparison, sum, product, unary.
  return Binary(kSkLogical, kSkLogicalOp, kLogicalOps, &CCompiler::Compare, &CCompiler::Expr);
}
bool CCompiler::Compare() {
  return Binary(kSkCompare, kSkCompareOp, kCompareOps, &CCompiler::Sum, &CCompiler::Compare);
}
bool CCompiler::Sum() {
  return Binary(kSkSum, kSkAddOp, kAddOps, &CCompiler::Product, &CCompiler::Sum);
}
bool CCompiler::Product() {
  return Binary(kSkProduct, kSkMulOp, kMulOps, &CCompiler::Unary, &CCompiler::Product);
}

bool CCompiler::Unary() {
  if (!Begin(kSkUnary)) return false;
  switch (m_cur.type) {
    case TT::Number:
      if (!Leaf()) return false;
      m_out.push_back(kSkToken);
      m_out.push_back(kTokNumber);
      Word(m_cur.value);
      Advance();
      break;
    case TT::String:
      if (!Leaf()) return false;
      m_out.push_back(kSkToken);
      // The string goes out in its code page 949 form, ended by a NUL.
      m_out.push_back(kTokString);
      m_out.insert(m_out.end(), m_cur.text.begin(), m_cur.text.end());
      m_out.push_back(0);
      Advance();
      break;
    case TT::Ident: {
      // As in an assignment, a system variable name takes precedence over a program name.
      int sys = SystemVarNumber(m_cur.text);
      auto it = m_names.find(m_cur.key);
      if (sys < 0 && it == m_names.end())
        return Fail(Format("'%s' in line %d is not defined", m_cur.text, m_cur.line));
      if (!EmitIdent(sys >= 0 ? static_cast<uint16_t>(sys) : it->second)) return false;
      break;
    }
    default:
      if (IsOp("(")) {
        if (!Paren()) return false;
      } else if (IsOp("-") || IsOp("!") || IsOp("%")) {
        // Prefix operators recurse, so '--x' and '!-x' nest one unary node inside another.
        if (!EmitOp(m_cur.text == "-" ? "-" : m_cur.text == "!" ? "!" : "%") || !Unary()) return false;
      } else {
        return Syntax("an expression");
      }
      break;
  }
  End();
  return true;
}

bool CCompiler::Paren() {
  if (!IsOp("(")) return Syntax("'('");
  // A paren node holds '(', the expression and ')', so the text is read from child 1.
  if (!Begin(kSkParen) || !EmitOp("(") || !Expr() || !EmitOp(")")) return false;
  End();
  return true;
}

// ---- Decompiler -------------------------------------------------------------------------

class CDecompiler {
 public:
  explicit CDecompiler(const SScriptTree& t) : m_t(t) {
    // A number defined as a procedure is named as one wherever it appears, so that the
    // text defines every number in the same order as the original did.
    for (const SScriptNode& n : t.nodes)
      if (n.kind == kSkProc && n.count >= 2) m_procs.insert(t.Node(t.Child(n, 1)).value);
  }

  std::string Run() {
    if (m_t.nodes.empty()) return m_out;
    const SScriptNode& body = m_t.Node(0);
    // Each child of the root is either a procedure or the closing ';' token.
    for (uint16_t k = 0; k < body.count; ++k) {
      const SScriptNode& n = m_t.Node(m_t.Child(body, k));
      if (n.kind == kSkProc) {
        Proc(n);
        m_out += "\n";
      } else {
        m_out += ";\n";
      }
    }
    return m_out;
  }

 private:
  const SScriptNode& Kid(const SScriptNode& n, int k) const { return m_t.Node(m_t.Child(n, k)); }

  std::string Name(uint16_t number) const {
    // Names are made up from numbers: 10001 prints as p10001 for a procedure and as v10001
    // otherwise.
    return (m_procs.count(number) ? "p" : "v") + std::to_string(number);
  }
  std::string VarName(uint16_t number) const {
    const char* sys = ScriptSystemVarName(number);
    return sys ? sys : Name(number);
  }
  std::string ProcName(uint16_t number) const {
    const char* b = ScriptBuiltinName(number);
    return b ? b : Name(number);
  }

  void Indent(int depth) { m_out.append(static_cast<size_t>(depth) * 2, ' '); }

  void Proc(const SScriptNode& p) {
    m_out += "proc " + Name(Kid(p, 1).value) + "(";
    const SScriptNode& params = Kid(p, 3);
    // Stepping by 2 skips the ',' tokens between parameters.
    for (uint16_t k = 0; k < params.count; k += 2) {
      if (k) m_out += ", ";
      m_out += VarName(Kid(params, k).value);
    }
    m_out += ")\n";
    Body(Kid(p, 5), 0);
  }

  // A statement on lines of its own at DEPTH.
  void Statement(const SScriptNode& s, int depth) {
    const SScriptNode& first = Kid(s, 0);
    switch (first.kind) {
      case kSkBlock:
        Indent(depth);
        m_out += "{\n";
        // Children 1 to count-2 leave out the braces.
        for (uint16_t k = 1; k + 1 < first.count; ++k) Statement(Kid(first, k), depth + 1);
        Indent(depth);
        m_out += "}\n";
        return;
      case kSkControl: {
        const SScriptNode& c = Kid(first, 0);
        if (c.kind == kSkJump) {
          Indent(depth);
          // The jump byte is the keyword's first letter, and anything other than 'r' or 'b' prints
          // as continue.
          m_out += c.byte == 'r' ? "return;\n" : c.byte == 'b' ? "break;\n" : "continue;\n";
        } else if (c.kind == kSkWhile) {
          Indent(depth);
          m_out += "while " + Paren(Kid(c, 1)) + "\n";
          Body(Kid(c, 2), depth);
        } else {
          Indent(depth);
          m_out += "if " + Paren(Kid(c, 1)) + "\n";
          Body(Kid(c, 2), depth);
          // Five children means the if has an else branch.
          if (c.count == 5) {
            Indent(depth);
            m_out += "else\n";
            Body(Kid(c, 4), depth);
          }
        }
        return;
      }
      case kSkDecl:
        Indent(depth);
        m_out += (Kid(first, 0).byte == 's' ? "string " : "int ") + VarName(Kid(first, 1).value) + ";\n";
        return;
      case kSkAssign:
        Indent(depth);
        m_out += VarName(Kid(first, 0).value) + " = " + Expr(Kid(first, 2)) + ";\n";
        return;
      case kSkCall: {
        Indent(depth);
        m_out += "call " + ProcName(Kid(first, 1).value) + "(";
        const SScriptNode& args = Kid(first, 3);
        for (uint16_t k = 0; k < args.count; k += 2) {
          if (k) m_out += ", ";
          m_out += Expr(Kid(args, k));
        }
        m_out += ");\n";
        return;
      }
      // The only form left is the empty ';' statement.
      default:
        Indent(depth);
        m_out += ";\n";
        return;
    }
  }

  // The statement of a while, if or else: a block stays at the keyword's depth.
  void Body(const SScriptNode& s, int depth) {
    // A single statement is indented one level deeper: 'while (x) y = 1;' at depth 0 puts the
    // assignment on its own line, indented two spaces.
    Statement(s, Kid(s, 0).kind == kSkBlock ? depth : depth + 1);
  }

  std::string Paren(const SScriptNode& p) const { return "(" + Expr(Kid(p, 1)) + ")"; }

  // Logical, comparison, sum and product: operand [op rest]; unary: token, parenthesis or
  // op and unary.
  std::string Expr(const SScriptNode& n) const {
    switch (n.kind) {
      case kSkLogical:
      case kSkCompare:
      case kSkSum:
      case kSkProduct: {
        std::string s = Expr(Kid(n, 0));
        // Three children means an operand, an operator node and a right side; the operator text is
        // the token inside the operator node.
        if (n.count == 3) s += " " + std::string(m_t.Text(Kid(Kid(n, 1), 0))) + " " + Expr(Kid(n, 2));
        return s;
      }
      case kSkUnary:
        // Two children means a prefix operator and its operand.
        if (n.count == 2) return std::string(m_t.Text(Kid(n, 0))) + Expr(Kid(n, 1));
        return Expr(Kid(n, 0));
      case kSkParen:
        return Paren(n);
      case kSkToken:
        if (n.tokenKind == kTokNumber) return std::to_string(n.value);
        if (n.tokenKind == kTokIdent) return VarName(n.value);
        if (n.tokenKind == kTokString) return StringLiteral(m_t.Text(n));
        // Operator tokens print their own text.
        return m_t.Text(n);
      default:
        return "";
    }
  }

  // Backslash and tab become escapes that the lexer reads back as the same characters. Newlines
  // stay raw, which the lexer accepts inside strings.
  static std::string StringLiteral(const char* cp949) {
    std::string out = "\"";
    // A double quote has no written form: a backslash before one ends the string.
    for (char c : Cp949ToUtf8(cp949)) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '\t') {
        out += "\\t";
      } else {
        out += c;
      }
    }
    return out + "\"";
  }

  const SScriptTree& m_t;
  std::unordered_set<uint16_t> m_procs;
  std::string m_out;
};

// ---- Dump -------------------------------------------------------------------------------

const char* const kDumpNames[] = {
    "?",        "token",      "body",  "proc",       "params",  "type",   "statement",
    "decl",     "logical",    "logical-op", "compare", "compare-op", "sum", "add-op",
    "product",  "mul-op",     "unary", "paren",      "call",    "args",   "control",
    "jump",     "while",      "if",    "assign",     "block",
};

// Control bytes, DEL, quote and backslash become \xHH (a tab, for example, becomes \x09), which
// keeps each dump entry on one line.
std::string Printable(const std::string& utf8) {
  std::string out;
  for (char c : utf8) {
    auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == '"' || c == '\\') {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", u);
      out += b;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// These reverse lookups return nullptr when the number is not a builtin or system variable.
const char* ScriptBuiltinName(uint16_t number) {
  for (const NamedNumber& b : kBuiltins)
    if (b.number == number) return b.name;
  return nullptr;
}

const char* ScriptSystemVarName(uint16_t number) {
  for (const NamedNumber& v : kSystemVars)
    if (v.number == number) return v.name;
  return nullptr;
}

bool ScriptCompile(const std::string& sourceUtf8, const std::string& fileName, SScriptTree* out,
                   std::string* error) {
  // OUT is cleared before anything else, and ERROR may be null.
  out->Clear();
  CCompiler c(sourceUtf8);
  std::vector<uint8_t> bytes;
  if (!c.Run(&bytes)) {
    if (error) *error = c.Error();
    return false;
  }
  // Loading the bytes back gives the tree its canonical layout and offsets, and proves
  // that the game will take the file.
  std::string refusal;
  if (!ScriptParse(bytes.data(), bytes.size(), fileName.c_str(), out, &refusal)) {
    if (error) *error = "internal error: the compiled file is refused: " + refusal;
    return false;
  }
  return true;
}

std::string ScriptDecompile(const SScriptTree& tree) {
  // An empty tree yields an empty string.
  return CDecompiler(tree).Run();
}

std::string ScriptDump(const SScriptTree& tree) {
  std::string out;
  if (tree.nodes.empty()) return out;
  // Explicit stack: (node, depth).
  std::vector<std::pair<uint32_t, int>> stack{{0u, 0}};
  char line[64];
  while (!stack.empty()) {
    auto [i, depth] = stack.back();
    stack.pop_back();
    const SScriptNode& n = tree.Node(i);
    // Each line shows the byte offset in seven columns, two spaces per depth level, then the kind
    // name; kinds above kSkBlock print as '?'.
    std::snprintf(line, sizeof line, "%7u  ", n.offset);
    out += line;
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += n.kind <= kSkBlock ? kDumpNames[n.kind] : "?";
    switch (n.kind) {
      case kSkToken:
        switch (n.tokenKind) {
          case kTokIdent: {
            out += " identifier " + std::to_string(n.value);
            const char* b = ScriptBuiltinName(n.value);
            const char* v = ScriptSystemVarName(n.value);
            if (b || v) out += std::string(" (") + (b ? b : v) + ")";
            break;
          }
          case kTokNumber: out += " number " + std::to_string(n.value); break;
          case kTokString: out += " string \"" + Printable(Cp949ToUtf8(tree.Text(n))) + "\""; break;
          case kTokOperator: out += " \"" + Printable(tree.Text(n)) + "\""; break;
          default: out += " none"; break;
        }
        break;
      case kSkType:
      // Type and jump leaves show the single byte they store.
      case kSkJump:
        out += " ";
        out += static_cast<char>(n.byte);
        break;
      default:
        out += " [" + std::to_string(n.count) + "]";
        // Children are pushed in reverse so they come off first to last, which gives a pre-order
        // listing.
        for (int k = n.count - 1; k >= 0; --k) stack.emplace_back(tree.Child(n, k), depth + 1);
        break;
    }
    out += "\n";
  }
  return out;
}

}  // namespace kv
