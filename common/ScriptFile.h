// Compiled scripts: a tree of nodes stored in the pack. All 16-bit numbers big-endian.
//
//   file:  u16 count, count nodes (a program body's children)
//   node:  kind byte, payload
//     token (1):  token-kind byte; 0 none; 1 identifier + u16 symbol; 4 number + u16 value;
//                 2 string, 3 operator/keyword: the text + NUL
//     type (5):   'i' or 's'
//     jump (21):  'r', 'b' or 'c'
//     others:     u16 count, count child nodes
//
// The loader checks the whole tree (each child's kind and place in its parent, token kinds,
// operator texts, type and jump bytes, procedures then ";") before anything runs, so the
// interpreter can walk it without checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

enum ScriptKind : uint8_t {
  kSkToken = 1,
  kSkBody = 2,
  kSkProc = 3,
  kSkParams = 4,
  kSkType = 5,
  kSkStatement = 6,
  kSkDecl = 7,
  kSkLogical = 8,
  kSkLogicalOp = 9,
  kSkCompare = 10,
  kSkCompareOp = 11,
  kSkSum = 12,
  kSkAddOp = 13,
  kSkProduct = 14,
  kSkMulOp = 15,
  kSkUnary = 16,
  kSkParen = 17,
  kSkCall = 18,
  kSkArgs = 19,
  kSkControl = 20,
  kSkJump = 21,
  kSkWhile = 22,
  kSkIf = 23,
  kSkAssign = 24,
  kSkBlock = 25,
};

enum ScriptTokenKind : uint8_t {
  kTokNone = 0,
  kTokIdent = 1,
  kTokString = 2,
  kTokOperator = 3,
  kTokNumber = 4,
};

// Builtin procedure numbers; every other number names a user procedure.
enum ScriptBuiltin : uint16_t {
  kSbPrint = 1,
  kSbFadeIn = 2,
  kSbFadeOut = 3,
  kSbNop = 4,
  kSbCommand = 17,
  kSbAnnounce = 18,
  kSbHasItem = 19,
  kSbGiveItem = 20,
  kSbTakeItem = 21,
  kSbStampTime = 22,
  kSbRunScript = 23,
  kSbLockUi = 24,
};

// System variables.
enum ScriptSystemVar : uint16_t {
  kSvStory = 50001,
  kSvItemFlag = 50002,
  kSvElapsed = 50003,
  kSvStage = 50004,
  kSvCellX = 50005,
  kSvCellY = 50006,
  kSvRandom = 50007,
  kSvLevel = 50008,
};

constexpr size_t kScriptMaxFile = 1u << 20;
constexpr int kScriptMaxDepth = 1000;

// One node. Children of node i are nodes[first .. first + count) of the tree's child index
// list (`kids`), so a loaded script is three flat vectors and walking it never allocates.
struct SScriptNode {
  uint8_t kind = 0;
  uint8_t tokenKind = 0;  // tokens
  uint8_t byte = 0;       // type ('i'/'s') and jump ('r'/'b'/'c')
  uint16_t value = 0;     // identifier symbol or number value
  uint32_t text = 0;      // offset of the NUL-ended text in SScriptTree::texts (strings, operators)
  uint32_t first = 0;     // index into SScriptTree::kids
  uint16_t count = 0;     // children
  uint32_t parent = 0;    // node index; the root's parent is kScriptNoNode
  uint32_t offset = 0;    // file offset of the kind byte, for messages

  bool operator==(const SScriptNode&) const = default;
};

constexpr uint32_t kScriptNoNode = 0xFFFFFFFFu;

struct SScriptTree {
  std::vector<SScriptNode> nodes;  // nodes[0] is the program body (the file itself)
  std::vector<uint32_t> kids;      // child node indices
  std::string texts;               // NUL-ended texts, concatenated

  const SScriptNode& Node(uint32_t i) const { return nodes[i]; }
  uint32_t Child(const SScriptNode& n, int k) const { return kids[n.first + k]; }
  const char* Text(const SScriptNode& n) const { return texts.c_str() + n.text; }
  // The node is the operator/keyword token with exactly this text.
  bool IsOp(uint32_t i, const char* op) const;
  void Clear();

  bool operator==(const SScriptTree&) const = default;
};

// Loads and checks a compiled script. On failure returns false and sets *error to
// "NAME: offset N: expected ..." (NAME is the name given).
bool ScriptParse(const uint8_t* data, size_t size, const char* name, SScriptTree* out,
                 std::string* error);
// Reads the pack entry PATH (through CPackStream) and parses it; a missing entry, a file
// over kScriptMaxFile or a refused tree gives false with the reason.
bool ScriptLoadFromPack(const char* path, SScriptTree* out, std::string* error);
// Writes a tree in the file form (what the compiler emits).
std::vector<uint8_t> ScriptWrite(const SScriptTree& tree);
// The constant an argument expression N stands for: a number (with unary minus) or a
// string, through single-child expression nodes and parentheses. False when computed.
bool ScriptConstArg(const SScriptTree& t, uint32_t n, bool* isString, long* number, std::string* text);

}  // namespace kv
