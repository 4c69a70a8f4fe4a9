// kvtool script run as the real program, and the pack check against the generated pack
// and against a copy of it with faulty scripts added.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/PackWriter.h"
#include "common/ResFile.h"
#include "common/ScriptFile.h"
#include "tests/support/Programs.h"
#include "tools/ScriptRun.h"
#include "tools/script/ScriptCompiler.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Result of one kvtool run: the exit status from WaitFor, standard output split into lines, and
// standard error kept whole.
struct ToolRun {
  int status;
  std::vector<std::string> lines;
  std::string err;
};

// Each test gets its own fresh temporary directory for written sources, packs and output files.
// TearDown deletes the directory with everything in it.
class ScriptRunToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array, not a string
    // literal.
    char tmpl[] = "/tmp/kv_scriptrun_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  ToolRun Kvtool(std::vector<std::string> args) {
    // The binary path and the "script" subcommand are put in front of the caller's arguments.
    args.insert(args.begin(), {std::string(KV_BIN_DIR) + "/kvtool", "script"});
    pid_t pid = test::Spawn(args, {}, m_dir / "out.txt", m_dir / "err.txt");
    // Both output files are read only after the process has been waited for, up to 120 seconds.
    ToolRun r{test::WaitFor(pid, std::chrono::seconds(120)), {}, test::ReadAll(m_dir / "err.txt")};
    std::istringstream out(test::ReadAll(m_dir / "out.txt"));
    for (std::string line; std::getline(out, line);) r.lines.push_back(line);
    return r;
  }
  std::string Write(const std::string& name, const std::string& text) {
    // Binary mode writes the text's bytes unchanged, including the UTF-8 in the sources, and does
    // no newline translation.
    std::ofstream(m_dir / name, std::ios::binary) << text;
    return (m_dir / name).string();
  }

  fs::path m_dir;
};

// The lines without their frame numbers, checking that the numbers never go back.
std::vector<std::string> Events(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  long last = 0;
  for (const std::string& l : lines) {
    size_t sp = l.find(' ');
    if (sp == std::string::npos) {
      ADD_FAILURE() << "no frame number: " << l;
      continue;
    }
    // A normal line is "<frame> <event>", as in "12 command 70" → "command 70". The final "end
    // <frame>" or "running <frame>" puts the number last, as in "end 40" → "end".
    bool tail = l.compare(0, sp, "end") == 0 || l.compare(0, sp, "running") == 0;
    long step = std::stol(tail ? l.substr(sp + 1) : l.substr(0, sp));
    // Each frame number must be at least as large as the one before it.
    EXPECT_GE(step, last) << l;
    last = step;
    out.push_back(tail ? l.substr(0, sp) : l.substr(sp + 1));
  }
  return out;
}

TEST_F(ScriptRunToolTest, RunsASourceFileOnTheFakeGame) {
  std::string src = Write("Quest.kvs",
                          "proc other() { int gone; }\n"
                          "proc main() {\n"
                          "  int n;\n"
                          "  call print(\"안녕 \", cellx, \",\", celly, \" \", stage, \" \", level);\n"
                          "  call command(70);\n"
                          "  call hasitem(5); n = itemflag; call command(n);\n"
                          "  call takeitem(5); call hasitem(5); call command(itemflag);\n"
                          "  call giveitem(9);\n"
                          "  story = 300; call stamptime();\n"
                          "  call announce(\"$$id$$님 $$x$$!\");\n"
                          "  call lockui(1); call fadein(); call fadeout();\n"
                          "  call runscript(\"Quest\"); call runscript(\"Nowhere\");\n"
                          "  gone = 1;\n"
                          "};\n");
  // --cell 12,34 sets cellx and celly, and --stage 2 is printed as 3. --item 5 is given twice, so
  // one 5 is left after takeitem. The pack path names a file that does not exist.
  ToolRun r = Kvtool({"run", src, "--pack", (m_dir / "none.dat").string(), "--cell", "12,34", "--stage", "2",
                      "--level", "7", "--item", "5", "--item", "5", "--story", "-2"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto events = Events(r.lines);
  ASSERT_FALSE(events.empty());
  // Expected order: the Quest name is already running, so its second start gives 0, and Nowhere is
  // not found. The tool fills $$id$$ with Player and drops $$x$$.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "runscript Quest -> 1",
                        "print 안녕 12,34 3 7",
                        "command 70",
                        "command 1",
                        "takeitem 5",
                        "command 1",  // the second 5 is still there
                        "giveitem 9",
                        "story 300",
                        events.size() > 8 ? events[8] : "",  // the stamp is the frame number
                        "announce Player님 !",
                        "lockui 1",
                        "fadein",
                        "fadeout",
                        "runscript Quest -> 0",
                        "runscript Nowhere -> 0",
                        "error Quest: variable 10002 is not declared",  // other is 10001
                        "lockui 0",                                     // released as the script ends
                        "end",
                    }));
  ASSERT_GT(events.size(), 8u);
  EXPECT_EQ(events[8].rfind("stamp ", 0), 0u) << events[8];
}

TEST_F(ScriptRunToolTest, StopsAfterTheGivenFrames) {
  std::string src = Write("Spin.kvs", "proc main() { call command(1); while (1) ; };\n");
  // --steps 50 ends the run after 50 frames even though the loop never ends. The run still exits
  // with 0, and its last line is "running 50".
  ToolRun r = Kvtool({"run", src, "--steps", "50", "--pack", (m_dir / "none.dat").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "running 50");
}

TEST_F(ScriptRunToolTest, RunsScriptsOfThePackByName) {
  // The login script has a variant for the story value 256.
  ToolRun later = Kvtool({"run", "AutoExec", "--pack", KV_PACK_PATH, "--story", "0"});
  ToolRun first = Kvtool({"run", "AutoExec", "--pack", KV_PACK_PATH, "--story", "256"});
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(first.status, 0) << first.err;
  ASSERT_FALSE(later.lines.empty());
  ASSERT_FALSE(first.lines.empty());
  EXPECT_EQ(later.lines.back().rfind("end ", 0), 0u);
  EXPECT_EQ(first.lines.back().rfind("end ", 0), 0u);
  EXPECT_NE(later.lines, first.lines);

  ToolRun missing = Kvtool({"run", "NoSuchScript", "--pack", KV_PACK_PATH});
  // A name found neither way gives exit status 1, with only the failed start and "end 0" in the
  // output.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.lines, (std::vector<std::string>{"0 runscript NoSuchScript -> 0", "end 0"}));
}

TEST(ScriptCheck, TheGeneratedPackIsConsistent) {
  std::string report;
  // A true result with an empty report means the check finds nothing to report in the generated
  // pack.
  EXPECT_TRUE(tool::ScriptCheckPack(KV_PACK_PATH, &report)) << report;
  EXPECT_EQ(report, "");
}

// A copy of the generated pack with two more scripts.
bool CopyPackWith(const std::string& out,
                  const std::vector<std::pair<std::string, std::vector<uint8_t>>>& extra) {
  // The generated pack is read through the global pack functions. Every entry is copied with its
  // own name, data and stamp, and then the extra scripts are appended with a made-up stamp. Any
  // failed read, create or append returns false.
  PackSetPath(KV_PACK_PATH);
  if (PackOpen() != 0) return false;
  CResFileWriter w;
  if (!w.Create(out.c_str())) return false;
  const uint32_t stamp[2] = {1, 2};
  for (int e = 0; e < PackCount(); ++e) {
    const PackIndexEntry* entry = PackEntry(e);
    std::vector<uint8_t> data(PackSize(e));
    PackSeek(e, 0, 0);
    if (PackRead(data.data(), 1, data.size(), e) != data.size()) return false;
    if (!w.Append(entry->name, data.data(), uint32_t(data.size()), entry->stamp)) return false;
  }
  PackClose();
  for (const auto& [name, data] : extra)
    if (!w.Append(name.c_str(), data.data(), uint32_t(data.size()), stamp)) return false;
  return w.Finish();
}

TEST_F(ScriptRunToolTest, CheckReportsEachFaultOfThePack) {
  SScriptTree tree;
  std::string error;
  ASSERT_TRUE(ScriptCompile(
      "proc main() {\n"
      "  int v; v = 3;\n"
      "  call command(70); call command(0); call command(256); call command(-5); call command(v);\n"
      "  call runscript(\"Herb\"); call runscript(\"Nope\"); call runscript(\"AutoExec\");\n"
      "  call giveitem(1); call giveitem(60000); call takeitem(0); call hasitem((61000));\n"
      "};\n",
      "Faulty.kvs", &tree, &error))
      << error;
  std::vector<uint8_t> broken = ScriptWrite(tree);
  // Keeping only the first half of the written bytes gives a file the check reports once, as
  // Broken.scr.
  broken.resize(broken.size() / 2);
  std::string pack = (m_dir / "Resource.dat").string();
  ASSERT_TRUE(CopyPackWith(pack, {{"Faulty.scr", ScriptWrite(tree)}, {"Broken.scr", broken}}));

  std::string report;
  EXPECT_FALSE(tool::ScriptCheckPack(pack, &report));
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  auto has = [&](const std::string& what) {
    int n = 0;
    for (const std::string& l : lines) n += l.find(what) != std::string::npos;
    return n;
  };
  // Eight lines are expected: one for Broken.scr and seven for Faulty. command 70, command(v),
  // Herb, AutoExec and giveitem 1 must add no line.
  EXPECT_EQ(lines.size(), 8u) << report;
  EXPECT_EQ(has("Broken.scr"), 1) << report;
  // The trailing space in each pattern means a number only matches when the whole number is on the
  // line.
  EXPECT_EQ(has("command 0 "), 1) << report;
  EXPECT_EQ(has("command 256 "), 1) << report;
  EXPECT_EQ(has("command -5 "), 1) << report;
  EXPECT_EQ(has("\"Nope\""), 1) << report;
  EXPECT_EQ(has("giveitem 60000 "), 1) << report;
  EXPECT_EQ(has("takeitem 0 "), 1) << report;
  EXPECT_EQ(has("hasitem 61000 "), 1) << report;
}

}  // namespace
}  // namespace kv
