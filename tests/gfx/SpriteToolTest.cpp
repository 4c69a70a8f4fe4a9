/*
 * Runs the sprite command from the tool registry against files made in a temporary folder: a
 * palette with known entries and a character object file holding one animation set. The tests
 * check the info text, the colours and alpha of rendered PNGs with and without a remap table, a
 * contact sheet read from a data pack, and the exit codes for usage and data errors. The fixture
 * writes both files before each test and afterwards removes them along with the files the tests
 * may add.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/gfx/SpriteWriter.h"
#include "common/Png.h"
#include "tests/gfx/GfxFixtures.h"
#include "tools/Tool.h"

namespace kv {
namespace {

using Bytes = std::vector<uint8_t>;

// Finds the registered tool named sprite and calls its main with the command name prepended as the
// first argument. Standard output is returned through OUT when it is given; standard error is
// captured and dropped. A missing tool fails the test and returns -1.
int RunTool(std::vector<std::string> args, std::string* out = nullptr) {
  args.insert(args.begin(), "sprite");
  for (const auto& t : tool::Tools()) {
    if (std::strcmp(t.name, "sprite") != 0) continue;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc = t.main(args);
    std::string o = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    if (out) *out = o;
    return rc;
  }
  ADD_FAILURE() << "kvtool has no sprite command";
  return -1;
}

class SpriteTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place with a unique suffix, so tmpl then holds the
    // folder's name.
    char tmpl[] = "/tmp/kv_spritetool_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // A palette whose index i is (i, 255 - i, 7).
    for (int i = 0; i < 256; ++i)
      rgb[i * 3] = uint8_t(i), rgb[i * 3 + 1] = uint8_t(255 - i), rgb[i * 3 + 2] = 7;
    ASSERT_TRUE(WriteBytesToFile(Path("game.pal"), WritePaletteFile(rgb)));

    SAnimSetDesc set;
    set.name = "eric";
    // Frame 0 is 3 x 2 with one transparent pixel, and frame 1 is a single pixel of index 6.
    set.frames.push_back(MakeFrame(test::Raw({"12.", "345"}).data(), 3, 2));
    set.frames.push_back(MakeFrame(test::Raw({"6"}).data(), 1, 1));
    set.frames[0].points[0] = SPoint{1, 2};
    SAnimation walk;
    std::strcpy(walk.name, "WALK_0");
    walk.flag = 6;
    SAnimStep st;
    st.frame = 1;
    st.value2 = -5;
    st.value3 = 9;
    std::strcpy(st.text, "step");
    walk.steps.push_back(st);
    set.anims.push_back(walk);
    obr.kind = CObrFile::kCharacter;
    obr.version = 259;
    obr.records.push_back(Bytes(CObrFile::kCharacterRecordSize, 0));
    obr.animSets.push_back(set);
    ASSERT_TRUE(WriteBytesToFile(Path("eric.obr"), WriteObr(obr)));
  }
  // Removes every file the tests may create and then the folder.
  void TearDown() override {
    for (const char* f : {"game.pal", "eric.obr", "one.png", "sheet.png", "remap.tbl", "bad.obr"})
      unlink(Path(f).c_str());
    rmdir(dir.c_str());
  }
  std::string Path(const char* f) const { return dir + "/" + f; }

  std::string dir;
  uint8_t rgb[768];
  SObrDesc obr;
};

TEST_F(SpriteTool, InfoListsKindFramesAndAnimations) {
  std::string out;
  ASSERT_EQ(RunTool({"info", Path("eric.obr")}, &out), 0);
  EXPECT_NE(out.find("characters (CHR), version 259, 1 records, 1 sets"), std::string::npos) << out;
  EXPECT_NE(out.find("set \"eric\": 2 frames"), std::string::npos) << out;
  EXPECT_NE(out.find("frame 0: 3x2 anchor (1,2)"), std::string::npos) << out;
  EXPECT_NE(out.find("animation 0 \"WALK_0\" flag 6, 1 steps: 1(-5,9)\"step\""), std::string::npos) << out;
}

TEST_F(SpriteTool, RendersOneFrameWithThePaletteAndARemapTable) {
  ASSERT_EQ(
      RunTool({"render", Path("eric.obr"), Path("one.png"), "--frame", "0", "--palette", Path("game.pal")}),
      0);
  std::vector<uint8_t> px;
  int w, h;
  ASSERT_TRUE(PngReadRgba(Path("one.png"), &px, &w, &h));
  ASSERT_EQ(w, 3);
  ASSERT_EQ(h, 2);
  EXPECT_EQ((Bytes{px[0], px[1], px[2], px[3]}), (Bytes{1, 254, 7, 255}));  // index 1
  EXPECT_EQ(px[2 * 4 + 3], 0);                                              // transparent
  // Pixel 5, at row 1 column 2, has index 5, and in this palette the red channel equals the index.
  EXPECT_EQ(px[5 * 4], 5);

  Bytes table(256);
  // The table adds 100, so frame 1's index 6 renders with the red of entry 106: the remap is
  // applied before the palette.
  for (int i = 0; i < 256; ++i) table[size_t(i)] = uint8_t(i + 100);
  ASSERT_TRUE(WriteBytesToFile(Path("remap.tbl"), table));
  ASSERT_EQ(RunTool({"render", Path("eric.obr"), Path("one.png"), "--frame", "1", "--palette",
                     Path("game.pal"), "--remap", Path("remap.tbl")}),
            0);
  ASSERT_TRUE(PngReadRgba(Path("one.png"), &px, &w, &h));
  ASSERT_EQ(w * h, 1);
  EXPECT_EQ(px[0], 106);
}

TEST_F(SpriteTool, ContactSheetAndPackInput) {
  // The pack holds the object file and a palette entry, and the object is named by its path inside
  // the pack.
  test::TempPack pack({{"eric.obr", WriteObr(obr)}, {"Korvan.PAL", WritePaletteFile(rgb)}});
  ASSERT_TRUE(pack.Ok());
  ASSERT_EQ(
      RunTool({"render", "data\\eric.obr", Path("sheet.png"), "--pack", pack.Path(), "--remap", "shade:7"}),
      0);
  std::vector<uint8_t> px;
  int w, h;
  ASSERT_TRUE(PngReadRgba(Path("sheet.png"), &px, &w, &h));
  // Two frames in cells of the largest frame plus a 2-pixel border: 2 x 1 cells of 5 x 4.
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 4);
  // Each cell has a 1-pixel margin on every side, so frame 0 starts at (1, 1): cells are 3 + 2 = 5
  // wide and 2 + 2 = 4 high.
  EXPECT_EQ(px[(1 * 10 + 1) * 4 + 3], 255);  // the first pixel of frame 0 is drawn
}

TEST_F(SpriteTool, Failures) {
  // Exit code 2 marks usage errors, a missing argument or a non-numeric frame; 1 marks failures in
  // the data: a missing file, a frame past the end, shade 9 and a truncated file.
  EXPECT_EQ(RunTool({"render"}), 2);
  EXPECT_EQ(RunTool({"info", Path("eric.obr"), "--frame", "x"}), 2);
  EXPECT_EQ(RunTool({"info", Path("missing.obr")}), 1);
  EXPECT_EQ(RunTool({"render", Path("eric.obr"), Path("one.png"), "--frame", "9"}), 1);
  EXPECT_EQ(RunTool({"render", Path("eric.obr"), Path("one.png"), "--remap", "shade:9"}), 1);
  Bytes bad = WriteObr(obr);
  bad.resize(bad.size() - 5);
  ASSERT_TRUE(WriteBytesToFile(Path("bad.obr"), bad));
  EXPECT_EQ(RunTool({"info", Path("bad.obr")}), 1);
  EXPECT_EQ(RunTool({"render", Path("bad.obr"), Path("one.png")}), 1);
}

}  // namespace
}  // namespace kv
