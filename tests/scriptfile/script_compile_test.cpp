// The script compiler against hand-written compiled bytes, its error messages, and
// decompile -> compile identity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ScriptFile.h"
#include "tests/scriptfile/ScriptBytes.h"
#include "tools/script/ScriptCompiler.h"

namespace kv {
namespace {

using namespace kv::test;

// A failed compile is recorded as a test failure with the error and source, but the bytes of the
// tree left behind are still returned, so the caller's comparison fails too.
Bytes CompileBytes(const std::string& src) {
  SScriptTree t;
  std::string error;
  EXPECT_TRUE(ScriptCompile(src, "t.src", &t, &error)) << error << "\nsource:\n" << src;
  return ScriptWrite(t);
}

// Besides failing, the compiler must leave the tree with no nodes; the message is returned for an
// exact comparison.
std::string CompileError(const std::string& src) {
  SScriptTree t;
  std::string error;
  EXPECT_FALSE(ScriptCompile(src, "t.src", &t, &error)) << "compiled:\n" << src;
  EXPECT_TRUE(t.nodes.empty());
  return error;
}

// Node 24 holds the target identifier, "=" and a logical chain, wrapped in a statement with a
// trailing ";".
Bytes Assign(uint16_t var, const Bytes& logical) {
  return Stmt2(N(24, {Id(var), Op("="), logical}));
}

// ---- Compiled bytes ------------------------------------------------------------------

TEST(ScriptCompile, OneProcedureProgram) {
  // The body holds the procedure and the final ";" token; main is the first name defined, so it
  // gets 10001.
  Bytes want = File({Proc(10001, Params({}), Stmt(Op(";"))), Op(";")});
  EXPECT_EQ(CompileBytes("proc main() ;\n;"), want);
  // Comments and any bytes up to 32 separate tokens.
  EXPECT_EQ(CompileBytes("// head\nproc/* a\n b */main\t(\r\n)\x01;;// end"), want);
}

TEST(ScriptCompile, SubtractionGroupsToTheRight) {
  // a - b - c  =>  sum(product(a), -, sum(product(b), -, sum(product(c))))
  Bytes sum = N(12, {Product(Unary(Id(10002))), N(13, {Op("-")}),
                     N(12, {Product(Unary(Id(10003))), N(13, {Op("-")}), Sum(Product(Unary(Id(10004))))})});
  // f takes 10001 and the parameters a, b, c take 10002 to 10004 in order; the target a reuses
  // 10002.
  Bytes want = File({Proc(10001, Params({10002, 10003, 10004}), Assign(10002, Logical(Compare(sum)))), Op(";")});
  EXPECT_EQ(CompileBytes("proc f(a, b, c) a = a - b - c;\n;"), want);
}

TEST(ScriptCompile, OperatorLevels) {
  // a && b + c * -d < 2 : the logical takes a comparison, the comparison a sum, the sum a
  // product, the product a unary.
  Bytes cmp = N(10, {N(12, {Product(Unary(Id(10002))), N(13, {Op("+")}),
                            Sum(N(14, {Unary(Id(10002)), N(15, {Op("*")}), Product(N(16, {Op("-"), Unary(Id(10002))}))}))}),
                     N(11, {Op("<")}), Compare(Sum(Product(Unary(Num(2)))))});
  // The logical nests to the right like the sum: the comparison for a, operator node 9 with "&&",
  // then a nested logical with the rest.
  Bytes logical = N(8, {Compare(Sum(Product(Unary(Id(10002))))), N(9, {Op("&&")}), Logical(cmp)});
  Bytes want = File({Proc(10001, Params({10002}), Assign(10002, logical)), Op(";")});
  EXPECT_EQ(CompileBytes("proc f(a) a = a && a + a * -a < 2; ;"), want);
}

TEST(ScriptCompile, IfElseAndParenthesis) {
  // Each parenthesis holds a whole logical chain, so ((1)) is two Paren levels, each around an
  // Expr.
  Bytes cond = Paren(Expr(Paren(Expr(Num(1)))));
  // The if node 23 has five children: "if", the condition, the then-statement, "else" and the
  // else-statement; if, while and jumps each sit in a node 20 inside their statement, and 'r'
  // marks return.
  Bytes ifNode = N(23, {Op("if"), cond, Stmt(Op(";")), Op("else"), Stmt(N(20, {Jump('r'), Op(";")}))});
  Bytes want = File({Proc(10001, Params({}), Stmt(N(20, {ifNode}))), Op(";")});
  EXPECT_EQ(CompileBytes("proc f() if ((1)) ; else return; ;"), want);

  // Without "else" the if has three children.
  Bytes plain = File({Proc(10001, Params({}), Stmt(N(20, {N(23, {Op("if"), Paren(Expr(Num(0))), Stmt(Op(";"))})}))),
                      Op(";")});
  EXPECT_EQ(CompileBytes("proc f() if (0) ; ;"), plain);
}

TEST(ScriptCompile, WhileBlockAndJumps) {
  // break and continue become the jump letters 'b' and 'c', each followed by ";" in node 20; this
  // block's count is 5, three statements plus the braces.
  Bytes body = Block({Stmt(N(20, {Jump('b'), Op(";")})), Stmt(N(20, {Jump('c'), Op(";")})), Stmt(Op(";"))});
  Bytes loop = N(22, {Op("while"), Paren(Expr(Num(0))), Stmt(body)});
  Bytes want = File({Proc(10001, Params({}), Stmt(N(20, {loop}))), Op(";")});
  EXPECT_EQ(CompileBytes("proc f() while (0) { break; continue; ; } ;"), want);
}

TEST(ScriptCompile, DeclarationsAndCallsWithArguments) {
  Bytes g = Proc(10001, Params({10002, 10003}), Stmt(Op(";")));
  // A call node 18 holds "call", the target, "(", an argument node 19 whose count includes the
  // comma tokens, and ")".
  Bytes callG = Stmt2(N(18, {Op("call"), Id(10001), Op("("), N(19, {Expr(Num(1)), Op(","), Expr(Str("a"))}), Op(")")}));
  // Builtins and system variables keep fixed numbers from the compiler's constants instead of
  // taking one from the counter; no arguments give a node 19 with count 0.
  Bytes callPrint = Stmt2(N(18, {Op("call"), Id(kSbPrint), Op("("), N(19, {}), Op(")")}));
  Bytes callLock = Stmt2(N(18, {Op("call"), Id(kSbLockUi), Op("("), N(19, {Expr(Id(kSvRandom))}), Op(")")}));
  // A declaration is node 7 with a type letter and the identifier; f gets 10004 because g, a and b
  // took 10001 to 10003.
  Bytes f = N(3, {Op("proc"), Id(10004), Op("("), Params({}), Op(")"),
                  Stmt(Block({Stmt2(N(7, {Type('i'), Id(10005)})), Stmt2(N(7, {Type('s'), Id(10006)})), callG,
                              callPrint, callLock}))});
  // Numbers in order of definition: g, a, b, f, x, s.
  EXPECT_EQ(CompileBytes("proc g(a, b) ;\n"
                         "proc f() { int x; string s; call g(1, \"a\"); call print(); call lockui(random); }\n"
                         ";"),
            File({g, f, Op(";")}));
}

TEST(ScriptCompile, NamesKeepTheirNumberWhenDefinedAgain) {
  // x is 10002 in both procedures; the parameter y of h is new (10004).
  Bytes f = Proc(10001, Params({10002}), Stmt2(N(7, {Type('i'), Id(10002)})));
  // h is 10003 because f's parameter x took 10002; "int x" in f reuses the parameter's number
  // instead of taking a new one.
  Bytes h = Proc(10003, Params({10004, 10002}), Assign(10002, Expr(Id(10004))));
  EXPECT_EQ(CompileBytes("proc f(x) int x;\nproc h(y, x) x = y;\n;"), File({f, h, Op(";")}));
}

TEST(ScriptCompile, StringEscapes) {
  struct Case {
    const char* literal;
    std::string stored;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("a\tb")", "a\tb"},
      {R"("back\\slash")", "back\\slash"},
      {R"("\q\n\x")", "qnx"},  // any other escaped character stands for itself
      {"\"raw\ttab\nline\"", "raw\ttab\nline"},
      {R"("ends here\")", "ends here"},  // a backslash before a quote ends the string
      {R"("")", ""},
      {R"("// not /* a comment")", "// not /* a comment"},
  };
  // Each literal is passed to print so that its stored form can be checked as a single string
  // token.
  for (const Case& c : cases) {
    std::string src = std::string("proc f() call print(") + c.literal + ");\n;";
    Bytes want = File({Proc(10001, Params({}),
                            Stmt2(N(18, {Op("call"), Id(kSbPrint), Op("("), N(19, {Expr(Str(c.stored))}), Op(")")}))),
                       Op(";")});
    EXPECT_EQ(CompileBytes(src), want) << c.literal;
  }
}

TEST(ScriptCompile, Numbers) {
  struct Case {
    const char* text;
    uint16_t value;
  } cases[] = {
      {"0", 0}, {"65535", 65535}, {"007", 7}, {"0x1F", 31}, {"0XfFfF", 65535}, {"2.75", 2}, {"0x0", 0}, {"12.0", 12},
  };
  // Leading zeros stay decimal ("007" is 7), the hex prefix may be either case, and a fraction is
  // dropped ("2.75" stores 2).
  for (const Case& c : cases) {
    std::string src = std::string("proc f() call nop(") + c.text + ");\n;";
    Bytes want = File({Proc(10001, Params({}),
                            Stmt2(N(18, {Op("call"), Id(kSbNop), Op("("), N(19, {Expr(Num(c.value))}), Op(")")}))),
                       Op(";")});
    EXPECT_EQ(CompileBytes(src), want) << c.text;
  }
}

TEST(ScriptCompile, KoreanTextIsStoredAsCodePage949) {
  // 한글 is C7D1 B1DB in code page 949; an identifier in Hangul is a name like any other.
  Bytes want = File({Proc(10001, Params({10002}),
                          Stmt2(N(18, {Op("call"), Id(kSbAnnounce), Op("("),
                                       N(19, {Logical(Compare(N(12, {Product(Unary(Str("\xC7\xD1\xB1\xDB $$id$$"))),
                                                                     N(13, {Op("+")}), Sum(Product(Unary(Id(10002))))})))}),
                                       Op(")")}))),
                     Op(";")});
  // The string plus the parameter makes a sum with operator node 13 holding "+"; the Hangul
  // procedure and parameter names get 10001 and 10002 like any other names.
  EXPECT_EQ(CompileBytes("proc 인사(이름) call announce(\"한글 $$id$$\" + 이름);\n;"), want);
}

TEST(ScriptCompile, SystemVariablesAndBuiltinsByName) {
  const char* vars[] = {"story", "itemflag", "elapsed", "stage", "cellx", "celly", "random", "level"};
  // System variables are numbered from 50001 in this order: story is 50001 and level is 50008.
  for (int i = 0; i < 8; ++i) {
    std::string src = std::string("proc f() ") + vars[i] + " = 1;\n;";
    EXPECT_EQ(CompileBytes(src), File({Proc(10001, Params({}), Assign(static_cast<uint16_t>(50001 + i), Expr(Num(1)))),
                                       Op(";")}))
        << vars[i];
  }
  // The builtin numbers are not consecutive: 5 to 16 belong to none of the names listed here.
  const std::pair<const char*, uint16_t> builtins[] = {
      {"print", 1},     {"fadein", 2},    {"fadeout", 3},    {"nop", 4},        {"command", 17},   {"announce", 18},
      {"hasitem", 19},  {"giveitem", 20}, {"takeitem", 21},  {"stamptime", 22}, {"runscript", 23}, {"lockui", 24},
  };
  // Every builtin compiles here with no arguments at all.
  for (const auto& [name, number] : builtins) {
    std::string src = std::string("proc f() call ") + name + "();\n;";
    EXPECT_EQ(CompileBytes(src), File({Proc(10001, Params({}),
                                            Stmt2(N(18, {Op("call"), Id(number), Op("("), N(19, {}), Op(")")}))),
                                       Op(";")}))
        << name;
  }
}

// ---- Errors --------------------------------------------------------------------------

TEST(ScriptCompile, ErrorMessages) {
  // The two "already defined" messages write the line as "in N", without the word "line". A
  // variable and a procedure with the same name collide when the procedure comes second.
  struct Case {
    std::string source;
    std::string message;
  } cases[] = {
      {"proc f() ;\nproc f() ;\n;", "Function 'f' in 2 is already defined"},
      {"proc f() int x;\n\nproc x() ;\n;", "Function 'x' in 3 is already defined"},
      {"proc f()\n  y = 1;\n;", "'y' in line 2 is not defined"},
      {"proc f() { int x;\n x = x + zz; }\n;", "'zz' in line 2 is not defined"},
      // Names are resolved in one pass: a procedure must come before its first call.
      {"proc f()\n call g();\nproc g() ;\n;", "'g' in line 2 is not defined"},
      {"proc f() call story();\n;", "'story' in line 1 is not defined"},
      {"proc f() { int x; x = print; }\n;", "'print' in line 1 is not defined"},
      {"proc print() ;\n;", "'print' in line 1 is reserved"},
      {"proc f(\nlevel) ;\n;", "'level' in line 2 is reserved"},
      {"proc f()\n{\n  string random;\n}\n;", "'random' in line 3 is reserved"},
      {"proc f() call nop(65536);\n;", "number 65536 in line 1 is above 65535"},
      {"proc f()\n call nop(0x10000);\n;", "number 0x10000 in line 2 is above 65535"},
      {"proc f() call nop(99999999999999999999);\n;", "number 99999999999999999999 in line 1 is above 65535"},
      {"proc f() call nop(0x);\n;", "syntax error in line 1: expected hexadecimal digits, found ')'"},
      {"proc f() { int x;\n x += 1; }\n;", "syntax error in line 2: expected '=', found '+='"},
      {"proc f() { int x;\n x = x -= 1; }\n;", "syntax error in line 2: expected ';', found '-='"},
      {"proc f() call nop(1..2);\n;", "syntax error in line 1: expected ')', found '..'"},
      {"proc f() call nop(1 * */ 2);\n;", "syntax error in line 1: expected an expression, found '*/'"},
      {"proc f() { int a; a = 1 +; }\n;", "syntax error in line 1: expected an expression, found ';'"},
      {"proc f() { int a;\n a = (1; }\n;", "syntax error in line 2: expected ')', found ';'"},
      {"proc f() if 1 ; ;", "syntax error in line 1: expected '(', found '1'"},
      {"proc f() {\n int x\n}\n;", "syntax error in line 3: expected ';', found '}'"},
      {"proc f() { ;\n", "syntax error in line 2: expected a statement or '}', found end of file"},
      {"proc f() else ;\n;", "syntax error in line 1: expected a statement, found 'else'"},
      {"proc int() ;\n;", "syntax error in line 1: expected a procedure name, found 'int'"},
      {"proc f(a b) ;\n;", "syntax error in line 1: expected ')', found 'b'"},
      {"proc f(a,) ;\n;", "syntax error in line 1: expected a parameter name, found ')'"},
      {";", "syntax error in line 1: expected 'proc', found ';'"},
      {"", "syntax error in line 1: expected 'proc', found end of file"},
      {"proc f() ;\n", "syntax error in line 2: expected 'proc' or ';', found end of file"},
      {"proc f() ; ;\nx", "syntax error in line 2: expected end of file, found 'x'"},
      {"proc f() call print(\"x\" \"y\");\n;", "syntax error in line 1: expected ')', found a string"},
      {"proc f()\n call print(\"abc);\n;", "syntax error in line 2: expected '\"', found end of file"},
      {"proc f() call print(\"a\\", "syntax error in line 1: expected '\"', found end of file"},
      {std::string("proc f() call print(\"a") + '\0' + "b\");\n;", "syntax error in line 1: expected '\"', found a NUL byte"},
      {"proc f() ; /* open\n\n;", "syntax error in line 1: expected '*/', found end of file"},
      {"proc f()\n call print(\"\xF0\x9F\x98\x80\");\n;", "character U+1F600 in line 2 has no code page 949 form"},
      {"proc f() call print(\"\xFF\");\n;", "invalid UTF-8 in line 1"},
      {"proc f\xC3() ;\n;", "invalid UTF-8 in line 1"},
      {"proc f() call print(@);\n;", "syntax error in line 1: expected an expression, found '@'"},
  };
  // Each message is compared as exact text, so a change in wording or line counting breaks these
  // cases.
  for (const Case& c : cases) EXPECT_EQ(CompileError(c.source), c.message) << c.source;
}

// Only the first error in source order is reported, even when a later line also has a syntax error
// or an unclosed comment.
TEST(ScriptCompile, FirstErrorWins) {
  // The undefined name comes before the syntax error and before the unclosed comment.
  EXPECT_EQ(CompileError("proc f() { zz = 1;\n int x\n} /*"), "'zz' in line 1 is not defined");
}

// Puts N unary minuses in front of 1; each minus adds one unary level to the tree.
std::string Minuses(int n) {
  return "proc f() { int x; x = " + std::string(static_cast<size_t>(n), '-') + "1; } ;";
}

// With 988 minuses the last unary is at depth 11 + 988 = 999 and the number at 1000, which is
// accepted; 989 puts the number at 1001.
TEST(ScriptCompile, NestingLimit) {
  // body 1, proc 2, statement 3, block 4, statement 5, assignment 6, logical 7, comparison
  // 8, sum 9, product 10, unary 11; each minus adds a unary, the number is one deeper.
  SScriptTree t;
  std::string error;
  ASSERT_TRUE(ScriptCompile(Minuses(988), "deep.src", &t, &error)) << error;
  EXPECT_EQ(CompileError(Minuses(989)), "nesting deeper than 1000 in line 1");

  // Each parenthesis adds its own node and a whole new logical chain, so 400 of them go far past
  // depth 1000.
  std::string parens = "proc f() { int x; x = " + std::string(400, '(') + "1" + std::string(400, ')') + "; } ;";
  EXPECT_EQ(CompileError(parens), "nesting deeper than 1000 in line 1");
}

TEST(ScriptCompile, TooManyEntriesInOneList) {
  // 65534 ";" statements plus the two braces give the block 65536 entries, one more than its u16
  // count can hold; removing one ";" gives exactly 65535.
  std::string src = "proc f() {";
  for (int i = 0; i < 65534; ++i) src += ";";
  EXPECT_EQ(CompileError(src + "} ;"), "more than 65535 entries in one list in line 1");
  SScriptTree t;
  std::string error;
  src.pop_back();
  EXPECT_TRUE(ScriptCompile(src + "} ;", "wide.src", &t, &error)) << error;
  // Follows body node 0 to its procedure, child 5 of that (the body statement), then child 0 of
  // the statement (the block), whose count must be 65535.
  EXPECT_EQ(t.Node(t.Child(t.Node(t.Child(t.Node(t.Child(t.Node(0), 0)), 5)), 0)).count, 65535);
}

// ---- Decompile -----------------------------------------------------------------------

const char* const kSources[] = {
    "proc main() ;\n;",
    // Recursion, a parameter declared again, a variable sharing a procedure's name.
    "proc count(n)\n{\n  int n;\n  if (n > 0) call count(n - 1);\n}\n"
    "proc main() { int count; count = 3; call count(count); call count(); }\n;",
    // An else that belongs to the outer if only because of the block.
    "proc f(a) { if (a) { if (a) a = 1; } else a = 2; if (a) if (a) a = 3; else a = 4; while (a) while (a) break; }\n;",
    // Grouping written out, unary chains, all operators.
    "proc f(a, b, c)\n{\n  string s;\n  a = (a - b) - c;\n  a = a * (b / c) / 2;\n  a = - -a + !a - -(b);\n"
    "  a = a < b == c >= 1 <= 2 > 3 != 4;\n  a = (a && b || !c) && 1;\n  s = %(1 + 2) + \"x\" + %-5 + s;\n}\n;",
    // Strings: Korean, tab, backslash, a line break, quotes of the other kind.
    "proc f() { call print(\"한글 텍스트\", \"a\\tb\\\\c\", \"two\nlines\", \"it's\", \"\"); call announce(\"$$id$$님\"); }\n;",
    // Every builtin and system variable, every jump, numbers in hex and with fractions.
    "proc f(x)\n{\n  call print(story, itemflag, elapsed, stage, cellx, celly, random, level);\n  call fadein();\n"
    "  call fadeout();\n  call nop(0x10);\n  call command(70);\n  call announce(\"a\");\n  call hasitem(3);\n"
    "  call giveitem(4.9);\n  call takeitem(5);\n  call stamptime();\n  call runscript(\"Guide\");\n  call lockui(1);\n"
    "  story = story + 1;\n  itemflag = 0;\n  while (1) { if (x) break; else continue; return; }\n  ;\n}\n"
    "proc g() ;\nproc h(a, b, c, d) call f(a);\nproc main() { call g(); call h(1, 2, 3, 4); call f(); }\n;",
    // Names in Hangul.
    "proc 시작(값) { int 합계; 합계 = 값 + 1; call print(합계); }\n;",
};

TEST(ScriptDecompile, CompilesBackToTheSameTree) {
  for (const char* src : kSources) {
    SScriptTree first, second;
    std::string error;
    ASSERT_TRUE(ScriptCompile(src, "a.src", &first, &error)) << error << "\n" << src;
    std::string text = ScriptDecompile(first);
    ASSERT_TRUE(ScriptCompile(text, "b.src", &second, &error)) << error << "\n" << text;
    EXPECT_TRUE(first == second) << "source:\n" << src << "\ndecompiled:\n" << text;
    EXPECT_EQ(ScriptWrite(first), ScriptWrite(second));
    EXPECT_EQ(ScriptDecompile(second), text);
  }
}

// Names are lost in compiling: procedures come back as p and variables as v, each followed by its
// number, while system variables and builtins keep their names. Strings are escaped again as \t
// and \\, and non-ASCII text comes back as the same UTF-8 bytes. A blank line follows each
// procedure and a single ";" ends the file.
TEST(ScriptDecompile, NamesNumbersAsProceduresAndVariables) {
  SScriptTree t;
  std::string error;
  ASSERT_TRUE(ScriptCompile("proc helper(a) call print(a, \"\xED\x95\x9C\\t\\\\\");\nproc main() call helper(story);\n;",
                            "n.src", &t, &error))
      << error;
  EXPECT_EQ(ScriptDecompile(t),
            "proc p10001(v10002)\n"
            "  call print(v10002, \"\xED\x95\x9C\\t\\\\\");\n"
            "\n"
            "proc p10003()\n"
            "  call p10001(story);\n"
            "\n"
            ";\n");
}

TEST(ScriptDecompile, DeepTreeDoesNotExhaustTheStack) {
  SScriptTree t, back;
  std::string error;
  ASSERT_TRUE(ScriptCompile(Minuses(988), "deep.src", &t, &error)) << error;
  std::string text = ScriptDecompile(t);
  ASSERT_TRUE(ScriptCompile(text, "deep2.src", &back, &error)) << error;
  EXPECT_TRUE(t == back);
  EXPECT_NE(ScriptDump(t).find(std::string(2 * 999, ' ') + "token number 1"), std::string::npos);
}

}  // namespace
}  // namespace kv
