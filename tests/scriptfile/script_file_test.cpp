// The compiled-script loader: what it accepts, what it refuses and where it says the fault
// is; the writer; loading from the pack.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/PackWriter.h"
#include "common/ResFile.h"
#include "common/ScriptFile.h"
#include "tests/scriptfile/ScriptBytes.h"
#include "tools/script/ScriptCompiler.h"

namespace kv {
namespace {

using namespace kv::test;

// proc 10001 () ; followed by ";". Offsets: count 0, proc 2, "proc" 5, name 12, "(" 16,
// params 20, ")" 23, statement 27 (its ";" 30), final ";" 34; 38 bytes.
Bytes Minimal() {
  // File makes the procedure and the final ";" the body's two children, which gives the ten nodes
  // counted in LoadsTheMinimalProgram: body, proc, "proc", name, "(", parameter list, ")",
  // statement, its ";" and the final ";".
  return File({Proc(10001, Params({}), Stmt(Op(";"))), Op(";")});
}

// The same with a block "{ ; }" as its statement: block 30 (count 31), "{" 33, statement
// 37, "}" 44.
Bytes MinimalBlock() {
  // Only the "block count past the data" refusal uses this; cutting it at 44 drops the "}" and
  // everything after it.
  return File({Proc(10001, Params({}), Stmt(Block({Stmt(Op(";"))}))), Op(";")});
}

// Overwrites bytes of a copy in place, starting at AT, so a valid file becomes one with a single
// wrong field; AT plus the list's length must stay within b, since operator[] does no checking.
Bytes With(Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
  for (uint8_t x : bytes) b[at++] = x;
  return b;
}

// Shortens a copy to SIZE bytes, so the parser meets the end of the file in the middle of a field
// or before a node.
Bytes Cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

// Checks two things: the parse fails, and a failed parse leaves the tree with no nodes. It returns
// the message for an exact comparison; the default name is the "Guide.scr:" that starts every
// expected message.
std::string Refusal(const Bytes& b, const char* name = "Guide.scr") {
  SScriptTree t;
  std::string error;
  EXPECT_FALSE(ScriptParse(b.data(), b.size(), name, &t, &error));
  EXPECT_TRUE(t.nodes.empty());
  return error;
}

// The tree of "x = " then N minus signs and a number, one unary deeper per sign, written
// by hand: the number lies at depth 10 + N.
Bytes MinusChain(int n) {
  Bytes inner = Unary(Num(1));
  // Each pass wraps the chain so far in a kind 16 node of "-" and its operand, one level deeper; n
  // of 5 gives five nested minus nodes above the unary.
  for (int i = 0; i < n; ++i) inner = N(16, {Op("-"), inner});
  // The statement holds an assignment node of kind 24: the identifier, "=", and the chain logical,
  // comparison, sum, product that leads down to the minus nodes.
  Bytes assign = Stmt2(N(24, {Id(10001), Op("="), Logical(Compare(Sum(Product(inner))))}));
  return File({Proc(10001, Params({}), assign), Op(";")});
}

TEST(ScriptFile, LoadsTheMinimalProgram) {
  Bytes b = Minimal();
  ASSERT_EQ(b.size(), 38u);
  SScriptTree t;
  std::string error;
  ASSERT_TRUE(ScriptParse(b.data(), b.size(), "Guide.scr", &t, &error)) << error;
  // A tree has one node per written node and per token, so any extra or lost node changes this
  // count.
  ASSERT_EQ(t.nodes.size(), 10u);
  const SScriptNode& root = t.Node(0);
  EXPECT_EQ(root.kind, kSkBody);
  EXPECT_EQ(root.parent, kScriptNoNode);
  ASSERT_EQ(root.count, 2);
  uint32_t proc = t.Child(root, 0);
  EXPECT_EQ(t.Node(proc).kind, kSkProc);
  EXPECT_EQ(t.Node(proc).offset, 2u);
  EXPECT_EQ(t.Node(proc).parent, 0u);
  EXPECT_TRUE(t.IsOp(t.Child(t.Node(proc), 0), "proc"));
  // IsOp compares the whole text, so a trailing blank is enough to fail.
  EXPECT_FALSE(t.IsOp(t.Child(t.Node(proc), 0), "proc "));
  const SScriptNode& name = t.Node(t.Child(t.Node(proc), 1));
  EXPECT_EQ(name.tokenKind, kTokIdent);
  EXPECT_EQ(name.value, 10001);
  EXPECT_EQ(name.offset, 12u);
  // Child 3 is the parameter list; Params({}) gives it count 0.
  EXPECT_EQ(t.Node(t.Child(t.Node(proc), 3)).count, 0);
  const SScriptNode& stmt = t.Node(t.Child(t.Node(proc), 5));
  EXPECT_EQ(stmt.offset, 27u);
  EXPECT_TRUE(t.IsOp(t.Child(stmt, 0), ";"));
  // Parent links hold the index of the enclosing node, here the statement at child 5.
  EXPECT_EQ(t.Node(t.Child(stmt, 0)).parent, t.Child(t.Node(proc), 5));
  EXPECT_TRUE(t.IsOp(t.Child(root, 1), ";"));
  EXPECT_EQ(t.Node(t.Child(root, 1)).offset, 34u);
}

TEST(ScriptFile, WriteThenParseGivesTheSameTree) {
  // Covers a flat file and a nested one; the written bytes must match the input exactly, and
  // parsing them again must give an equal tree, even though the two parses get different names.
  for (const Bytes& b : {Minimal(), MinusChain(5)}) {
    SScriptTree t, again;
    std::string error;
    ASSERT_TRUE(ScriptParse(b.data(), b.size(), "a.scr", &t, &error)) << error;
    Bytes written = ScriptWrite(t);
    EXPECT_EQ(written, b);
    ASSERT_TRUE(ScriptParse(written.data(), written.size(), "b.scr", &again, &error)) << error;
    EXPECT_TRUE(t == again);
  }
}

TEST(ScriptFile, Refusals) {
  Bytes ok = Minimal();
  // The statement's child at 30 becomes a logical operator node holding "&&".
  Bytes wrongKid = File({Proc(10001, Params({}), N(6, {N(9, {Op("&&")})})), Op(";")});
  // A procedure of kind 3 built by hand, whose sixth child is a kind 9 node instead of a
  // statement; it is reported at 27, where the statement begins.
  Bytes logicalOpAsStatement = File({N(3, {Op("proc"), Id(10001), Op("("), Params({}), Op(")"), N(9, {Op("&&")})}),
                                     Op(";")});
  // A comparison node of kind 10 whose operator node (kind 11) holds "=>"; the refusal names that
  // token at offset 63.
  Bytes badCompare = File({Proc(10001, Params({}),
                                Stmt2(N(24, {Id(10001), Op("="),
                                             Logical(N(10, {Sum(Product(Unary(Num(1)))), N(11, {Op("=>")}),
                                                            Compare(Sum(Product(Unary(Num(2)))))}))}))),
                           Op(";")});
  // The second procedure sits where the final ";" belongs, so it is reported at 34 as kind 3.
  Bytes twoProcs = File({Proc(10001, Params({}), Stmt(Op(";"))), Proc(10002, Params({}), Stmt(Op(";")))});
  // A control that holds only a jump, with no ";" after it; the parser reads it as neither a while
  // nor an if.
  Bytes jumpAlone = File({Proc(10001, Params({}), Stmt(N(20, {Jump('r')}))), Op(";")});
  // A jump byte other than 'r', 'b' or 'c'; the message prints it in hex.
  Bytes badJump = File({Proc(10001, Params({}), Stmt(N(20, {Jump('q'), Op(";")}))), Op(";")});
  // A declaration of kind 7 whose type byte is neither 'i' nor 's'.
  Bytes badType = File({Proc(10001, Params({}), Stmt2(N(7, {Type('x'), Id(10002)}))), Op(";")});
  Bytes stringAsParam = File({Proc(10001, N(4, {Str("a")}), Stmt(Op(";"))), Op(";")});
  // A raw two-byte child, which the parser reports as an empty token where the statement's content
  // belongs.
  Bytes emptyToken = File({Proc(10001, Params({}), Stmt(Bytes{1, 0})), Op(";")});
  // A string token whose text is ";" does not stand in for the operator token ";".
  Bytes keywordAsString = File({Proc(10001, Params({}), Stmt(Str(";"))), Op(";")});
  // One byte over the limit, so the size check refuses it at offset 0, before any node is read.
  Bytes oversize(kScriptMaxFile + 1, 0);

  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  } cases[] = {
      {"empty", {}, "Guide.scr: offset 0: expected a child count, found end of file"},
      {"cut in a count", Cut(ok, 4), "Guide.scr: offset 3: expected a child count, found end of file"},
      {"cut before a node", Cut(ok, 20),
       "Guide.scr: offset 20: expected a parameter list (kind 4), found end of file"},
      {"cut in a text", Cut(ok, 9), "Guide.scr: offset 7: expected a NUL-ended text, found end of file"},
      {"cut in a symbol", Cut(ok, 15), "Guide.scr: offset 14: expected a symbol number, found end of file"},
      {"missing NUL at the end", Cut(ok, 37), "Guide.scr: offset 36: expected a NUL-ended text, found end of file"},
      {"unknown kind byte", With(ok, 20, {99}), "Guide.scr: offset 20: expected a parameter list (kind 4), found kind 99"},
      {"kind byte 0", With(ok, 27, {0}), "Guide.scr: offset 27: expected a statement (kind 6), found kind 0"},
      {"wrong kind at a place", logicalOpAsStatement,
       "Guide.scr: offset 27: expected a statement (kind 6), found kind 9"},
      {"wrong kind in a statement", wrongKid,
       "Guide.scr: offset 30: expected a control (kind 20), a block (kind 25) or the token \";\", found kind 9"},
      {"bad operator text", With(ok, 18, {'['}), "Guide.scr: offset 16: expected the token \"(\", found the token \"[\""},
      {"bad comparison operator", badCompare,
       "Guide.scr: offset 63: expected one of the tokens \">\", \">=\", \"==\", \"<=\", \"<\" or \"!=\", found the token "
       "\"=>\""},
      {"keyword as a string token", keywordAsString,
       "Guide.scr: offset 30: expected a control (kind 20), a block (kind 25) or the token \";\", found a string token"},
      {"number as a name", With(ok, 13, {4}), "Guide.scr: offset 12: expected an identifier token, found a number token"},
      {"string as a parameter", stringAsParam,
       "Guide.scr: offset 23: expected an identifier token, found a string token"},
      {"empty token", emptyToken,
       "Guide.scr: offset 30: expected a control (kind 20), a block (kind 25) or the token \";\", found an empty token"},
      {"token kind 7", With(ok, 31, {7}), "Guide.scr: offset 31: expected a token kind 0 to 4, found token kind 7"},
      {"no procedure", File({Op(";")}),
       "Guide.scr: offset 0: expected a program body of at least one procedure and \";\" (2 or more children), found "
       "count 1"},
      {"no final \";\"", twoProcs, "Guide.scr: offset 34: expected the token \";\", found kind 3"},
      {"final token not \";\"", With(ok, 36, {':'}), "Guide.scr: offset 34: expected the token \";\", found the token \":\""},
      {"procedure of 5", With(ok, 4, {5}), "Guide.scr: offset 2: expected a procedure of 6 children, found count 5"},
      {"odd parameter list", With(ok, 22, {2}), "Guide.scr: offset 20: expected a parameter list of 0 or an odd number "
                                                "of children, found count 2"},
      {"jump without \";\"", jumpAlone,
       "Guide.scr: offset 33: expected a while (kind 22) or an if (kind 23), found kind 21"},
      {"bad jump byte", badJump, "Guide.scr: offset 34: expected the jump byte 'r', 'b' or 'c', found byte 0x71"},
      {"bad type byte", badType, "Guide.scr: offset 34: expected the type byte 'i' or 's', found byte 0x78"},
      {"count past the procedures", With(ok, 0, {0xFF, 0xFF}),
       "Guide.scr: offset 34: expected a procedure (kind 3), found kind 1"},
      {"block count past the data", Cut(With(MinimalBlock(), 31, {0xFF, 0xFF}), 44),
       "Guide.scr: offset 44: expected a statement (kind 6), found end of file"},
      {"bytes after the tree", Cat({ok, Bytes{0}}), "Guide.scr: offset 38: expected end of file, found 1 more bytes"},
      {"depth 1001", MinusChain(991),
       "Guide.scr: offset " + std::to_string(MinusChain(991).size() - 12) +
           ": expected nesting of at most 1000 nodes, found a deeper node"},
      {"over 1 MiB", oversize, "Guide.scr: offset 0: expected at most 1048576 bytes, found 1048577 bytes"},
  };
  // Reading the offsets against Minimal: Cut(ok, 4) ends inside the proc's count at 3. With(ok, 0,
  // {0xFF, 0xFF}) gives the body so large a count that the final ";" at 34 is read as another
  // procedure. MinusChain(991) puts its number at depth 1001.
  for (const Case& c : cases) EXPECT_EQ(Refusal(c.bytes), c.message) << c.what;
}

// Depth 1000 is the most the loader accepts; the "depth 1001" refusal is one level more.
TEST(ScriptFile, ThousandDeepFileLoads) {
  // Body 1, proc 2, statement 3, assignment 4, logical 5, comparison 6, sum 7, product 8,
  // unary 9: 990 signs put the innermost unary at 999 and its number at 1000.
  Bytes b = MinusChain(990);
  SScriptTree t;
  std::string error;
  ASSERT_TRUE(ScriptParse(b.data(), b.size(), "deep.scr", &t, &error)) << error;
  int deepest = 0;
  for (uint32_t k = 0; k < t.nodes.size(); ++k) {
    // The walk follows parent links up to the root, and the root itself counts as 1, so the
    // number's depth comes out as 1000.
    int depth = 1;
    for (uint32_t i = k; t.Node(i).parent != kScriptNoNode; i = t.Node(i).parent) ++depth;
    deepest = std::max(deepest, depth);
  }
  EXPECT_EQ(deepest, 1000);
  EXPECT_EQ(ScriptWrite(t), b);
  // The tools walk it too.
  EXPECT_FALSE(ScriptDump(t).empty());
  SScriptTree back;
  // Turning the tree back into source and compiling it again must give the same bytes, so neither
  // tool loses anything at the nesting limit.
  ASSERT_TRUE(ScriptCompile(ScriptDecompile(t), "deep.src", &back, &error)) << error;
  EXPECT_EQ(ScriptWrite(back), b);
}

class ScriptPackTest : public ::testing::Test {
 protected:
  // Builds a pack in a fresh temporary directory with one valid entry, one with kind 99 at offset
  // 20 and one over the size limit, then points the pack loader at it; TearDown points it back at
  // KV_PACK_PATH.
  void SetUp() override {
    char tmpl[] = "/tmp/kv_scriptpack_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    std::string pack = m_dir + "/Resource.dat";
    CResFileWriter w;
    ASSERT_TRUE(w.Create(pack.c_str())) << w.Error();
    const uint32_t stamp[2] = {1, 2};
    Bytes good = Minimal();
    Bytes bad = With(good, 20, {99});
    ASSERT_TRUE(w.Append("Guide.scr", good.data(), static_cast<uint32_t>(good.size()), stamp));
    ASSERT_TRUE(w.Append("Broken.scr", bad.data(), static_cast<uint32_t>(bad.size()), stamp));
    Bytes huge(kScriptMaxFile + 1, 0);
    ASSERT_TRUE(w.Append("Huge.scr", huge.data(), static_cast<uint32_t>(huge.size()), stamp));
    ASSERT_TRUE(w.Finish()) << w.Error();
    PackSetPath(pack.c_str());
  }
  void TearDown() override {
    PackSetPath(KV_PACK_PATH);
    std::filesystem::remove_all(m_dir);
  }
  std::string m_dir;
};

TEST_F(ScriptPackTest, LoadsRefusesAndReportsMissingWithoutMessage) {
  SScriptTree t;
  std::string error = "stale";
  // The name with the "script\\" prefix finds the entry appended as plain "Guide.scr"; the "stale"
  // text checks that the error string does not keep an old value through a success.
  ASSERT_TRUE(ScriptLoadFromPack("script\\Guide.scr", &t, &error)) << error;
  EXPECT_EQ(ScriptWrite(t), Minimal());

  EXPECT_FALSE(ScriptLoadFromPack("Broken.scr", &t, &error));
  EXPECT_EQ(error, "Broken.scr: offset 20: expected a parameter list (kind 4), found kind 99");
  // The tree held the loaded Guide.scr a moment before, so a refusal also empties a tree that was
  // not empty.
  EXPECT_TRUE(t.nodes.empty());

  EXPECT_FALSE(ScriptLoadFromPack("Huge.scr", &t, &error));
  EXPECT_EQ(error, "Huge.scr: offset 0: expected at most 1048576 bytes, found 1048577 bytes");

  error = "stale";
  // A missing entry returns false with an empty error, unlike a broken one, so callers can tell
  // the two apart.
  EXPECT_FALSE(ScriptLoadFromPack("Guide0100.scr", &t, &error));
  EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace kv
