// Values and types of expressions: each case is assigned to an int and to a string
// variable, so the printed pair shows both the value and which assignment took it.
#include <string>
#include <vector>

#include "tests/script/ScriptTestHost.h"

namespace kv::test {
namespace {

struct SExprCase {
  const char* expr;
  const char* printed;  // "INT,STRING" after i = 7; s = "u"; i = expr; s = expr;
};

const SExprCase kExprCases[] = {
    {"10 - 3 - 2", "9,u"},  // right grouping: 10 - (3 - 2)
    {"24 / 4 / 2", "12,u"},
    {"7 - 2 + 1", "4,u"},
    {"5 / 0", "-1,u"},
    {"0 / 0", "-1,u"},
    {"-7 / 2", "-3,u"},  // truncation toward zero
    {"2 + 3 * 4", "14,u"},
    {"2 * 3 + 4", "10,u"},
    {"(2 + 3) * 4", "20,u"},
    {"-32768 * 32768 * 2", "-2147483648,u"},         // INT_MIN by wrapping
    {"(-32768 * 32768 * 2) / -1", "-2147483648,u"},  // INT_MIN / -1 stays INT_MIN
    {"(-32768 * 32768 * 2) - 1", "2147483647,u"},    // wraps at 32 bits
    {"-(-32768 * 32768 * 2)", "-2147483648,u"},
    {"65535 * 65535", "-131071,u"},
    {"!0", "1,u"},
    {"!5", "0,u"},
    {"-3", "-3,u"},
    {"3 > 2", "1,u"},
    {"2 >= 3", "0,u"},
    {"2 == 2", "1,u"},
    {"3 <= 2", "0,u"},
    {"2 < 3", "1,u"},
    {"2 != 2", "0,u"},
    {"1 || 0 && 0", "1,u"},  // same precedence, right grouping: 1 || (0 && 0)
    {"0 && 0 || 1", "0,u"},  // 0 && (0 || 1)
    {"2 && 3", "1,u"},
    {"\"a\" + 1", "7,a1"},  // a sum has its left operand's type
    {"1 + \"a\"", "1,u"},   // a string used as an int is 0
    {"\"a\" + \"b\" + \"c\"", "7,abc"},
    {"\"a\" - \"b\"", "0,u"},  // a difference is an int
    {"\"x\" + (\"a\" - \"b\")", "7,xab"},
    {"%12 + \"x\"", "7,12x"},
    {"%(3 * -4)", "7,-12"},
    {"\"n\" + 2 * 3", "7,n6"},
    {"\"x\"", "7,x"},
    {"1 + %2", "1,u"},
    {"w + 1", "7,word1"},  // string variable, then an int as its decimal text
    {"\"<\" + k", "7,<-5"},
    {"k + w", "-5,u"},
    {"\"a\" == \"b\"", "1,u"},  // comparisons compare int values: 0 == 0
};

void PrintTo(const SExprCase& c, std::ostream* os) {
  *os << c.expr;
}

class ExpressionTest : public ScriptTest, public ::testing::WithParamInterface<SExprCase> {};

TEST_P(ExpressionTest, ValueAndType) {
  const SExprCase& c = GetParam();
  std::string src = std::string("proc main() { int i; string s; string w; int k;\n") +
                    "  w = \"word\"; k = -5; i = 7; s = \"u\";\n  i = " + c.expr + ";\n  s = " + c.expr +
                    ";\n  call print(i, \",\", s); };\n";
  auto events = Run(src);
  EXPECT_EQ(events, std::vector<std::string>{std::string("print ") + c.printed}) << c.expr;
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpressionTest, ::testing::ValuesIn(kExprCases));

TEST_F(ScriptTest, EveryOperandIsEvaluated) {
  // x is known to the compiler but never declared at run time: each read is an error,
  // however the left operand came out.
  Run("proc other() { int x; }\n"
      "proc main() { int i; i = 0 && x; i = 1 || x; i = 0 * x; call command(i); };\n");
  EXPECT_EQ(host.events, std::vector<std::string>{"command 0"});
  EXPECT_EQ(host.errors.size(), 3u);
}

TEST_F(ScriptTest, UndeclaredVariables) {
  Run("proc other() { int x; string y; }\n"
      "proc main() { int i; string s;\n"
      "  i = 5; i = x + 1; call command(i);\n"       // read as int: 0
      "  s = \"a\" + y; call print(s);\n"            // read as string: empty
      "  x = 9; y = \"q\"; call command(x); };\n");  // writes dropped, reads still fail
  EXPECT_EQ(host.events, (std::vector<std::string>{"command 1", "print a", "command 0"}));
  EXPECT_EQ(host.errors.size(), 5u);
  for (const std::string& e : host.errors) EXPECT_NE(e.find("Test"), std::string::npos) << e;
}

TEST_F(ScriptTest, StringsStopAt2048BytesOnCharacterBoundaries) {
  // "a" then two-byte characters: 2048 would split one, so the text stops at 2047.
  std::string src =
      "proc main() { string s; int n; s = \"a\";\n"
      "  while (n < 1100) { s = s + \"\xEA\xB9\x80\"; n = n + 1; }\n"
      "  call announce(s); call announce(s + \"b\"); call announce(\"bb\" + s); };\n";
  Run(src);
  ASSERT_EQ(host.events.size(), 3u);
  const std::string a = host.events[0].substr(9), b = host.events[1].substr(9), c = host.events[2].substr(9);
  EXPECT_EQ(a.size(), 2047u);
  EXPECT_EQ(b, a + "b");                   // the last byte takes a one-byte character
  EXPECT_EQ(c, "bb" + a.substr(0, 2045));  // whole characters only: 2047 bytes
}

TEST_F(ScriptTest, SystemVariables) {
  host.story = -3;
  host.age = 70000;
  host.stamp = 100;
  host.stage = 2;
  host.cellX = 40;
  host.cellY = 41;
  host.random = 17;
  host.level = 12;
  Run("proc main() {\n"
      "  call print(story, \" \", elapsed, \" \", stage, \" \", cellx, \" \", celly, \" \", random, \" \", "
      "level);\n"
      "  elapsed = 5; stage = 9; cellx = 1; celly = 1; random = 1; level = 99; story = \"x\";\n"
      "  call print(story, \" \", elapsed, \" \", stage, \" \", cellx, \" \", celly, \" \", level);\n"
      "  story = 300; call command(story);\n"
      "  itemflag = 4; call command(itemflag);\n"
      "  call hasitem(8); call command(itemflag);\n"
      "  call giveitem(8); call hasitem(8); call command(itemflag);\n"
      "  call takeitem(8); call hasitem(8); call command(itemflag);\n"
      "  call stamptime(); call command(elapsed); };\n");
  EXPECT_EQ(host.events, (std::vector<std::string>{
                             "print -3 4364 3 40 41 17 12",  // (70000 - 100) mod 65536
                             "print -3 4364 3 40 41 12",
                             "story 300",
                             "command 300",
                             "command 4",
                             "command 0",
                             "giveitem 8",
                             "command 1",
                             "takeitem 8",
                             "command 0",
                             "stamp 4464",  // 70000 mod 65536
                             "command 0",
                         }));
  EXPECT_TRUE(host.errors.empty());
}

TEST_F(ScriptTest, DeepExpressionsEvaluate) {
  // Nested parentheses as deep as the loader lets a tree go.
  std::string expr = "1";
  for (int k = 0; k < 150; ++k) expr = "(" + expr + " + 1)";
  std::string chain = "1";
  for (int k = 0; k < 900; ++k) chain += " - 1";
  Run("proc main() { int i; i = " + expr + "; call command(i); i = " + chain + "; call command(i); };\n");
  // 1 - (1 - (... - 1)) with 901 ones is 1; grouped to the left it would be -899.
  EXPECT_EQ(host.events, (std::vector<std::string>{"command 151", "command 1"}));
}

}  // namespace
}  // namespace kv::test
