/*
 * Runs the `kvtool text` command as a child process and checks its exit status and standard output
 * for code conversions, for typed key sequences and for rendering to PNG. Kvtool builds the
 * command line from KV_BIN_DIR, discards standard error, and reports -1 when the process cannot be
 * started or does not exit normally. The render test writes solid-block fonts into a temporary
 * directory, both as loose files and inside a pack, then counts white and black pixels in the PNG
 * it reads back. The shown cases use exit 0 for success, 1 for input that cannot be converted or
 * loaded, and 2 for malformed arguments.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "client/gfx/FontWriter.h"
#include "common/PackWriter.h"
#include "common/Png.h"
#include "tests/text/TextFixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status;
  std::string out;
};

ToolRun Kvtool(const std::string& args) {
  // The arguments go into a shell command as they are, so the cases quote their own text where the
  // shell would split or expand it.
  const std::string cmd = std::string(KV_BIN_DIR) + "/kvtool text " + args + " 2>/dev/null";
  ToolRun r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose returns a wait status rather than an exit code; only a normal exit is decoded, and a
  // signal gives -1.
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp rewrites the six X characters in place, which is why the template is a writable
    // array and not a string literal.
    char t[] = "/tmp/kvtexttoolXXXXXX";
    path = mkdtemp(t);
  }
  // Removes the directory together with every font, pack and PNG a test wrote into it.
  ~TempDir() { fs::remove_all(path); }
};

TEST(TextTool, ConvertsBothWays) {
  struct Case {
    const char* args;
    int status;
    const char* out;
  } cases[] = {
      {"johab 8861 0x8862 41", 0,
       "johab 8861 cp949 B0A1 U+AC00 가\njohab 8862 cp949 B0A2 U+AC01 각\njohab 41 cp949 41 U+0041 A\n"},
      {"cp949 B0A1A4BB", 0, "johab 8861 cp949 B0A1 U+AC00 가\njohab C441 cp949 A4BB U+314B ㅋ\n"},
      {"cp949 FFFF", 1, "johab - cp949 FFFF U+---- -\n"},
      {"johab 88", 1, "johab 88 incomplete character\n"},
      {"johab 8G61", 2, ""},
      {"johab", 2, ""},
  };
  // In these cases an unconvertible code (FFFF) or an incomplete one (88) exits 1 but still prints
  // a line, while a bad hex digit or a missing code exits 2 with no output.
  for (const auto& c : cases) {
    ToolRun r = Kvtool(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
}

TEST(TextTool, TypesIntoTheEntryLine) {
  struct Case {
    const char* args;
    int status;
    const char* out;
  } cases[] = {
      {"keys rksk", 0, "가나\n88 61 90 61\n2\n"},
      {"keys 'rkfr<'", 0, "가\n88 61\n0\n"},
      {"keys '{hangul}Hi{hangul}rk{left}{del}'", 0, "Hi\n48 69\n2\n"},
      {"keys '{tab}x'", 0, "        ㅌ\n20 20 20 20 20 20 20 20 C8 41\n8\n"},
      {"keys '{nope}'", 2, ""},
      {"keys '{home'", 2, ""},
  };
  // Each successful run prints three lines: the resulting text, its bytes in hex, and a number. An
  // unknown or unclosed brace name exits 2 and prints nothing.
  for (const auto& c : cases) {
    ToolRun r = Kvtool(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
}

// Fonts whose every glyph is a solid block, so that pixels are easy to count.
void WriteBlockFonts(const fs::path& dir, std::vector<uint8_t>* hangulOut, std::vector<uint8_t>* latinOut) {
  // Only the initial parts get pixels: the left byte of all 16 rows, an 8 x 16 block. The vowel
  // and final parts stay as constructed.
  CHangulFont h;
  for (auto& set : h.initial)
    for (auto& g : set)
      for (int y = 0; y < 16; ++y) g[y * 2] = 0xFF;  // left half of the cell
  // Each Latin glyph gets its left 4 columns set on rows 4 to 11, a 4 x 8 block.
  CLatinFont l;
  for (auto& g : l.glyph)
    for (int y = 4; y < 12; ++y) g[y] = 0xF0;
  *hangulOut = WriteHangulFont(h);
  *latinOut = WriteLatinFont(l);
  ASSERT_TRUE(WriteFontFile((dir / "Shan.fnt").string(), *hangulOut));
  ASSERT_TRUE(WriteFontFile((dir / "Seng.fnt").string(), *latinOut));
}

int CountRgb(const std::vector<uint8_t>& rgba, uint8_t r, uint8_t g, uint8_t b) {
  int n = 0;
  // Steps four bytes per pixel and ignores alpha; the i + 3 bound skips any incomplete pixel at
  // the end.
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) n += rgba[i] == r && rgba[i + 1] == g && rgba[i + 2] == b;
  return n;
}

TEST(TextTool, RendersWithTheFonts) {
  TempDir dir;
  std::vector<uint8_t> hangul, latin;
  WriteBlockFonts(dir.path, &hangul, &latin);
  const std::string png = (dir.path / "out.png").string();

  ToolRun r = Kvtool("render '가A' " + png + " --fonts " + dir.path.string() + " --shadow off");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<uint8_t> rgba;
  int w, h;
  ASSERT_TRUE(PngReadRgba(png, &rgba, &w, &h));
  // The size follows from the advances 12 and 6 and the 16-pixel line, plus fixed extras of 2 and
  // 8 pixels.
  EXPECT_EQ(w, 12 + 6 + 2 + 8);
  EXPECT_EQ(h, 16 + 2 + 8);
  // White is exactly the two blocks, 8 x 16 + 4 x 8 = 160 pixels, and with --shadow off there is
  // no black.
  EXPECT_EQ(CountRgb(rgba, 255, 255, 255), 8 * 16 + 4 * 8);
  EXPECT_EQ(CountRgb(rgba, 0, 0, 0), 0);

  // Through a pack and the code page 949 conversion, with the shadow.
  const std::string pack = (dir.path / "fonts.dat").string();
  {
    CResFileWriter wr;
    ASSERT_TRUE(wr.Create(pack.c_str()));
    uint32_t stamp[2] = {0, 0};
    ASSERT_TRUE(wr.Append("Shan.fnt", hangul.data(), static_cast<uint32_t>(hangul.size()), stamp));
    ASSERT_TRUE(wr.Append("Seng.fnt", latin.data(), static_cast<uint32_t>(latin.size()), stamp));
    ASSERT_TRUE(wr.Finish());
  }
  // The printf inside $(...) puts a real newline between the two characters, so the text takes two
  // lines and the height grows by 16.
  r = Kvtool("render \"$(printf '가\\nA')\" " + png + " --pack " + pack + " --cp949");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(PngReadRgba(png, &rgba, &w, &h));
  EXPECT_EQ(h, 32 + 2 + 8);
  EXPECT_EQ(CountRgb(rgba, 255, 255, 255), 8 * 16 + 4 * 8);
  // Without --shadow off the render draws black shadow pixels, while the white count is unchanged.
  EXPECT_GT(CountRgb(rgba, 0, 0, 0), 0);

  // A missing pack or font directory exits 1, and an out-of-range colour exits 2 like the other
  // argument errors.
  EXPECT_EQ(Kvtool("render x " + png + " --pack " + (dir.path / "none.dat").string()).status, 1);
  EXPECT_EQ(Kvtool("render x " + png + " --fonts /nonexistent").status, 1);
  EXPECT_EQ(Kvtool("render x " + png + " --colour 300").status, 2);
}

}  // namespace
}  // namespace kv
