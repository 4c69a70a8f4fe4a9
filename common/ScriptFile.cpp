/*
 * Loads, checks and writes a compiled script tree stored as a preorder byte stream in which each
 * node is a kind byte followed by a token, a type or jump byte, or a big-endian child count and
 * then its children; the root has only its count. CLoader walks the stream with an explicit stack
 * of frames and uses CountOk and ExpectAt as the grammar, refusing any child that cannot appear at
 * its place with a message giving the offset and what was expected and found. Children of open
 * nodes collect in m_pending and move to the tree's kids array only when their parent closes, so
 * each node's children form one contiguous run. ScriptWrite emits the same layout from a tree, and
 * ScriptConstArg folds a single-path expression down to a constant number or string.
 */
#include "common/ScriptFile.h"

#include <cstdio>
#include <cstring>

#include "common/DataStream.h"

namespace kv {

bool SScriptTree::IsOp(uint32_t i, const char* op) const {
  // An index past the node array gives false rather than reading outside it.
  if (i >= nodes.size()) return false;
  const SScriptNode& n = nodes[i];
  return n.kind == kSkToken && n.tokenKind == kTokOperator && std::strcmp(Text(n), op) == 0;
}

void SScriptTree::Clear() {
  nodes.clear();
  kids.clear();
  texts.clear();
}

namespace {

// Entry k names node kind k; kind 0 has no name, and no Expect ever allows it.
const char* const kKindNames[] = {
    nullptr,
    "a token",
    "a program body",
    "a procedure",
    "a parameter list",
    "a type",
    "a statement",
    "a declaration",
    "a logical expression",
    "a logical operator",
    "a comparison",
    "a comparison operator",
    "a sum",
    "an additive operator",
    "a product",
    "a multiplicative operator",
    "a unary",
    "a parenthesis",
    "a call",
    "an argument list",
    "a control",
    "a jump",
    "a while",
    "an if",
    "an assignment",
    "a block",
};
// The upper bound for the loader's kind check and for Describe's scan.
constexpr int kLastKind = kSkBlock;

// What a token at some place must be.
enum TokRule : uint8_t { kTrNone, kTrOps, kTrIdent, kTrPrimary };

// A place may allow node kinds and a token rule at once; for example a one-child statement accepts
// ";" or a control or block node.
struct Expect {
  uint32_t kinds = 0;  // bit per node kind, the token excluded
  TokRule tok = kTrNone;
  const char* const* ops = nullptr;  // nullptr-ended
};

const char* const kOpSemi[] = {";", nullptr};
const char* const kOpComma[] = {",", nullptr};
const char* const kOpOpen[] = {"(", nullptr};
const char* const kOpClose[] = {")", nullptr};
const char* const kOpBraceOpen[] = {"{", nullptr};
const char* const kOpBraceClose[] = {"}", nullptr};
const char* const kOpAssign[] = {"=", nullptr};
const char* const kOpProc[] = {"proc", nullptr};
const char* const kOpCall[] = {"call", nullptr};
const char* const kOpWhile[] = {"while", nullptr};
const char* const kOpIf[] = {"if", nullptr};
const char* const kOpElse[] = {"else", nullptr};
const char* const kOpLogical[] = {"&&", "||", nullptr};
const char* const kOpCompare[] = {">", ">=", "==", "<=", "<", "!=", nullptr};
const char* const kOpAdd[] = {"+", "-", nullptr};
const char* const kOpMul[] = {"*", "/", nullptr};
const char* const kOpUnary[] = {"-", "!", "%", nullptr};

// Kinds up to kLastKind fit the 32-bit set.
constexpr uint32_t Bit(int kind) {
  return 1u << kind;
}

Expect Kinds(uint32_t kinds) {
  Expect e;
  e.kinds = kinds;
  return e;
}

Expect Ops(const char* const* ops, uint32_t kinds = 0) {
  Expect e;
  e.kinds = kinds;
  e.tok = kTrOps;
  e.ops = ops;
  return e;
}

Expect Tok(TokRule rule, uint32_t kinds = 0) {
  Expect e;
  e.kinds = kinds;
  e.tok = rule;
  return e;
}

// Child K of a node of KIND with COUNT children (the count already checked).
Expect ExpectAt(uint8_t kind, uint16_t count, uint16_t k) {
  switch (kind) {
    case kSkBody:
      // Every child but the last is a procedure and the last is ";", so a count of 3 reads proc,
      // proc, ";".
      return k + 1 < count ? Kinds(Bit(kSkProc)) : Ops(kOpSemi);
    case kSkProc: {
      switch (k) {
        case 0: return Ops(kOpProc);
        case 1: return Tok(kTrIdent);
        case 2: return Ops(kOpOpen);
        case 3: return Kinds(Bit(kSkParams));
        case 4: return Ops(kOpClose);
        // CountOk fixes 6 children, so this is only reached for k = 5, the single statement.
        default: return Kinds(Bit(kSkStatement));
      }
    }
    case kSkParams:
      // Identifiers alternate with commas: a count of 3 reads ident "," ident.
      return k % 2 == 0 ? Tok(kTrIdent) : Ops(kOpComma);
    case kSkStatement:
      // A one-child statement is ";" alone, a control or a block; with two children the first is a
      // declaration, assignment or call and the second ";".
      if (count == 1) return Ops(kOpSemi, Bit(kSkControl) | Bit(kSkBlock));
      return k == 0 ? Kinds(Bit(kSkDecl) | Bit(kSkAssign) | Bit(kSkCall)) : Ops(kOpSemi);
    case kSkDecl:
      return k == 0 ? Kinds(Bit(kSkType)) : Tok(kTrIdent);
    case kSkLogical:
      // Each binary level is right-recursive: left operand, operator node, then the same kind
      // again; a count of 1 holds only the left operand.
      return k == 0 ? Kinds(Bit(kSkCompare)) : k == 1 ? Kinds(Bit(kSkLogicalOp)) : Kinds(Bit(kSkLogical));
    case kSkLogicalOp:
      return Ops(kOpLogical);
    case kSkCompare:
      return k == 0 ? Kinds(Bit(kSkSum)) : k == 1 ? Kinds(Bit(kSkCompareOp)) : Kinds(Bit(kSkCompare));
    case kSkCompareOp:
      return Ops(kOpCompare);
    case kSkSum:
      return k == 0 ? Kinds(Bit(kSkProduct)) : k == 1 ? Kinds(Bit(kSkAddOp)) : Kinds(Bit(kSkSum));
    case kSkAddOp:
      return Ops(kOpAdd);
    case kSkProduct:
      return k == 0 ? Kinds(Bit(kSkUnary)) : k == 1 ? Kinds(Bit(kSkMulOp)) : Kinds(Bit(kSkProduct));
    case kSkMulOp:
      return Ops(kOpMul);
    case kSkUnary:
      // A one-child unary is a primary token or a parenthesis; a two-child one is a unary operator
      // and another unary, so "--x" nests twice.
      if (count == 1) return Tok(kTrPrimary, Bit(kSkParen));
      return k == 0 ? Ops(kOpUnary) : Kinds(Bit(kSkUnary));
    case kSkParen:
      return k == 0 ? Ops(kOpOpen) : k == 1 ? Kinds(Bit(kSkLogical)) : Ops(kOpClose);
    case kSkCall: {
      switch (k) {
        case 0: return Ops(kOpCall);
        case 1: return Tok(kTrIdent);
        case 2: return Ops(kOpOpen);
        case 3: return Kinds(Bit(kSkArgs));
        // With exactly 5 children the default is k = 4, the closing parenthesis.
        default: return Ops(kOpClose);
      }
    }
    case kSkArgs:
      return k % 2 == 0 ? Kinds(Bit(kSkLogical)) : Ops(kOpComma);
    case kSkControl:
      if (count == 1) return Kinds(Bit(kSkWhile) | Bit(kSkIf));
      return k == 0 ? Kinds(Bit(kSkJump)) : Ops(kOpSemi);
    case kSkWhile:
      return k == 0 ? Ops(kOpWhile) : k == 1 ? Kinds(Bit(kSkParen)) : Kinds(Bit(kSkStatement));
    case kSkIf: {
      switch (k) {
        case 0: return Ops(kOpIf);
        case 1: return Kinds(Bit(kSkParen));
        case 3: return Ops(kOpElse);
        // With 5 children k = 2 and k = 4 are the two branches around "else"; with 3, only k = 2
        // is.
        default: return Kinds(Bit(kSkStatement));
      }
    }
    case kSkAssign:
      return k == 0 ? Tok(kTrIdent) : k == 1 ? Ops(kOpAssign) : Kinds(Bit(kSkLogical));
    case kSkBlock:
      if (k == 0) return Ops(kOpBraceOpen);
      // The first child is "{", the last "}", and any children between are statements.
      return k + 1 == count ? Ops(kOpBraceClose) : Kinds(Bit(kSkStatement));
    default:
      // Kinds with no children (token, type, jump) are never opened, so only an unknown kind lands
      // here, and CountOk refuses those first.
      return Expect{};
  }
}

// The counts a node of KIND may have; DESC names them for a refusal.
bool CountOk(uint8_t kind, uint16_t count, const char** desc) {
  // The description is stored whether the count passes or not, so DESC is set on every path.
  auto is = [&](const char* d, bool ok) {
    *desc = d;
    return ok;
  };
  switch (kind) {
    case kSkBody: return is("at least one procedure and \";\" (2 or more children)", count >= 2);
    case kSkProc: return is("6 children", count == 6);
    case kSkParams:
    // An empty list, or items separated by commas: 1, 3, 5 and so on.
    case kSkArgs: return is("0 or an odd number of children", count == 0 || count % 2 == 1);
    case kSkStatement:
    case kSkControl:
    case kSkUnary: return is("1 or 2 children", count == 1 || count == 2);
    case kSkDecl: return is("2 children", count == 2);
    case kSkLogical:
    case kSkCompare:
    case kSkSum:
    case kSkProduct: return is("1 or 3 children", count == 1 || count == 3);
    case kSkLogicalOp:
    case kSkCompareOp:
    case kSkAddOp:
    case kSkMulOp: return is("1 child", count == 1);
    case kSkParen:
    case kSkWhile:
    case kSkAssign: return is("3 children", count == 3);
    case kSkCall: return is("5 children", count == 5);
    case kSkIf: return is("3 or 5 children", count == 3 || count == 5);
    case kSkBlock: return is("at least 2 children", count >= 2);
    default: return is("a known kind", false);
  }
}

// A text quoted for a message: cut short, bytes outside printable ASCII in hex.
std::string Quote(const char* s) {
  std::string out = "\"";
  size_t n = 0;
  // At most 24 source bytes are shown; an escaped byte counts as one, and quotes and backslashes
  // are escaped so the quoted text stays unambiguous.
  for (; *s && n < 24; ++s, ++n) {
    auto c = static_cast<unsigned char>(*s);
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    }
  }
  // Anything left after 24 bytes is marked with "..." instead of being shown.
  if (*s) out += "...";
  return out + "\"";
}

std::string DescribeOps(const char* const* ops) {
  int n = 0;
  while (ops[n]) ++n;
  // A single operator reads as "the token", several as a list ending in "or", such as "one of the
  // tokens "+" or "-"".
  if (n == 1) return "the token " + Quote(ops[0]);
  std::string out = "one of the tokens ";
  for (int i = 0; i < n; ++i) {
    if (i) out += i + 1 == n ? " or " : ", ";
    out += Quote(ops[i]);
  }
  return out;
}

std::string Describe(const Expect& e) {
  std::vector<std::string> parts;
  // Starts at 2, skipping kind 0 and the token kind, whose rule is described by the switch below.
  for (int k = 2; k <= kLastKind; ++k)
    if (e.kinds & Bit(k)) parts.push_back(std::string(kKindNames[k]) + " (kind " + std::to_string(k) + ")");
  switch (e.tok) {
    case kTrOps: parts.push_back(DescribeOps(e.ops)); break;
    case kTrIdent: parts.push_back("an identifier token"); break;
    case kTrPrimary: parts.push_back("a number, identifier or string token"); break;
    case kTrNone: break;
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Node kinds come first in kind order and the token rule last, joined with commas and a final
    // "or".
    if (i) out += i + 1 == parts.size() ? " or " : ", ";
    out += parts[i];
  }
  return out;
}

std::string DescribeToken(const SScriptTree& t, const SScriptNode& n) {
  switch (n.tokenKind) {
    case kTokNone: return "an empty token";
    case kTokIdent: return "an identifier token";
    case kTokString: return "a string token";
    case kTokNumber: return "a number token";
    // ReadToken refuses unknown token kinds, so only an operator token reaches here and its text
    // is quoted.
    default: return "the token " + Quote(t.Text(n));
  }
}

bool TokenFits(const SScriptTree& t, const SScriptNode& n, const Expect& e) {
  switch (e.tok) {
    case kTrIdent: return n.tokenKind == kTokIdent;
    case kTrPrimary:
      return n.tokenKind == kTokIdent || n.tokenKind == kTokNumber || n.tokenKind == kTokString;
    case kTrOps:
      if (n.tokenKind != kTokOperator) return false;
      for (const char* const* op = e.ops; *op; ++op)
        if (std::strcmp(t.Text(n), *op) == 0) return true;
      return false;
    // Run calls this only when some token rule applies, so this case is a fallback.
    case kTrNone: return false;
  }
  return false;
}

class CLoader {
 public:
  CLoader(const uint8_t* data, size_t size, const char* name, SScriptTree* out)
      : m_data(data), m_size(size), m_name(name ? name : ""), m_t(out) {}

  bool Run();
  const std::string& Error() const { return m_error; }

 private:
  // `next` is the child to read next, and `pendingStart` marks where this node's children begin in
  // m_pending.
  struct Frame {
    uint32_t node;
    uint16_t count;
    uint16_t next;
    uint32_t pendingStart;
    uint8_t kind;
  };

  bool Fail(size_t offset, const std::string& expected, const std::string& found) {
    // The message reads "NAME: offset N: expected X, found Y"; returning false lets callers write
    // return Fail(...).
    m_error = m_name + ": offset " + std::to_string(offset) + ": expected " + expected + ", found " + found;
    return false;
  }
  bool ReadByte(const char* what, uint8_t* b) {
    if (m_pos >= m_size) return Fail(m_pos, what, "end of file");
    *b = m_data[m_pos++];
    return true;
  }
  bool ReadWord(const char* what, uint16_t* w) {
    // m_pos never exceeds m_size, so the subtraction cannot wrap; the word is big-endian, so 0x01
    // 0x02 gives 258.
    if (m_size - m_pos < 2) return Fail(m_pos, what, "end of file");
    *w = static_cast<uint16_t>(m_data[m_pos] << 8 | m_data[m_pos + 1]);
    m_pos += 2;
    return true;
  }
  bool ReadText(SScriptNode* n) {
    // The text ends at the first NUL in the remaining bytes; the NUL is consumed but kept out of
    // len, and texts gets its own NUL so Text returns a C string at that offset.
    const void* end = m_pos < m_size ? std::memchr(m_data + m_pos, 0, m_size - m_pos) : nullptr;
    if (!end) return Fail(m_pos, "a NUL-ended text", "end of file");
    size_t len = static_cast<const uint8_t*>(end) - (m_data + m_pos);
    n->text = static_cast<uint32_t>(m_t->texts.size());
    m_t->texts.append(reinterpret_cast<const char*>(m_data + m_pos), len);
    m_t->texts.push_back('\0');
    m_pos += len + 1;
    return true;
  }
  bool OpenNode(uint32_t index, uint8_t kind, size_t at);
  bool ReadToken(SScriptNode* n);

  const uint8_t* m_data;
  size_t m_size;
  std::string m_name;
  SScriptTree* m_t;
  size_t m_pos = 0;
  std::vector<Frame> m_stack;
  std::vector<uint32_t> m_pending;  // children of the open nodes, in order
  std::string m_error;
};

bool CLoader::ReadToken(SScriptNode* n) {
  size_t at = m_pos;
  if (!ReadByte("a token kind", &n->tokenKind)) return false;
  switch (n->tokenKind) {
    case kTokNone: return true;
    case kTokIdent:
    // Identifiers and numbers carry a 16-bit word, strings and operators a text, and kTokNone
    // nothing.
    case kTokNumber: return ReadWord(n->tokenKind == kTokIdent ? "a symbol number" : "a number", &n->value);
    case kTokString:
    case kTokOperator: return ReadText(n);
    default: return Fail(at, "a token kind 0 to 4", "token kind " + std::to_string(n->tokenKind));
  }
}

// Reads the count of a node with children and opens it.
bool CLoader::OpenNode(uint32_t index, uint8_t kind, size_t at) {
  uint16_t count = 0;
  if (!ReadWord("a child count", &count)) return false;
  const char* desc = "";
  // The count is checked before the frame is pushed; a procedure with count 5 fails as "a
  // procedure of 6 children", found "count 5".
  if (!CountOk(kind, count, &desc))
    return Fail(at, std::string(kKindNames[kind]) + " of " + desc, "count " + std::to_string(count));
  m_t->nodes[index].count = count;
  // pendingStart is the size of m_pending now, so the children pushed afterwards are this node's.
  m_stack.push_back(Frame{index, count, 0, static_cast<uint32_t>(m_pending.size()), kind});
  return true;
}

bool CLoader::Run() {
  m_t->Clear();
  if (m_size > kScriptMaxFile)
    return Fail(0, "at most " + std::to_string(kScriptMaxFile) + " bytes", std::to_string(m_size) + " bytes");
  // These sizes are only an estimate up front; the vectors still grow as needed.
  m_t->nodes.reserve(m_size / 4 + 1);
  m_t->kids.reserve(m_size / 4 + 1);
  SScriptNode root;
  root.kind = kSkBody;
  root.parent = kScriptNoNode;
  m_t->nodes.push_back(root);
  // The stream starts with the root's count, because the root has no kind byte.
  if (!OpenNode(0, kSkBody, 0)) return false;

  while (!m_stack.empty()) {
    Frame& top = m_stack.back();
    // Nested children closed earlier have already moved their own lists out, so m_pending from
    // pendingStart holds exactly this node's direct children, and `first` then points at a run of
    // `count` kids.
    if (top.next == top.count) {
      SScriptNode& done = m_t->nodes[top.node];
      done.first = static_cast<uint32_t>(m_t->kids.size());
      m_t->kids.insert(m_t->kids.end(), m_pending.begin() + top.pendingStart, m_pending.end());
      m_pending.resize(top.pendingStart);
      m_stack.pop_back();
      continue;
    }
    const Expect want = ExpectAt(top.kind, top.count, top.next);
    const uint32_t parent = top.node;
    ++top.next;  // `top` is not used past this point: opening a child may move the stack

    size_t at = m_pos;
    if (at >= m_size) return Fail(at, Describe(want), "end of file");
    uint8_t kind = m_data[m_pos++];
    // A token kind byte counts as a token only where a token rule applies; elsewhere it fails
    // below because the kind set never holds the token's bit.
    bool isToken = kind == kSkToken && want.tok != kTrNone;
    if (!isToken && (kind > kLastKind || !(want.kinds & Bit(kind))))
      return Fail(at, Describe(want), "kind " + std::to_string(kind));
    // The root counts as depth 1.
    if (m_stack.size() + 1 > static_cast<size_t>(kScriptMaxDepth))
      return Fail(at, "nesting of at most " + std::to_string(kScriptMaxDepth) + " nodes", "a deeper node");

    uint32_t index = static_cast<uint32_t>(m_t->nodes.size());
    SScriptNode n;
    n.kind = kind;
    n.parent = parent;
    n.offset = static_cast<uint32_t>(at);
    // The index goes on the pending list before the payload is read; on failure ScriptParse clears
    // the whole tree anyway.
    m_pending.push_back(index);
    switch (kind) {
      case kSkToken:
        if (!ReadToken(&n)) return false;
        // The token is judged after it is read, so the refusal can name what was found.
        if (!TokenFits(*m_t, n, want)) return Fail(at, Describe(want), DescribeToken(*m_t, n));
        m_t->nodes.push_back(n);
        break;
      case kSkType:
      case kSkJump: {
        const bool type = kind == kSkType;
        if (!ReadByte(type ? "a type byte" : "a jump byte", &n.byte)) return false;
        const char* allowed = type ? "is" : "rbc";
        // Byte 0 is tested apart because strchr would find the string's terminating NUL.
        if (n.byte == 0 || !std::strchr(allowed, n.byte)) {
          char found[8];
          std::snprintf(found, sizeof found, "0x%02X", n.byte);
          // The offset is that of the byte after the kind byte, where the bad value sits.
          return Fail(at + 1, type ? "the type byte 'i' or 's'" : "the jump byte 'r', 'b' or 'c'",
                      std::string("byte ") + found);
        }
        m_t->nodes.push_back(n);
        break;
      }
      default:
        m_t->nodes.push_back(n);
        if (!OpenNode(index, kind, at)) return false;
        break;
    }
  }
  // Bytes left after the root closes are refused.
  if (m_pos != m_size) return Fail(m_pos, "end of file", std::to_string(m_size - m_pos) + " more bytes");
  return true;
}

}  // namespace

bool ScriptParse(const uint8_t* data, size_t size, const char* name, SScriptTree* out,
                 std::string* error) {
  CLoader loader(data, size, name, out);
  if (loader.Run()) return true;
  // On failure the tree is cleared, so a caller never sees a partial tree.
  out->Clear();
  if (error) *error = loader.Error();
  return false;
}

bool ScriptLoadFromPack(const char* path, SScriptTree* out, std::string* error) {
  out->Clear();
  if (error) error->clear();
  CPackStream in(path);
  if (!in.IsOk()) return false;
  // The size is checked before a buffer is allocated, and the message copies Fail's format.
  if (in.Size() > kScriptMaxFile) {
    if (error)
      *error = std::string(path) + ": offset 0: expected at most " + std::to_string(kScriptMaxFile) +
               " bytes, found " + std::to_string(in.Size()) + " bytes";
    return false;
  }
  std::vector<uint8_t> data(in.Size());
  size_t got = in.GetBytes(data.data(), data.size());
  // Either a short count or the stream's Overrun flag makes the read fail.
  if (got != data.size() || in.Overrun()) {
    if (error) *error = std::string(path) + ": the pack entry could not be read";
    return false;
  }
  return ScriptParse(data.data(), data.size(), path, out, error);
}

std::vector<uint8_t> ScriptWrite(const SScriptTree& tree) {
  std::vector<uint8_t> out;
  // An empty tree gives no bytes at all, which the loader refuses since it needs the root's count.
  if (tree.nodes.empty()) return out;
  auto word = [&](uint16_t w) {
    out.push_back(static_cast<uint8_t>(w >> 8));
    out.push_back(static_cast<uint8_t>(w));
  };
  // Explicit stack of (node, next child): a deep tree must not use the call stack.
  std::vector<std::pair<uint32_t, uint16_t>> stack;
  // The root writes only its count, matching the loader, which reads no kind byte for it.
  word(tree.nodes[0].count);
  stack.emplace_back(0, 0);
  while (!stack.empty()) {
    // These references are not used after emplace_back below, which may move the stack.
    auto& [index, next] = stack.back();
    const SScriptNode& parent = tree.nodes[index];
    if (next == parent.count) {
      stack.pop_back();
      continue;
    }
    uint32_t ci = tree.Child(parent, next++);
    const SScriptNode& n = tree.nodes[ci];
    out.push_back(n.kind);
    switch (n.kind) {
      case kSkToken:
        out.push_back(n.tokenKind);
        // The payload mirrors ReadToken; kTokNone writes only its kind byte.
        if (n.tokenKind == kTokIdent || n.tokenKind == kTokNumber) {
          word(n.value);
        } else if (n.tokenKind == kTokString || n.tokenKind == kTokOperator) {
          const char* s = tree.Text(n);
          // The length plus one includes the NUL the loader needs to end the text.
          out.insert(out.end(), s, s + std::strlen(s) + 1);
        }
        break;
      case kSkType:
      case kSkJump:
        out.push_back(n.byte);
        break;
      default:
        word(n.count);
        stack.emplace_back(ci, 0);
        break;
    }
  }
  return out;
}

bool ScriptConstArg(const SScriptTree& t, uint32_t n, bool* isString, long* number, std::string* text) {
  int sign = 1;
  // Only one-child chains, parentheses and negations are followed, and the guard caps the walk at
  // 4 x kScriptMaxDepth steps.
  for (int guard = 0; guard < 4 * kScriptMaxDepth; ++guard) {
    const SScriptNode& node = t.Node(n);
    switch (node.kind) {
      case kSkLogical:
      case kSkCompare:
      case kSkSum:
      case kSkProduct:
        if (node.count != 1) return false;
        n = t.Child(node, 0);
        continue;
      case kSkParen:
        if (node.count < 2) return false;
        // Child 1 of a parenthesis is the inner logical expression.
        n = t.Child(node, 1);
        continue;
      case kSkUnary:
        // Each leading "-" flips the sign, so "--5" gives 5; a two-child unary with "!" or "%" is
        // refused below.
        if (node.count == 2 && t.IsOp(t.Child(node, 0), "-")) {
          sign = -sign;
          n = t.Child(node, 1);
          continue;
        }
        if (node.count != 1) return false;
        n = t.Child(node, 0);
        continue;
      case kSkToken:
        if (node.tokenKind == kTokNumber) {
          *isString = false;
          *number = sign * long(node.value);
          return true;
        }
        // A negated string is not a constant, so only an unflipped sign accepts it.
        if (node.tokenKind == kTokString && sign == 1) {
          *isString = true;
          *text = t.Text(node);
          return true;
        }
        return false;
      default:
        return false;
    }
  }
  return false;
}

}  // namespace kv
