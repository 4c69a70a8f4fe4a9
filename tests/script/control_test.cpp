// Statements, calls and builtins over time: what runs, in which order, and how many frames
// it takes.
#include <string>
#include <vector>

#include "tests/script/ScriptTestHost.h"

namespace kv::test {
namespace {

// One flow case: the script source, the host events it must post in order, and how many errors the
// host must collect while it runs.
struct SFlowCase {
  const char* name;
  const char* source;
  std::vector<std::string> events;
  size_t errors;
};

// Each source is compiled as Test.scr and the last procedure in it is the one started. In the
// "same call" recursion case, f(1) posts 1 and calls f(2), which posts 2; f(2) then reaches the
// very call site that is already active, so that call is skipped. The next case reaches f(3)
// through a different call site and runs it. The error counts come from reading or writing a
// variable that is not declared at run time: one read of b, one read of x, and a write plus a read
// of y.
const SFlowCase kFlowCases[] = {
    {"break outside a loop ends the procedure",
     "proc f() { call command(1); if (1) break; call command(2); }\n"
     "proc main() { call f(); call command(3); };",
     {"command 1", "command 3"},
     0},
    {"break in the started procedure ends the script",
     "proc main() { call command(1); break; call command(2); };",
     {"command 1"},
     0},
    {"return leaves nested loops and the procedure",
     "proc f() { while (1) { while (1) { call command(1); return; } call command(2); } call command(4); }\n"
     "proc main() { call f(); call command(3); };",
     {"command 1", "command 3"},
     0},
    {"break leaves the inner loop only",
     "proc main() { int i; while (i < 2) { i = i + 1; while (1) break; call command(i); } };",
     {"command 1", "command 2"},
     0},
    {"continue goes back to the condition",
     "proc main() { int i; while (i < 4) { i = i + 1; if (i == 2) continue; call command(i); } };",
     {"command 1", "command 3", "command 4"},
     0},
    {"if and else",
     "proc main() { if (0) call command(1); else call command(2);\n"
     "  if (3) call command(3); else call command(4); if (0) call command(5); };",
     {"command 2", "command 3"},
     0},
    {"empty statements and blocks", "proc main() { ; {} { ; } call command(1); };", {"command 1"}, 0},
    {"the last procedure starts", "proc a() call command(1); proc b() call command(2); ;", {"command 2"}, 0},
    {"a return inside a call does not end the caller's loop",
     "proc f() { return; }\n"
     "proc main() { int i; while (i < 3) { call f(); i = i + 1; call command(i); } };",
     {"command 1", "command 2", "command 3"},
     0},
    {"recursion through the same call is skipped",
     "proc f(n) { call command(n); if (n < 3) call f(n + 1); }\n"
     "proc main() { call f(1); };",
     {"command 1", "command 2"},
     0},
    {"recursion through another call runs",
     "proc f(n) { call command(n); if (n == 1) call f(2); if (n == 2) call f(3); }\n"
     "proc main() call f(1); ;",
     {"command 1", "command 2", "command 3"},
     0},
    {"arguments bind by position",
     "proc f(a, b) call print(b, a); proc main() call f(1, \"x\"); ;",
     {"print x1"},
     0},
    {"surplus arguments are left over",
     "proc f(a) call command(a); proc main() call f(5, 6, 7); ;",
     {"command 5"},
     0},
    {"a parameter without an argument is not declared",
     "proc f(a, b) { call command(a); call command(b); } proc main() call f(4); ;",
     {"command 4", "command 0"},
     1},
    {"a parameter takes its argument's type",
     "proc f(a) { a = 5; call print(a); a = \"t\" + a; call print(a); } proc main() call f(\"s\"); ;",
     {"print s", "print ts"},
     0},
    {"a procedure sees none of its caller's variables",
     "proc g() { int x; } proc f() call command(x);\n"
     "proc main() { int x; x = 5; call f(); call command(x); };",
     {"command 0", "command 5"},
     1},
    {"a procedure's variables end with it",
     "proc f() { int y; y = 3; } proc main() { call f(); y = 1; call command(y); };",
     {"command 0"},
     2},
    {"redeclaring starts the variable over",
     "proc main() { int x; x = 5; int x; call command(x); };",
     {"command 0"},
     0},
};

// gtest finds this overload by argument-dependent lookup and uses it to show a case by its name,
// not as raw bytes, in failure messages and parameter listings.
void PrintTo(const SFlowCase& c, std::ostream* os) {
  *os << c.name;
}

// Each parameter gets a fresh fixture, so events, errors and slots never carry over from one case
// to the next.
class FlowTest : public ScriptTest, public ::testing::WithParamInterface<SFlowCase> {};

TEST_P(FlowTest, Runs) {
  const SFlowCase& c = GetParam();
  // Run also checks that the script starts and ends within the default frame limit, so a case that
  // hangs fails there.
  auto events = Run(c.source);
  EXPECT_EQ(events, c.events) << c.name;
  // The error count is checked as well as the events, because an undeclared read still posts a
  // value (0) and would otherwise pass unnoticed.
  EXPECT_EQ(host.errors.size(), c.errors) << c.name;
}

// ValuesIn expands every entry of kFlowCases into its own test.
INSTANTIATE_TEST_SUITE_P(Cases, FlowTest, ::testing::ValuesIn(kFlowCases));

// Frames a script takes from start to end.
int FramesFor(const std::string& source) {
  // FramesFor uses its own host and engine, not the fixture, so it can be called many times from
  // the lambdas below without scripts piling up.
  CRecordingHost host;
  CScriptEngine engine(&host);
  host.Add("T.scr", source);
  EXPECT_EQ(engine.RunScript("T"), 1);
  int frames = 0;
  // Counts StepScripts calls until no slot is busy. The cap of 1,000,000 means an endless script
  // still returns a number and does not hang the test.
  while (engine.BusyCount() > 0 && frames < 1000000) {
    engine.StepScripts();
    ++frames;
  }
  return frames;
}

// Subtracting the count for 10 iterations from the count for 20 cancels the frames spent starting
// and ending the script. That leaves the cost of 10 iterations: 30 frames plain, 60 with a block.
TEST(ScriptSteps, LoopIterationsTakeThreeFramesPlainAndSixWithABlock) {
  auto plain = [](int n) {
    return FramesFor("proc main() { int i; while (i < " + std::to_string(n) + ") i = i + 1; };");
  };
  auto block = [](int n) {
    return FramesFor("proc main() { int i; while (i < " + std::to_string(n) + ") { i = i + 1; } };");
  };
  // while resumes, the assignment, the statement back to the while.
  EXPECT_EQ(plain(20) - plain(10), 30);
  // while, block, assignment, statement, block done, statement.
  EXPECT_EQ(block(20) - block(10), 60);
}

TEST_F(ScriptTest, PrintDrawsForElevenFrames) {
  // print joins its arguments, so "a" and 5 become the text a5.
  host.Add("Test.scr", "proc main() { call print(\"a\", 5); call command(7); };");
  ASSERT_EQ(engine.RunScript("Test"), 1);
  while (host.printSteps.size() < 11 && steps < 100) Step();
  ASSERT_EQ(host.printSteps.size(), 11u);
  // The eleven draws must fall on eleven consecutive frames, with no gap between them.
  for (size_t k = 1; k < 11; ++k) EXPECT_EQ(host.printSteps[k], host.printSteps[0] + int(k));
  EXPECT_EQ(host.events, std::vector<std::string>{"print a5"});  // the text once, drawn every frame
  ASSERT_TRUE(StepToEnd());
  // After the script ends there are still exactly eleven draws, so the text is not drawn again.
  EXPECT_EQ(host.printSteps.size(), 11u);
  EXPECT_EQ(host.events, (std::vector<std::string>{"print a5", "command 7"}));
}

TEST_F(ScriptTest, FadesLastUntilThePaletteIsDone) {
  // While FadeDone reports false, the script stays waiting inside fadein.
  host.fadeDone = false;
  host.Add("Test.scr", "proc main() { call fadein(); call command(1); call fadeout(); call command(2); };");
  ASSERT_EQ(engine.RunScript("Test"), 1);
  for (int k = 0; k < 500; ++k) Step();
  EXPECT_EQ(engine.BusyCount(), 1);
  EXPECT_EQ(host.events, std::vector<std::string>{"fadein"});
  // Only one fade start in 500 frames: the waiting script does not restart the fade each frame.
  EXPECT_EQ(host.fadeStarts, 1);
  host.fadeDone = true;
  // Once the palette reports done, fadeout also finishes at once, because fadeDone stays true.
  ASSERT_TRUE(StepToEnd(1000));
  EXPECT_EQ(host.events, (std::vector<std::string>{"fadein", "command 1", "fadeout", "command 2"}));
}

// $$id$$ becomes the player name. Any other complete $$name$$ pair is removed, including the empty
// one in "$$$$x". A lone $$ with no closing pair is kept as written, and the match is case
// sensitive.
TEST_F(ScriptTest, AnnounceReplacesMarkersAndWaitsForTheTicker) {
  struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"Hi $$id$$!", "Hi Kim!"},
      {"a$$who$$b", "ab"},
      {"$$id$$$$id$$", "KimKim"},
      {"$$$$x", "x"},
      {"a$$id", "a$$id"},  // no closing pair: stays
      {"$$id$$ and $$x", "Kim and $$x"},
      {"no markers", "no markers"},
      {"$$ID$$.", "."},  // only "id" is the name
  };
  for (const auto& c : cases) {
    host.events.clear();
    // Add replaces Test.scr each time, and Run waits for the script to end, so the same name can
    // start again on every round.
    Run(std::string("proc main() call announce(\"") + c.text + "\"); ;");
    EXPECT_EQ(host.events, std::vector<std::string>{std::string("announce ") + c.shown}) << c.text;
  }
  EXPECT_TRUE(host.errors.empty());

  host.events.clear();
  // With the ticker not taking the announcement, the script must stay on announce and never reach
  // command 3.
  host.taken = false;
  host.Add("Test.scr", "proc main() { call announce(\"x\"); call command(3); };");
  ASSERT_EQ(engine.RunScript("Test"), 1);
  for (int k = 0; k < 200; ++k) Step();
  EXPECT_EQ(host.events, std::vector<std::string>{"announce x"});
  host.taken = true;
  // The limit is an absolute frame count, because steps keeps counting across the whole test; the
  // script therefore gets 100 more frames.
  ASSERT_TRUE(StepToEnd(steps + 100));
  EXPECT_EQ(host.events, (std::vector<std::string>{"announce x", "command 3"}));
}

TEST_F(ScriptTest, AnnouncedTextStopsAt2048BytesOnCharacterBoundaries) {
  host.player.clear();
  // The player name is 100 two-byte characters, 200 bytes in all.
  for (int k = 0; k < 100; ++k) host.player += "\xB1\xE8";  // two-byte characters
  std::string text = "a";
  // "a" plus 11 names is 2201 bytes, past the 2048-byte limit. The longest run of whole characters
  // is 1 + 1023 × 2 = 2047 bytes. substr(9) strips "announce ".
  for (int k = 0; k < 11; ++k) text += "$$id$$";
  Run("proc main() call announce(\"" + text + "\"); ;");
  ASSERT_EQ(host.events.size(), 1u);
  std::string shown = host.events[0].substr(9);
  EXPECT_EQ(shown.size(), 2047u);
  EXPECT_EQ(shown.substr(shown.size() - 2), "\xB1\xE8");
}

TEST_F(ScriptTest, DeclarationsInALoopDoNotFillTheTable) {
  // Each iteration declares x and t again. If each declaration took a new table entry, the
  // 512-entry table would overflow long before 10000 iterations. The 1,000,000-frame limit leaves
  // room for the many frames each iteration takes.
  Run("proc main() { int i; while (i < 10000) { int x; string t; x = i; t = \"s\"; i = i + 1; } call "
      "command(i); };",
      1000000);
  EXPECT_EQ(host.events, std::vector<std::string>{"command 10000"});
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

TEST_F(ScriptTest, TableHoldsAtMost512Variables) {
  std::string src = "proc main() {\n";
  // 520 declarations: v0 to v511 fill the 512 entries, and v512 to v519 are dropped with an error
  // each.
  for (int k = 0; k < 520; ++k) src += " int v" + std::to_string(k) + ";";
  // Writing to v511 works, while v512 is not declared, so command(v512) posts 0.
  src += "\n v511 = 1; v512 = 2; call command(v511); call command(v512); };";
  Run(src);
  EXPECT_EQ(host.events, (std::vector<std::string>{"command 1", "command 0"}));
  // 8 dropped declarations, then the write and the read of a dropped one.
  EXPECT_EQ(host.errors.size(), 10u);
}

TEST_F(ScriptTest, AtMost64CallsAreActive) {
  // p66 is defined first so that each procedure can call the next.
  std::string src;
  // Each p_k posts k and then calls p_{k+1}. p1 to p64 all run, the call to p65 is refused with a
  // single error whose text contains 64, and p65 and p66 never post.
  src += "proc p66() call command(66);\n";
  for (int k = 65; k >= 1; --k)
    src += "proc p" + std::to_string(k) + "() { call command(" + std::to_string(k) + "); call p" +
           std::to_string(k + 1) + "(); }\n";
  src += "proc main() call p1(); ;";
  Run(src);
  std::vector<std::string> want;
  for (int k = 1; k <= 64; ++k) want.push_back("command " + std::to_string(k));
  EXPECT_EQ(host.events, want);
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_NE(host.errors[0].find("64"), std::string::npos) << host.errors[0];
}

TEST_F(ScriptTest, DeeplyNestedStatementsRun) {
  std::string ifs, open, close;
  // 250 nested ifs and 400 nested blocks. Both commands must still post, so this depth of nesting
  // does not stop the script.
  for (int k = 0; k < 250; ++k) ifs += "if (1) ";
  for (int k = 0; k < 400; ++k) {
    open += "{";
    close += "}";
  }
  Run("proc main() { " + ifs + "call command(1); " + open + " call command(2); " + close + " };");
  EXPECT_EQ(host.events, (std::vector<std::string>{"command 1", "command 2"}));
}

TEST_F(ScriptTest, AnEndlessLoopYieldsEveryFrame) {
  host.Add("Loop.scr", "proc main() while (1) ;;");
  host.Add("Count.scr", "proc main() { int i; while (i < 100) i = i + 1; call command(i); };");
  // Loop is started first and so takes slot 0.
  ASSERT_EQ(engine.RunScript("Loop"), 1);
  ASSERT_EQ(engine.RunScript("Count"), 1);
  // Count needs about 3 frames per iteration, roughly 300 in all, so 2000 frames are enough for it
  // to end while Loop keeps running.
  for (int k = 0; k < 2000; ++k) Step();
  EXPECT_EQ(engine.BusyCount(), 1);
  EXPECT_STREQ(engine.SlotName(0), "Loop");
  // Count finished even though Loop never ends. The endless loop therefore gives up its turn each
  // frame instead of blocking the other slot.
  EXPECT_EQ(host.events, std::vector<std::string>{"command 100"});
}

}  // namespace
}  // namespace kv::test
