// Golden frames of the interface drawn from the generated pack: the start screen, every
// top-level element alone, the options, the confirmation box and an English caption;
// and `kvtool ui` itself. KV_UPDATE_EXPECTED=1 (or --update-expected) rewrites the
// frames in tests/ui/golden/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Png.h"
#include "tests/support/Programs.h"
#include "tools/UiTool.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using tool::SUiFrame;
using tool::SUiRenderRequest;

// Any failure to open the file at KV_PACK_PATH counts as no pack. The fixtures below then skip
// instead of fail, so a build without the generated pack reports skips.
bool HavePack() {
  std::ifstream f(KV_PACK_PATH, std::ios::binary);
  return bool(f);
}

// Update mode is on when the variable is exactly "1" or the flag appears among the test's
// arguments. Other values such as "true" leave it off. Each CheckGolden call checks this again.
bool UpdateExpected() {
  if (const char* e = std::getenv("KV_UPDATE_EXPECTED"); e && std::string(e) == "1") return true;
  for (const std::string& a : ::testing::internal::GetArgvs())
    if (a == "--update-expected") return true;
  return false;
}

// Golden frames live under the source tree rather than the build tree, so update mode rewrites the
// files kept with the sources.
fs::path GoldenPath(const std::string& name) {
  return fs::path(KV_SOURCE_DIR) / "tests/ui/golden" / (name + ".png");
}

// A decoded image with four bytes per pixel, row after row, and the size read from the file.
struct SRgba {
  std::vector<uint8_t> px;
  int w = 0, h = 0;
};

bool ReadRgba(const fs::path& p, SRgba* img) {
  return PngReadRgba(p.string(), &img->px, &img->w, &img->h);
}

// The request is taken by copy and its pack is always overwritten, so callers never set it. A
// nonzero result is a non-fatal failure carrying the error text, and the frame is returned anyway;
// the size assertion in CheckGolden then stops checking a frame that was never filled.
SUiFrame Render(SUiRenderRequest req) {
  req.pack = KV_PACK_PATH;
  SUiFrame f;
  std::string error;
  EXPECT_EQ(tool::RenderInterface(req, &f, &error), 0) << error;
  return f;
}

// Compares the frame with its golden file pixel by pixel (as colours, so the file's own
// palette order does not matter); a differing frame is kept in test-logs/ui.
void CheckGolden(const SUiFrame& f, const std::string& name) {
  // This assertion guards the write below, which reads a full kUiFrameW by kUiFrameH block of
  // indices from pixels.
  ASSERT_EQ(f.pixels.size(), size_t(tool::kUiFrameW) * tool::kUiFrameH);
  // The frame is first written as an indexed PNG under its own palette. That one file is either
  // copied over the golden one or decoded and compared with it.
  const fs::path out = fs::path(::testing::TempDir()) / ("ui_" + name + ".png");
  ASSERT_TRUE(PngWriteIndexed(out.string(), f.pixels.data(), tool::kUiFrameW, tool::kUiFrameH, tool::kUiFrameW,
                              f.palette));
  const fs::path golden = GoldenPath(name);
  // In update mode the fresh frame becomes the golden file and nothing is compared, so the check
  // passes whatever was drawn.
  if (UpdateExpected()) {
    fs::create_directories(golden.parent_path());
    fs::copy_file(out, golden, fs::copy_options::overwrite_existing);
    return;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; KV_UPDATE_EXPECTED=1 writes it";
  SRgba want, got;
  ASSERT_TRUE(ReadRgba(golden, &want));
  ASSERT_TRUE(ReadRgba(out, &got));
  // The loop below walks want.px and indexes got.px at the same offsets, relying on these equal
  // dimensions.
  ASSERT_EQ(got.w, want.w);
  ASSERT_EQ(got.h, want.h);
  size_t diff = 0;
  // Each four-byte RGBA group is compared whole, so a pixel that differs in any channel counts
  // once.
  for (size_t i = 0; i < want.px.size(); i += 4) diff += std::memcmp(&want.px[i], &got.px[i], 4) != 0;
  if (diff) {
    // The differing frame is copied under the build directory as NAME.actual.png, replacing any
    // left by an earlier run.
    const fs::path keep = fs::path(KV_BUILD_DIR) / "test-logs" / "ui";
    fs::create_directories(keep);
    fs::copy_file(out, keep / (name + ".actual.png"), fs::copy_options::overwrite_existing);
  }
  EXPECT_EQ(diff, 0u) << name << ": " << diff << " pixels differ; the frame is kept in test-logs/ui";
}

// Compares palette indices, not colours, so it is meaningful only for frames drawn with the same
// palette. Pixels beyond the shorter buffer are not counted.
size_t PixelsDiffering(const SUiFrame& a, const SUiFrame& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
  return n;
}

class UiGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HavePack()) GTEST_SKIP() << "no generated pack at " << KV_PACK_PATH;
  }
};

TEST_F(UiGolden, Screens) {
  struct SCase {
    const char* name;
    std::vector<int> open;
    bool english;
    int mouseX, mouseY;
  };
  const SCase cases[] = {
      {"start", {}, false, -1, -1},
      {"options", {37, 38, 39, 40, 41}, false, -1, -1},
      {"confirm", {36}, false, -1, -1},
      // The game menu's own texts are pictures; the hovered tab's caption is the text
      // that changes with the language.
      {"english_menu_tab_caption", {35}, true, 15, 100},
      {"korean_menu_tab_caption", {35}, false, 15, 100},
  };
  // Each case renders one request and compares it with the golden file named after the case.
  // SCOPED_TRACE adds the case name to any failure CheckGolden reports.
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    SUiRenderRequest req;
    req.open = c.open;
    req.english = c.english;
    req.mouseX = c.mouseX;
    req.mouseY = c.mouseY;
    CheckGolden(Render(req), c.name);
  }
}

TEST_F(UiGolden, TheLanguageChangesOnlyTheCaptionText) {
  SUiRenderRequest req;
  req.open = {35};
  req.mouseX = 15;
  req.mouseY = 100;
  // The same request is rendered twice, changing only the language flag, so any difference comes
  // from the language.
  const SUiFrame korean = Render(req);
  req.english = true;
  const SUiFrame english = Render(req);
  const size_t diff = PixelsDiffering(korean, english);
  // More than 20 differing indices shows that the caption text really changed.
  EXPECT_GT(diff, 20u);
  // Only around the caption, which is drawn beside the hovered tab.
  size_t outside = 0;
  for (int y = 0; y < tool::kUiFrameH; ++y)
    for (int x = 0; x < tool::kUiFrameW; ++x) {
      const size_t i = size_t(y) * tool::kUiFrameW + size_t(x);
      // A difference counts as outside unless it lies in rows 70 to 109 and columns 0 to 199, the
      // band around the pointer at (15,100). A change at (250,90) would count; one at (150,90)
      // would not.
      outside += korean.pixels[i] != english.pixels[i] && !(y >= 70 && y < 110 && x < 200);
    }
  EXPECT_EQ(outside, 0u);
}

// Each top-level element opened alone and slid into place: it draws something, and the
// frame is its golden one.
TEST_F(UiGolden, EveryTopLevelElementAlone) {
  std::vector<int> ids;
  std::string error;
  // The top-level ids come from the pack itself, and the count of 37 is pinned so that an added or
  // lost element fails here.
  ASSERT_EQ(tool::TopLevelIds(KV_PACK_PATH, &ids, &error), 0) << error;
  ASSERT_EQ(ids.size(), 37u);
  // The baseline is an alone render with nothing open. Each element must change more than 100
  // indices against it to show that it draws something.
  SUiRenderRequest none;
  none.alone = true;
  const SUiFrame empty = Render(none);
  for (int id : ids) {
    SCOPED_TRACE("element " + std::to_string(id));
    SUiRenderRequest req;
    req.alone = true;
    req.open = {id};
    const SUiFrame f = Render(req);
    EXPECT_GT(PixelsDiffering(f, empty), 100u) << "element " << id << " draws nothing";
    // These window_ID files are also the tiles the sheet test compares against, so that test needs
    // them to exist.
    CheckGolden(f, "window_" + std::to_string(id));
  }
}

TEST_F(UiGolden, OpeningAnElementThatExcludesAnotherShowsOnlyTheLater) {
  // The game menu closes the inventory when it opens (as in the game, in the same call).
  SUiRenderRequest both;
  // Both the inventory (9) and the game menu (35) go into one request. The result must match the
  // frame with the menu alone, index for index.
  both.open = {9, 35};
  SUiRenderRequest menu;
  menu.open = {35};
  EXPECT_EQ(PixelsDiffering(Render(both), Render(menu)), 0u);
}

TEST(UiIdList, Parses) {
  struct SCase {
    const char* text;
    bool ok;
    std::vector<int> ids;
  };
  // Accepted text is comma-separated runs of digits, and leading zeros are allowed ("0010" gives
  // 10). Empty fields, signs, spaces, other separators, trailing letters and a value as large as
  // 99999 are all rejected.
  const SCase cases[] = {
      {"2", true, {2}},        {"37,38,39", true, {37, 38, 39}}, {"0010", true, {10}},
      {"", false, {}},         {",", false, {}},                 {"2,", false, {}},
      {",2", false, {}},       {"2,,3", false, {}},              {"-1", false, {}},
      {"+3", false, {}},       {"3a", false, {}},                {" 3", false, {}},
      {"99999", false, {}},    {"2;3", false, {}},
  };
  for (const SCase& c : cases) {
    std::vector<int> ids;
    EXPECT_EQ(tool::ParseIdList(c.text, &ids), c.ok) << '"' << c.text << '"';
    // The id list is compared only for accepted text; what a rejected parse leaves in ids is not
    // checked.
    if (c.ok) EXPECT_EQ(ids, c.ids) << '"' << c.text << '"';
  }
}

// ---- The program ----------------------------------------------------------------------------

class UiToolProgram : public UiGolden {
 protected:
  fs::path dir;

  void SetUp() override {
    UiGolden::SetUp();
    // A skipped base SetUp leaves dir empty, and TearDown then removes nothing.
    if (IsSkipped()) return;
    // The process id in the directory name keeps separate test processes from sharing out.txt and
    // err.txt.
    dir = fs::path(::testing::TempDir()) / ("kvtool_ui_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  // The kvtool binary and its "ui" subcommand go in front of the given arguments. Output and
  // errors go to files in dir that each run overwrites. The wait is limited to limit seconds, and
  // the tests read its result as the exit code: 0 for success, 2 for usage errors.
  int Run(std::vector<std::string> args, std::string* err = nullptr, int limit = 120) {
    args.insert(args.begin(), {std::string(KV_BIN_DIR) + "/kvtool", "ui"});
    const pid_t pid = test::Spawn(args, {}, dir / "out.txt", dir / "err.txt");
    const int rc = test::WaitFor(pid, std::chrono::seconds(limit));
    if (err) *err = test::ReadAll(dir / "err.txt");
    return rc;
  }
};

TEST_F(UiToolProgram, RenderWritesTheFrameTheFrameworkDraws) {
  const fs::path png = dir / "frame.png";
  // The program's frame is compared with an in-process render of the same request. Both are
  // decoded to RGBA, so palette order does not matter, and they must match byte for byte.
  ASSERT_EQ(Run({"render", png.string(), "--pack", KV_PACK_PATH, "--open", "6,10", "--english"}), 0);
  SUiRenderRequest req;
  req.open = {6, 10};
  req.english = true;
  const SUiFrame f = Render(req);
  const fs::path mine = dir / "mine.png";
  ASSERT_TRUE(PngWriteIndexed(mine.string(), f.pixels.data(), 800, 600, 800, f.palette));
  SRgba a, b;
  ASSERT_TRUE(ReadRgba(png, &a));
  ASSERT_TRUE(ReadRgba(mine, &b));
  EXPECT_EQ(a.w, 800);
  EXPECT_EQ(a.h, 600);
  EXPECT_TRUE(a.px == b.px);
}

TEST_F(UiToolProgram, BadArgumentsAndAMissingPackAreUsageErrors) {
  const std::string png = (dir / "x.png").string();
  struct SCase {
    std::vector<std::string> args;
    const char* message;
  };
  // Each bad call must exit with 2, print its message on standard error and create no PNG. Because
  // the file is never made, one path serves every case. The ids 1, 43 and 99 parse but are refused
  // as top-level elements.
  const SCase cases[] = {
      {{"render", png, "--pack", (dir / "none.dat").string()}, "no resource pack"},
      {{"sheet", png, "--pack", (dir / "none.dat").string()}, "no resource pack"},
      {{"render", png, "--pack", KV_PACK_PATH, "--open", "2,,3"}, "--open takes ids"},
      {{"render", png, "--pack", KV_PACK_PATH, "--open", "abc"}, "--open takes ids"},
      {{"render", png, "--pack", KV_PACK_PATH, "--open", "99"}, "no top-level element with id 99"},
      {{"render", png, "--pack", KV_PACK_PATH, "--open", "1"}, "no top-level element with id 1"},
      {{"render", png, "--pack", KV_PACK_PATH, "--open", "43"}, "no top-level element with id 43"},
      {{"render", png, "--pack", KV_PACK_PATH, "--mouse", "800,10"}, "--mouse takes"},
      {{"render", png, "--pack", KV_PACK_PATH, "--open"}, "--open needs a value"},
      {{"render", png, "--bogus"}, "unknown option"},
      {{"sheet", png, "--open", "2"}, "usage"},
      {{"render"}, "usage"},
      {{"draw", png}, "usage"},
  };
  for (const SCase& c : cases) {
    std::string err;
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(Run(c.args, &err), 2) << joined;
    EXPECT_NE(err.find(c.message), std::string::npos) << joined << "\n" << err;
    EXPECT_FALSE(fs::exists(png)) << joined;
  }
  // A file that is no pack.
  std::ofstream(dir / "junk.dat") << "not a pack";
  std::string err;
  EXPECT_EQ(Run({"render", png, "--pack", (dir / "junk.dat").string()}, &err), 2);
  EXPECT_NE(err.find("not a readable resource pack"), std::string::npos) << err;
}

TEST_F(UiToolProgram, HelpDescribesBothCommands) {
  // The help text goes to standard output, which Run captured in out.txt.
  ASSERT_EQ(Run({"--help"}), 0);
  const std::string out = test::ReadAll(dir / "out.txt");
  for (const char* s : {"ui render OUT.png", "ui sheet OUT.png", "--open", "--english", "--pack", "--mouse"})
    EXPECT_NE(out.find(s), std::string::npos) << s;
}

// The sheet's tiles are the elements alone, in the tree's order, six a row under a label
// strip of 20 rows.
TEST_F(UiToolProgram, SheetHoldsEveryElementAloneUnderItsLabel) {
  std::vector<int> ids;
  std::string error;
  ASSERT_EQ(tool::TopLevelIds(KV_PACK_PATH, &ids, &error), 0) << error;
  const fs::path png = dir / "sheet.png";
  // Rendering every element takes longer, so this run gets 280 seconds instead of the default 120.
  ASSERT_EQ(Run({"sheet", png.string(), "--pack", KV_PACK_PATH}, nullptr, 280), 0);
  SRgba sheet;
  ASSERT_TRUE(ReadRgba(png, &sheet));
  // The row count rounds up. For 37 ids, (37+5)/6 is 7 rows, so the sheet is 4800 by 4340 pixels.
  const int rows = (int(ids.size()) + 5) / 6;
  ASSERT_EQ(sheet.w, 6 * 800);
  ASSERT_EQ(sheet.h, rows * 620);
  for (size_t n = 0; n < ids.size(); ++n) {
    SCOPED_TRACE("element " + std::to_string(ids[n]));
    SRgba tile;
    ASSERT_TRUE(ReadRgba(GoldenPath("window_" + std::to_string(ids[n])), &tile));
    // Tile n sits in column n%6 and row n/6 of 620-pixel cells: a 20-row label strip, then the 800
    // by 600 frame. For n = 7, x0 is 800 and y0 is 620, so the frame starts at row 640.
    const int x0 = int(n % 6) * 800, y0 = int(n / 6) * 620;
    size_t diff = 0;
    // Each of the 600 frame rows is compared as 3200 bytes with the same row of the element's
    // golden frame, counting the rows that differ.
    for (int y = 0; y < 600; ++y)
      diff += std::memcmp(&sheet.px[(size_t(y0 + 20 + y) * size_t(sheet.w) + size_t(x0)) * 4],
                          &tile.px[size_t(y) * 800 * 4], 800 * 4) != 0;
    EXPECT_EQ(diff, 0u) << "rows differing from the element's golden frame";
    // The label strip carries text: more than one colour in it.
    const uint8_t* first = &sheet.px[(size_t(y0) * size_t(sheet.w) + size_t(x0)) * 4];
    bool text = false;
    for (int y = 0; y < 20 && !text; ++y)
      for (int x = 0; x < 60 && !text; ++x)
        text = std::memcmp(&sheet.px[(size_t(y0 + y) * size_t(sheet.w) + size_t(x0 + x)) * 4], first, 4) != 0;
    EXPECT_TRUE(text) << "no label";
  }
}

}  // namespace
}  // namespace kv
