// Starting scripts: file names from the story value, the running-name check, the twelve
// slots and what a script leaves behind when it ends.
#include <string>
#include <vector>

#include "tests/script/ScriptTestHost.h"

namespace kv::test {
namespace {

// The smallest script that posts an event: a single command(1).
constexpr const char* kCommand1 = "proc main() call command(1); ;";

TEST_F(ScriptTest, FileNameFollowsTheStoryValue) {
  struct {
    int16_t story;
    const char* first;
  } cases[] = {
      {0, "AutoExec0000.scr"},      {256, "AutoExec0100.scr"},        {32767, "AutoExec7FFF.scr"},
      {-1, "AutoExecFFFFFFFF.scr"}, {-32768, "AutoExecFFFF8000.scr"},
  };
  host.Add("AutoExec.scr", kCommand1);
  for (const auto& c : cases) {
    host.loads.clear();
    host.story = c.story;
    EXPECT_EQ(engine.RunScript("AutoExec"), 1) << c.story;
    // Only AutoExec.scr exists, so the story file is asked for first, fails, and then the plain
    // name is loaded.
    EXPECT_EQ(host.loads, (std::vector<std::string>{c.first, "AutoExec.scr"})) << c.story;
    // The script is run to its end before the next case, so the AutoExec name is free to start
    // again.
    ASSERT_TRUE(StepToEnd());
  }
}

TEST_F(ScriptTest, TheStoryFileComesFirst) {
  host.story = 256;
  host.Add("AutoExec.scr", kCommand1);
  host.Add("AutoExec0100.scr", "proc main() call command(2); ;");
  ASSERT_EQ(engine.RunScript("AutoExec"), 1);
  // When the story file exists, the plain file is never asked for.
  EXPECT_EQ(host.loads, std::vector<std::string>{"AutoExec0100.scr"});
  ASSERT_TRUE(StepToEnd());
  EXPECT_EQ(host.events, std::vector<std::string>{"command 2"});
}

TEST_F(ScriptTest, MissingAndRefusedFilesStartNothing) {
  EXPECT_EQ(engine.RunScript("Nothing"), 0);
  // A file missing under both names makes RunScript return 0 and reports no error.
  EXPECT_EQ(host.loads, (std::vector<std::string>{"Nothing0000.scr", "Nothing.scr"}));
  EXPECT_TRUE(host.errors.empty());

  // A refused file is reported and not replaced by the other name.
  host.loads.clear();
  host.Add("Bad.scr", kCommand1);
  host.refused["Bad0000.scr"] = "Bad0000.scr: offset 7: expected a statement";
  EXPECT_EQ(engine.RunScript("Bad"), 0);
  // A refused story file stops the start: its loader message goes to Error, and Bad.scr is not
  // tried at all.
  EXPECT_EQ(host.loads, std::vector<std::string>{"Bad0000.scr"});
  EXPECT_EQ(host.errors, std::vector<std::string>{"Bad0000.scr: offset 7: expected a statement"});
  EXPECT_EQ(engine.BusyCount(), 0);
}

TEST_F(ScriptTest, ANameRunsOnceAtATime) {
  host.Add("Merc.scr", "proc main() { call command(1); call command(2); };");
  EXPECT_EQ(engine.RunScript("Merc"), 1);
  EXPECT_EQ(engine.RunScript("Merc"), 0);
  EXPECT_EQ(engine.BusyCount(), 1);
  // The pack finds the file whatever the case; the running name is compared exactly.
  EXPECT_EQ(engine.RunScript("merc"), 1);
  EXPECT_EQ(engine.BusyCount(), 2);
  ASSERT_TRUE(StepToEnd());
  // Once the script ends its slot name is empty, and Merc can start again.
  EXPECT_STREQ(engine.SlotName(0), "");
  EXPECT_EQ(engine.RunScript("Merc"), 1);
}

TEST_F(ScriptTest, TwelveSlotsStepInSlotOrder) {
  for (int k = 0; k < 13; ++k)
    host.Add("S" + std::to_string(k) + ".scr", "proc main() call command(" + std::to_string(k) + "); ;");
  for (int k = 0; k < 12; ++k) EXPECT_EQ(engine.RunScript(("S" + std::to_string(k)).c_str()), 1) << k;
  // 13 scripts, but only 12 slots: the thirteenth start returns 0 while all 12 are busy.
  EXPECT_EQ(engine.RunScript("S12"), 0);
  EXPECT_EQ(engine.BusyCount(), 12);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(engine.SlotName(k), "S" + std::to_string(k));

  Step();  // every script reaches its builtin in the same frame
  std::vector<std::string> want;
  for (int k = 0; k < 12; ++k) want.push_back("command " + std::to_string(k));
  EXPECT_EQ(host.events, want);
  ASSERT_TRUE(StepToEnd());
  // Once all slots are free, S12 goes into slot 0.
  EXPECT_EQ(engine.RunScript("S12"), 1);
  EXPECT_STREQ(engine.SlotName(0), "S12");  // the first free slot
}

TEST_F(ScriptTest, AScriptStartedByAnotherWaitsForTheNextFrame) {
  host.Add("A.scr",
           "proc main() { call runscript(\"B\"); call runscript(\"B\"); call runscript(\"None\"); };");
  host.Add("B.scr", kCommand1);
  ASSERT_EQ(engine.RunScript("A"), 1);
  while (host.events.empty() && steps < 10) Step();
  // A's first runscript succeeds in the frame where A reaches it, but B posts nothing until the
  // next frame.
  EXPECT_EQ(host.events, std::vector<std::string>{"runscript B -> 1"});
  EXPECT_EQ(engine.BusyCount(), 2);
  Step();
  EXPECT_EQ(host.events, (std::vector<std::string>{"runscript B -> 1", "command 1"}));
  ASSERT_TRUE(StepToEnd());
  // A's second start of B is recorded as 0 after B's command, and the missing None also gives 0.
  EXPECT_EQ(host.events, (std::vector<std::string>{"runscript B -> 1", "command 1", "runscript B -> 0",
                                                   "runscript None -> 0"}));
}

TEST_F(ScriptTest, ALockIsReleasedWhenItsScriptEnds) {
  Run("proc main() { call lockui(1); call command(5); };");
  // The script never released the lock itself, so its end posts "lock 0".
  EXPECT_EQ(host.events, (std::vector<std::string>{"lock 1", "command 5", "lock 0"}));
  EXPECT_EQ(host.lock, 0);

  host.events.clear();
  Run("proc main() { call lockui(1); call lockui(0); };");
  // The lock was already released by the script, so its end posts no second "lock 0".
  EXPECT_EQ(host.events, (std::vector<std::string>{"lock 1", "lock 0"}));

  // Another script ending leaves the lock alone; stopping everything releases it.
  host.events.clear();
  host.Add("Locker.scr", "proc main() { call lockui(1); while (1) ; };");
  host.Add("Quick.scr", kCommand1);
  ASSERT_EQ(engine.RunScript("Locker"), 1);
  ASSERT_EQ(engine.RunScript("Quick"), 1);
  for (int k = 0; k < 50; ++k) Step();
  EXPECT_EQ(host.events, (std::vector<std::string>{"command 1", "lock 1"}));
  EXPECT_EQ(host.lock, 1);
  // StopAll clears every slot, including the endless Locker, and releases the lock Locker held.
  engine.StopAll();
  EXPECT_EQ(host.lock, 0);
  EXPECT_EQ(engine.BusyCount(), 0);
}

TEST_F(ScriptTest, AFadingScriptKeepsItsSlot) {
  host.fadeDone = false;
  host.Add("Fade.scr", "proc main() call fadeout(); ;");
  ASSERT_EQ(engine.RunScript("Fade"), 1);
  // The fade never reports done, so Fade stays in its slot and keeps its name, and a second start
  // of Fade is refused.
  for (int k = 0; k < 100; ++k) Step();
  EXPECT_EQ(engine.RunScript("Fade"), 0);
  EXPECT_EQ(engine.BusyCount(), 1);
}

}  // namespace
}  // namespace kv::test
