// The interface sprites of the generated pack, read back through the client's loader and
// checked against what the window code relies on: frame counts of each kind of widget,
// frames large enough for every child and text the windows place on them, windows that
// fit the screen where they open, plain areas under drawn text, and the screenshot sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "client/gfx/SpriteWriter.h"
#include "client/gfx/SpritesEx.h"
#include "common/ResFile.h"
#include "tools/content/Content.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

class InterfacePack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PackSetPath(KV_PACK_PATH);
    ASSERT_EQ(PackOpen(), 0) << "no generated pack at " << KV_PACK_PATH;
  }
  static void TearDownTestSuite() { PackClose(); }

  static std::vector<uint8_t> Read(const std::string& name) {
    CResFile f;
    if (!f.Open(name.c_str())) return {};
    std::vector<uint8_t> d(f.GetLength());
    f.Read(d.data(), d.size());
    return d;
  }

  // Frame F decoded into width x height indices, 255 where transparent.
  static std::vector<uint8_t> Pixels(const CSlrSprite& s, int f) {
    const CSlrSprite::SFrame* fr = s.GetFrameData(f);
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    if (!fr || !DecodeRle(fr->picture.data(), fr->picture.size(), &px, &w, &h)) return {};
    return px;
  }

  static CSlrSprite Load(const std::string& name) {
    CSlrSprite s;
    EXPECT_EQ(s.Load(("data\\" + name + ".slr").c_str()), 0) << name;
    return s;
  }
};

struct SRow {
  std::string name, kind;
  int width, height, frames;
  std::string ko;
};

std::vector<SRow> TableRows() {
  std::vector<SRow> rows;
  for (const auto& l : content::ReadTable(fs::path(KV_SOURCE_DIR) / "content/interface/interface.txt"))
    rows.push_back({l[0], l[1], l.Int(2), l.Int(3), l.Int(4), l[5]});
  return rows;
}

TEST_F(InterfacePack, EveryTableSpriteLoadsWithItsFramesSizesAndHitRectangles) {
  const auto rows = TableRows();
  ASSERT_GE(rows.size(), 102u);
  for (const SRow& r : rows) {
    CSlrSprite s = Load(r.name);
    ASSERT_EQ(s.GetFrameCount(), r.frames) << r.name;
    // The sprite's size is its last frame's; every frame has that size.
    EXPECT_EQ(s.GetWidth(), r.width) << r.name;
    EXPECT_EQ(s.GetHeight(), r.height) << r.name;
    for (int f = 0; f < r.frames; ++f) {
      EXPECT_EQ(s.GetSize(f).x, r.width) << r.name << " frame " << f;
      EXPECT_EQ(s.GetSize(f).y, r.height) << r.name << " frame " << f;
      const SRect r0 = s.GetRect(f, 0);
      EXPECT_LT(r0.left, r0.right) << r.name << " frame " << f << " has no hit rectangle 0";
      for (int i = 0; i < 4; ++i) {
        const SRect h = s.GetRect(f, i);
        if (h.left == 0 && h.top == 0 && h.right == 0 && h.bottom == 0) continue;
        EXPECT_TRUE(h.left >= 0 && h.top >= 0 && h.right <= r.width && h.bottom <= r.height && h.left < h.right &&
                    h.top < h.bottom)
            << r.name << " frame " << f << " rectangle " << i;
      }
      const auto px = Pixels(s, f);
      ASSERT_EQ(px.size(), size_t(r.width) * size_t(r.height)) << r.name << " frame " << f;
      if (r.kind != "shadow")
        EXPECT_GT(std::count_if(px.begin(), px.end(), [](uint8_t v) { return v != 255; }), r.width)
            << r.name << " frame " << f << " is (nearly) empty";
    }
  }
}

// Every interface picture that the client's code names by a literal is in the pack.
TEST_F(InterfacePack, EverySpriteTheInterfaceCodeNamesExists) {
  const std::regex literal("\"((?:data\\\\\\\\)?[A-Za-z0-9_]+\\.slr)\"");
  std::set<std::string> names;
  const fs::path ui = fs::path(KV_SOURCE_DIR) / "client/ui";
  if (!fs::exists(ui)) GTEST_SKIP() << "no interface code yet";
  for (const auto& e : fs::recursive_directory_iterator(ui)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) names.insert((*it)[1]);
  }
  EXPECT_GE(names.size(), 50u);
  for (const std::string& n : names) {
    const std::string name = std::regex_replace(n, std::regex("\\\\\\\\"), "\\");
    EXPECT_FALSE(Read(name).empty()) << name << " is named in client/ui but not in the pack";
  }
}

// What the widgets draw: buttons four distinct states, radio buttons a selected frame
// unlike the normal one, tab strips a highlight for each tab at frame i + n that differs
// from the tab, tabs no taller than the strip's 70-pixel step.
TEST_F(InterfacePack, WidgetFramesFollowTheirKind) {
  for (const SRow& r : TableRows()) {
    CSlrSprite s = Load(r.name);
    ASSERT_EQ(s.GetFrameCount(), r.frames) << r.name;
    if (r.kind == "button" || r.kind == "arrow" || r.kind == "knob" || r.kind == "sockets") {
      ASSERT_EQ(r.frames, 4) << r.name;
      for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) EXPECT_NE(Pixels(s, a), Pixels(s, b)) << r.name << " " << a << "/" << b;
    } else if (r.kind == "radio") {
      ASSERT_EQ(r.frames, 3) << r.name;
      EXPECT_NE(Pixels(s, 0), Pixels(s, 2)) << r.name;
      EXPECT_NE(Pixels(s, 0), Pixels(s, 1)) << r.name;
    } else if (r.kind == "tabs") {
      ASSERT_EQ(r.frames % 2, 0) << r.name;
      const int n = r.frames / 2;
      for (int i = 0; i < n; ++i) {
        EXPECT_NE(Pixels(s, i), Pixels(s, i + n)) << r.name << " tab " << i;
        EXPECT_LE(s.GetSize(i).y, 70) << r.name;
        EXPECT_LE(s.GetRect(i, 0).bottom, 70) << r.name;
        if (i > 0) EXPECT_NE(Pixels(s, i), Pixels(s, 0)) << r.name << " tab " << i << " looks like tab 0";
      }
    }
  }
  struct {
    const char* name;
    int tabs;
  } strips[] = {{"MainTab", 5}, {"SimTab", 5}, {"HQTab", 4}, {"AblTab", 3}};
  for (const auto& t : strips) EXPECT_EQ(Load(t.name).GetFrameCount(), 2 * t.tabs) << t.name;
  struct {
    const char* name;
    int frames;
  } fixed[] = {{"CheckBox", 2}, {"ScrPnt", 2}, {"Face", 12},     {"GameMenu", 3},
               {"MenuPointer", 9}, {"BullTab", 4}, {"TechCube", 40}};
  for (const auto& f : fixed) EXPECT_EQ(Load(f.name).GetFrameCount(), f.frames) << f.name;
  const CSlrSprite knob = Load("SlideBtn");
  EXPECT_EQ(knob.GetWidth(), 20);
  EXPECT_EQ(knob.GetHeight(), 20);
  // The check box draws its mark's frame v: ticked and empty must look different.
  const CSlrSprite check = Load("CheckBox");
  EXPECT_NE(Pixels(check, 0), Pixels(check, 1));
}

// Where the windows open and what they place on themselves (window coordinates).
struct SExtent {
  const char* sprite;
  int openX, openY;  // where frame 0 is drawn on the 800 x 600 screen
  int needRight, needBottom;  // frame 0 must reach at least this far
};

const SExtent kExtents[] = {
    {"BigChat", 0, 0, 785, 424},        // line 33 at y 30 ... line 6 at 408, from x 25
    {"ChatWin", 0, 448, 776, 135},      // input to (520, 130); gauges to x 776; the number at y 119
    {"StatusWin", 528, 0, 228, 576},    // values centred on 174; hover caption at (30, 560)
    {"InvWin", 528, 0, 263, 576},       // grid to (237, 549); scroll track at x 247 to 535
    {"ActWin", 528, 0, 243, 403},       // lists (28, 333) 175 x 70; scroll bars at x 227
    {"ReactWin", 528, 0, 243, 275},     //
    {"SupWin", 528, 0, 243, 145},       //
    {"ParaCtrl", 528, 0, 250, 428},     // remaining points centred at (215, 412)
    {"GrpWin", 64, 61, 661, 395},       // input (25, 365)-(515, 395); leader at (602, 290)
    {"ProfileWin", 236, 93, 300, 300},  // input (25, 270)-(300, 300); profile line to x 280
    {"BullWin", 96, 76, 390, 344},      // row 14 at y 328
    {"MailWin", 96, 76, 390, 344},      //
    {"BullReadWin", 94, 76, 420, 357},  // body line 16 at y 341, title from x 360
    {"MailReadWin", 94, 76, 420, 357},  //
    {"SearchWin", 288, 221, 200, 50},   // input (25, 25)-(200, 50)
    {"MarketWin", 170, 100, 446, 336},  // list (16, 93) 410 x 243; scroll bar at x 430
    {"RankWin", 170, 100, 388, 241},    // six lines of 63 characters from (10, 100)
    {"RankFndWin", 256, 250, 252, 91},  // input (121, 69)-(252, 91)
    {"HelpWin", 528, 0, 242, 270},      // list (36, 80) 190 x 190; scroll bar at x 226
    {"AreYouSure", 230, 240, 300, 31},  // no area up to x 300, y 30
    {"HQ", 528, 0, 260, 526},           // values centred on 200 down to y 510
    {"BaseFac", 528, 0, 242, 516},      // progress bar to (242, 497); panel lines to y 500
    {"TechCubeBox", 0, 0, 500, 400},    // 5 x 4 cells of 100
    {"MusicVol", 300, 100, 218, 70},    // track (3, 53)-(218, 70)
    {"SoundVol", 300, 175, 218, 70},    //
    {"GammaCnt", 300, 250, 218, 70},    //
    {"TaxRate", 528, 0, 1, 1},          //
    {"TechWin", 528, 0, 1, 1},          //
    {"interface_cell", 674, 446, 102, 14},  // around the level gauge at (677, 450), 99 x 10
    {"ChatWin2", 0, 419, 800, 25},      // above the chat window; the system line at (50, 428)
};

// A child of a window at (x, y) in window coordinates; the whole child lies on frame 0.
struct SChild {
  const char* window;
  const char* child;
  int x, y;
};

const SChild kChildren[] = {
    {"ParaCtrl", "PlusBtn", 192, 347},   {"GrpWin", "Refresh", 541, 211},     {"GrpWin", "Ungroup", 541, 63},
    {"GrpWin", "Face", 362, 152},        {"ProfileWin", "MatBtn", 232, 136},  {"ProfileWin", "Face", 23, 25},
    {"BullWin", "MailUp", 547, 385},     {"BullWin", "MailQuit", 420, 370},   {"BullWin", "BullReList", 60, 370},
    {"MailWin", "MailUp", 547, 385},     {"BullReadWin", "MailRight", 542, 385},
    {"MailReadWin", "MailLeft", 486, 385},                                    {"MailReadWin", "MailDn", 60, 385},
    {"SearchWin", "Searching", 26, 103}, {"SearchWin", "SearchID", 145, 65}, {"MarketWin", "ExitBtn", 220, 381},
    {"MarketWin", "EffBtn", 343, 42},    {"MarketWin", "ItemBtn", 52, 43},    {"RankWin", "MailUp", 365, 294},
    {"RankWin", "RnkFndBtn", 163, 300},  {"RankFndWin", "RnkFndNm", 21, 84}, {"HelpWin", "ETCHlpBtn", 31, 341},
    {"HelpWin", "LangHlpBtn", 157, 313}, {"HQ", "Destruct", 115, 540},       {"HQ", "BuildBtn", 15, 540},
    {"BaseFac", "CancelBtn", 150, 530},  {"BaseFac", "TechCubeBtn", 31, 98}, {"BaseFac", "Activate", 100, 525},
    {"InvWin", "ScrDnArr", 247, 535},    {"HelpWin", "ScrDnArr", 226, 258},  {"MarketWin", "ScrDnArr", 430, 322},
};

// Screen pieces that are not windows: where they rest while open.
const SChild kOnScreen[] = {
    {"", "ATBtn", 50, 50},      {"", "SABtn", 50, 250},    {"", "ToFldBtn", 50, 50},  {"", "GameMenu", 300, 280},
    {"", "StageEf", 300, 325},  {"", "PrevBtn", 300, 400}, {"", "MainTab", 0, 280},   {"", "SimTab", 0, 280},
    {"", "AblTab", 509, 140},   {"", "HQTab", 24, 234},    {"", "TechCube", 400, 300},
};

TEST_F(InterfacePack, WindowsHoldTheirChildrenAndTextsAndFitTheScreen) {
  for (const SExtent& e : kExtents) {
    const CSlrSprite s = Load(e.sprite);
    EXPECT_GE(s.GetWidth(), e.needRight) << e.sprite;
    EXPECT_GE(s.GetHeight(), e.needBottom) << e.sprite;
    EXPECT_LE(e.openX + s.GetWidth(), 800) << e.sprite << " leaves the screen where it opens";
    EXPECT_LE(e.openY + s.GetHeight(), 600) << e.sprite << " leaves the screen where it opens";
    // The window answers clicks anywhere on itself.
    EXPECT_TRUE(s.HitTest(0, 1, 1)) << e.sprite;
  }
  for (const SChild& c : kChildren) {
    const CSlrSprite w = Load(c.window), ch = Load(c.child);
    EXPECT_LE(c.x + ch.GetWidth(), w.GetWidth()) << c.child << " sticks out of " << c.window;
    EXPECT_LE(c.y + ch.GetHeight(), w.GetHeight()) << c.child << " sticks out of " << c.window;
  }
  for (const SChild& c : kOnScreen) {
    const CSlrSprite s = Load(c.child);
    EXPECT_LE(c.x + s.GetWidth(), 800) << c.child;
    EXPECT_LE(c.y + s.GetHeight(), 600) << c.child;
  }
  // Six 73 x 52 cells from (18, 445) and the bars of the group panels stay clear of the
  // equipment slots and the panels' neighbours.
  const CSlrSprite face = Load("Face");
  EXPECT_LE(face.GetWidth(), 107 - 1) << "a face reaches the member bars at x + 107";
  EXPECT_LE(face.GetHeight(), 89 - 1) << "a face reaches the name at y + 89";
  // A picked tech cube is drawn 50 pixels up and left of the pointer: it is 100 x 100.
  const CSlrSprite cube = Load("TechCube");
  EXPECT_EQ(cube.GetWidth(), 100);
  EXPECT_EQ(cube.GetHeight(), 100);
  EXPECT_LE(Load("BullTab").GetHeight(), 35) << "the board tab is drawn 35 pixels above the list";
}

// Texts the client draws over a window land on one plain colour, so they stay readable.
TEST_F(InterfacePack, TextAreasArePlain) {
  struct {
    const char* sprite;
    int x1, y1, x2, y2;  // inclusive
  } areas[] = {
      {"ChatWin", 25, 21, 520, 92},        // lines 1 to 5
      {"ChatWin", 26, 106, 519, 129},      // the input line
      {"BigChat", 25, 30, 780, 423},       // lines 6 to 33
      {"StatusWin", 135, 20, 213, 35},     // the name, centred on 174
      {"StatusWin", 135, 516, 213, 531},   // the money
      {"BullWin", 15, 62, 585, 343},       // fifteen rows
      {"BullReadWin", 25, 117, 575, 356},  // seventeen body lines
      {"ActWin", 33, 80, 198, 140},        // the action list's rows
      {"MarketWin", 21, 98, 421, 331},     // the goods
      {"RankWin", 10, 100, 388, 240},      // six ranking lines
      {"HQ", 160, 103, 239, 118},          // a value centred on 200
      {"GrpWin", 25, 280, 520, 351},       // group chat lines
      {"ProfileWin", 25, 185, 300, 256},   // whispers
      {"BaseFac", 40, 205, 240, 475},      // the panel's lines
  };
  for (const auto& a : areas) {
    const CSlrSprite s = Load(a.sprite);
    const auto px = Pixels(s, 0);
    ASSERT_FALSE(px.empty()) << a.sprite;
    const int w = s.GetWidth();
    const uint8_t first = px[size_t(a.y1) * size_t(w) + size_t(a.x1)];
    EXPECT_NE(first, 255) << a.sprite;
    int odd = 0;
    for (int y = a.y1; y <= a.y2; ++y)
      for (int x = a.x1; x <= a.x2; ++x) odd += px[size_t(y) * size_t(w) + size_t(x)] != first;
    EXPECT_EQ(odd, 0) << a.sprite << " area (" << a.x1 << ", " << a.y1 << ") is not plain";
  }
  // The level gauge is drawn before the gauge frame: the frame must let it show through.
  const CSlrSprite cell = Load("interface_cell");
  const auto px = Pixels(cell, 0);
  for (int y = 4; y < 14; ++y)
    for (int x = 3; x < 102; ++x) ASSERT_EQ(px[size_t(y) * size_t(cell.GetWidth()) + size_t(x)], 255) << x << "," << y;
}

// A minimal RIFF walk: the sound system loads waves by name and needs PCM.
TEST_F(InterfacePack, ScreenshotSoundIsAShortPcmWave) {
  const auto d = Read("printscreen.wav");
  ASSERT_GE(d.size(), 44u);
  auto u32 = [&](size_t o) { return uint32_t(d[o]) | uint32_t(d[o + 1]) << 8 | uint32_t(d[o + 2]) << 16 | uint32_t(d[o + 3]) << 24; };
  auto u16 = [&](size_t o) { return uint16_t(d[o] | d[o + 1] << 8); };
  ASSERT_EQ(std::memcmp(d.data(), "RIFF", 4), 0);
  ASSERT_EQ(std::memcmp(d.data() + 8, "WAVE", 4), 0);
  EXPECT_EQ(u32(4), d.size() - 8);
  int format = 0, channels = 0, bits = 0;
  uint32_t rate = 0, dataSize = 0;
  size_t dataAt = 0;
  for (size_t o = 12; o + 8 <= d.size();) {
    const uint32_t len = u32(o + 4);
    ASSERT_LE(o + 8 + len, d.size()) << "chunk runs past the end";
    if (std::memcmp(d.data() + o, "fmt ", 4) == 0) {
      ASSERT_GE(len, 16u);
      format = u16(o + 8);
      channels = u16(o + 10);
      rate = u32(o + 12);
      EXPECT_EQ(u32(o + 16), rate * uint32_t(channels) * u16(o + 22) / 8);
      bits = u16(o + 22);
    } else if (std::memcmp(d.data() + o, "data", 4) == 0) {
      dataAt = o + 8;
      dataSize = len;
    }
    o += 8 + len + (len & 1);
  }
  EXPECT_EQ(format, 1);
  EXPECT_GE(channels, 1);
  EXPECT_TRUE(bits == 8 || bits == 16);
  ASSERT_GT(rate, 0u);
  ASSERT_GT(dataAt, 0u);
  const double ms = 1000.0 * dataSize / (rate * uint32_t(channels) * uint32_t(bits / 8));
  EXPECT_GE(ms, 30);
  EXPECT_LE(ms, 500) << "a click, not a long sound";
  // Loud at the start, silent at the end, and never clipped flat for long.
  ASSERT_EQ(bits, 16);
  int peakStart = 0, peakEnd = 0, clipped = 0;
  const size_t n = dataSize / 2;
  for (size_t i = 0; i < n; ++i) {
    const int v = std::abs(int(int16_t(u16(dataAt + 2 * i))));
    if (i < n / 4) peakStart = std::max(peakStart, v);
    if (i > n * 9 / 10) peakEnd = std::max(peakEnd, v);
    clipped += v >= 32767;
  }
  EXPECT_GT(peakStart, 8000);
  EXPECT_LT(peakEnd, 1000);
  EXPECT_LT(clipped, 10);
}

}  // namespace
}  // namespace kv
