// kvtool script compile, dump and decompile, run as the real program.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ScriptFile.h"
#include "tests/support/Programs.h"
#include "tools/script/ScriptCompiler.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Exit status of one kvtool run, with what it wrote to stdout and stderr.
struct ToolRun {
  int status;
  std::string out, err;
};

class ScriptToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_scripttool_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Puts the binary's path and the "script" verb before the arguments, sends stdout and stderr to
  // files in the temporary directory, waits up to 60 seconds for the exit status, then reads both
  // files back; each run overwrites the files of the one before.
  ToolRun Kvtool(std::vector<std::string> args) {
    args.insert(args.begin(), {std::string(KV_BIN_DIR) + "/kvtool", "script"});
    pid_t pid = test::Spawn(args, {}, m_dir / "out.txt", m_dir / "err.txt");
    ToolRun r{test::WaitFor(pid, std::chrono::seconds(60)), {}, {}};
    r.out = test::ReadAll(m_dir / "out.txt");
    r.err = test::ReadAll(m_dir / "err.txt");
    return r;
  }
  std::string Write(const std::string& name, const std::string& text) {
    // Binary mode keeps the source's bytes, including the UTF-8 text, exactly as given.
    std::ofstream(m_dir / name, std::ios::binary) << text;
    return (m_dir / name).string();
  }

  fs::path m_dir;
};

const char kSource[] =
    "// guide\n"
    "proc main()\n"
    "{\n"
    "  int n;\n"
    "  n = story - 1 - 2;\n"
    "  if (n > 0) call print(\"안녕\", n);\n"
    "};\n";

// Without -o the tree goes beside the source with the same stem, Guide.src giving Guide.scr; its
// bytes must equal an in-process compile and write of the same text.
TEST_F(ScriptToolTest, CompileWritesTheTreeBesideTheSource) {
  std::string src = Write("Guide.src", kSource);
  ToolRun r = Kvtool({"compile", src});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  SScriptTree want;
  std::string error;
  ASSERT_TRUE(ScriptCompile(kSource, "Guide.src", &want, &error)) << error;
  std::vector<uint8_t> bytes = ScriptWrite(want);
  EXPECT_EQ(test::ReadAll(m_dir / "Guide.scr"), std::string(bytes.begin(), bytes.end()));

  ASSERT_EQ(Kvtool({"compile", src, "-o", (m_dir / "other.bin").string()}).status, 0);
  EXPECT_EQ(test::ReadAll(m_dir / "other.bin"), std::string(bytes.begin(), bytes.end()));
}

TEST_F(ScriptToolTest, DumpAndDecompile) {
  std::string src = Write("Guide.src", kSource);
  ASSERT_EQ(Kvtool({"compile", src}).status, 0);
  std::string scr = (m_dir / "Guide.scr").string();

  ToolRun dump = Kvtool({"dump", scr});
  ASSERT_EQ(dump.status, 0) << dump.err;
  // Keeps everything up to and including the second newline, so only the first two dump lines are
  // compared.
  EXPECT_EQ(dump.out.substr(0, dump.out.find('\n', dump.out.find('\n') + 1) + 1),
            "      0  body [2]\n"
            "      2    proc [6]\n");
  EXPECT_NE(dump.out.find("token string \"안녕\"\n"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("token identifier 50001 (story)\n"), std::string::npos) << dump.out;

  ToolRun text = Kvtool({"decompile", scr});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("v10002 = story - 1 - 2;"), std::string::npos) << text.out;
  ASSERT_EQ(Kvtool({"decompile", scr, "-o", (m_dir / "back.src").string()}).status, 0);
  EXPECT_EQ(test::ReadAll(m_dir / "back.src"), text.out);
  ASSERT_EQ(Kvtool({"compile", (m_dir / "back.src").string()}).status, 0);
  EXPECT_EQ(test::ReadAll(m_dir / "back.scr"), test::ReadAll(scr));
}

// Exit status 1 means a compile or load error, with the message on stderr; status 2 means a usage
// error.
TEST_F(ScriptToolTest, ErrorsAndUsage) {
  std::string bad = Write("Bad.src", "proc main()\n  x = 1;\n;");
  ToolRun r = Kvtool({"compile", bad});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kvtool script: " + bad + ": 'x' in line 2 is not defined\n");
  EXPECT_FALSE(fs::exists(m_dir / "Bad.scr"));

  std::string broken = Write("Broken.scr", std::string("\x00\x02\x03\x00\x06\x63", 6));
  for (const char* verb : {"dump", "decompile"}) {
    ToolRun d = Kvtool({verb, broken});
    EXPECT_EQ(d.status, 1) << verb;
    EXPECT_EQ(d.err, "kvtool script: " + broken + ": offset 5: expected the token \"proc\", found kind 99\n") << verb;
  }

  EXPECT_EQ(Kvtool({"compile", (m_dir / "none.src").string()}).status, 1);
  // Each case is a missing argument, a dangling -o, a second source or an unknown option; each
  // should print the verb's usage line.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"compile"}, {"compile", "a.src", "-o"}, {"compile", "a.src", "b.src"}, {"dump"}, {"decompile", "--x"}}) {
    ToolRun u = Kvtool(args);
    EXPECT_EQ(u.status, 2) << args[0];
    EXPECT_NE(u.err.find("usage: kvtool script " + args[0]), std::string::npos) << u.err;
  }
}

}  // namespace
}  // namespace kv
