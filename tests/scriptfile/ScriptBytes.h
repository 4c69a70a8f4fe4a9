// Compiled-script bytes written by hand, node by node, for fixtures.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kv::test {

using Bytes = std::vector<uint8_t>;

// Writes the word big-endian, high byte first: 10001 (0x2711) becomes 0x27 then 0x11.
inline void PutWord(Bytes& b, uint16_t w) {
  b.push_back(static_cast<uint8_t>(w >> 8));
  b.push_back(static_cast<uint8_t>(w));
}

// Joins byte strings end to end with no kind or count in front, unlike N.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// A node with children: kind, u16 count, the children.
inline Bytes N(uint8_t kind, std::initializer_list<Bytes> kids) {
  Bytes b{kind};
  // The count is the number of children, not of bytes, and is cut to 16 bits.
  PutWord(b, static_cast<uint16_t>(kids.size()));
  for (const Bytes& k : kids) b.insert(b.end(), k.begin(), k.end());
  return b;
}

// The file: a program body without its kind byte.
inline Bytes File(std::initializer_list<Bytes> kids) {
  // Builds a kind-2 node and drops its kind byte, so the file starts directly with the u16 count
  // of top-level children.
  Bytes b = N(2, kids);
  b.erase(b.begin());
  return b;
}

// A token leaf: marker 1, the token kind, then the text ended by a NUL byte.
inline Bytes Text(uint8_t tokenKind, const std::string& s) {
  Bytes b{1, tokenKind};
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
  return b;
}
// Token kinds used here are 3 for operators and keywords, 2 for strings, 1 for identifiers and 4
// for numbers; identifiers and numbers carry a big-endian word instead of text.
inline Bytes Op(const std::string& s) { return Text(3, s); }
inline Bytes Str(const std::string& s) { return Text(2, s); }
inline Bytes Id(uint16_t n) {
  Bytes b{1, 1};
  PutWord(b, n);
  return b;
}
inline Bytes Num(uint16_t n) {
  Bytes b{1, 4};
  PutWord(b, n);
  return b;
}
// Type and Jump are two-byte nodes with no count: kind 5 or 21, then a letter such as 'i' or 's',
// or 'b', 'c' or 'r'.
inline Bytes Type(char c) { return Bytes{5, static_cast<uint8_t>(c)}; }
inline Bytes Jump(char c) { return Bytes{21, static_cast<uint8_t>(c)}; }

// Expression levels: a primary always sits in the whole chain.
inline Bytes Unary(const Bytes& x) { return N(16, {x}); }
// Each helper wraps exactly one child; longer forms, such as a sum with an operator node and a
// nested sum, are built with N.
inline Bytes Product(const Bytes& unary) { return N(14, {unary}); }
inline Bytes Sum(const Bytes& product) { return N(12, {product}); }
inline Bytes Compare(const Bytes& sum) { return N(10, {sum}); }
inline Bytes Logical(const Bytes& cmp) { return N(8, {cmp}); }
// logical(comparison(sum(product(unary(X)))))
inline Bytes Expr(const Bytes& primary) { return Logical(Compare(Sum(Product(Unary(primary))))); }
// The parenthesis node has three children: "(", a full logical chain, ")".
inline Bytes Paren(const Bytes& logical) { return N(17, {Op("("), logical, Op(")")}); }

// Stmt2 adds a ";" token as a second child after the wrapped node.
inline Bytes Stmt(const Bytes& x) { return N(6, {x}); }
inline Bytes Stmt2(const Bytes& x) { return N(6, {x, Op(";")}); }
inline Bytes Block(std::initializer_list<Bytes> statements) {
  Bytes b{25};
  // The count includes both braces, so an empty block has count 2.
  PutWord(b, static_cast<uint16_t>(statements.size() + 2));
  Bytes open = Op("{"), close = Op("}");
  b.insert(b.end(), open.begin(), open.end());
  for (const Bytes& s : statements) b.insert(b.end(), s.begin(), s.end());
  b.insert(b.end(), close.begin(), close.end());
  return b;
}
inline Bytes Params(std::initializer_list<uint16_t> names) {
  Bytes b{4};
  // The count includes the commas: three names give 5 children, one name gives 1 and none give 0.
  PutWord(b, static_cast<uint16_t>(names.size() ? names.size() * 2 - 1 : 0));
  bool first = true;
  for (uint16_t n : names) {
    if (!first) {
      Bytes c = Op(",");
      b.insert(b.end(), c.begin(), c.end());
    }
    first = false;
    Bytes id = Id(n);
    b.insert(b.end(), id.begin(), id.end());
  }
  return b;
}
// A procedure node has six children in this order: "proc", name, "(", the parameter node, ")", the
// body statement.
inline Bytes Proc(uint16_t name, const Bytes& params, const Bytes& statement) {
  return N(3, {Op("proc"), Id(name), Op("("), params, Op(")"), statement});
}

}  // namespace kv::test
