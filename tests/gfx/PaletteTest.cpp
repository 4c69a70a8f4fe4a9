/*
 * Tests the palette manager end to end. Palette files are loaded with and without the scale flag,
 * and bad headers or short files are refused. Palette and table files are read from a temporary
 * pack, where a missing one raises a message box and an exit that hooks catch. The tests also
 * cover grey ranges, gamma, colour cycling, fades, and the shade, variant and translucency tables,
 * which are compared against slow models built here. FakeScreen stands in for the screen so each
 * test can count palette pushes and read the last 1024 bytes pushed, four per entry.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "client/gfx/GfxError.h"
#include "client/gfx/Palette.h"
#include "client/gfx/SpriteWriter.h"
#include "tests/gfx/GfxFixtures.h"

namespace kv {
namespace {

// Counts and keeps what the palette manager hands over.
class FakeScreen : public CLayerStack {
 public:
  // Records each push before passing it on to the base class, so the screen behaves as usual. The
  // 1024 bytes are four per entry, which is why tests read red of entry i at last[i * 4].
  int SetPalette(const uint8_t* entries) override {
    ++calls;
    std::memcpy(last, entries, sizeof last);
    return CLayerStack::SetPalette(entries);
  }
  int calls = 0;
  uint8_t last[1024] = {};
};

using Rgb = std::array<uint8_t, 768>;

// Red equals the index, so the red byte shows which original entry sits at a slot after cycling.
// Green and blue wrap mod 256; index 40, for example, gives (40, 24, 8).
Rgb DistinctPalette() {
  Rgb p;
  for (int i = 0; i < 256; ++i) {
    p[size_t(i * 3)] = uint8_t(i);
    p[size_t(i * 3 + 1)] = uint8_t(i * 7);
    p[size_t(i * 3 + 2)] = uint8_t(i * 13);
  }
  return p;
}

// Reads three bytes per entry. Used on screen.last (four per entry), it is only correct for index
// 0, where both layouts start at byte 0.
std::array<int, 3> Colour(const uint8_t* rgb, int i) {
  return {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]};
}

TEST(Palette, ScaleFlagMultipliesRedGreenByFourAndBlueByTwo) {
  Rgb stored{};
  stored[0] = 63, stored[1] = 63, stored[2] = 63;   // index 0
  stored[3] = 64, stored[4] = 10, stored[5] = 200;  // index 1: 256 and 400 keep 8 bits
  std::vector<uint8_t> file = WritePaletteFile(stored.data());
  // The flag byte is set after writing, so the same colour bytes can be loaded both scaled and
  // unscaled.
  file[kPaletteScaleFlagOffset] = 1;
  FakeScreen screen;
  CPaletteManager pm(&screen);
  ASSERT_EQ(pm.LoadPaletteData(file.data(), file.size()), 0);
  // 63 x 4 = 252 and 63 x 2 = 126. For index 1, 64 x 4 = 256 wraps to 0, 10 x 4 = 40 and 200 x 2 =
  // 400 wraps to 144.
  EXPECT_EQ(Colour(pm.BasePalette(), 0), (std::array<int, 3>{252, 252, 126}));
  EXPECT_EQ(Colour(pm.BasePalette(), 1), (std::array<int, 3>{0, 40, 144}));
  EXPECT_EQ(Colour(pm.WorkingPalette(), 1), Colour(pm.BasePalette(), 1));
  // A successful load pushes to the screen exactly once.
  EXPECT_EQ(screen.calls, 1);
  EXPECT_EQ(screen.last[0], 252);
  EXPECT_EQ(screen.last[2], 126);
  EXPECT_EQ(screen.last[3], 1);  // flag of every entry

  // Reloading the same bytes with the flag cleared gives the stored colours unchanged, on the same
  // manager.
  file[kPaletteScaleFlagOffset] = 0;
  ASSERT_EQ(pm.LoadPaletteData(file.data(), file.size()), 0);
  EXPECT_EQ(Colour(pm.BasePalette(), 1), (std::array<int, 3>{64, 10, 200}));
}

TEST(Palette, WrongHeaderOrShortFileKeepsThePalette) {
  Rgb rgb = DistinctPalette();
  FakeScreen screen;
  CPaletteManager pm(&screen);
  pm.SetBasePalette(rgb.data());
  // The count is taken after SetBasePalette, so only pushes caused by the failed loads would show.
  const int calls = screen.calls;
  std::vector<uint8_t> other(768, 9);
  std::vector<uint8_t> bad = WritePaletteFile(other.data());
  bad[3] = 'X';  // "PAL" must be followed by a NUL
  // A refused file returns -1 without touching the base palette or pushing.
  EXPECT_EQ(pm.LoadPaletteData(bad.data(), bad.size()), -1);
  std::vector<uint8_t> shortFile = WritePaletteFile(other.data());
  // 500 bytes is short of even the 768 colour bytes, so the size check refuses it.
  shortFile.resize(500);
  EXPECT_EQ(pm.LoadPaletteData(shortFile.data(), shortFile.size()), -1);
  EXPECT_EQ(std::memcmp(pm.BasePalette(), rgb.data(), 768), 0);
  EXPECT_EQ(screen.calls, calls);
}

// Catches the message boxes and the exit of a missing palette.
class PaletteFailures : public ::testing::Test {
 protected:
  // Each box is kept as "caption|text" and each exit code is kept, so a failure can be checked
  // without ending the test run. TearDown clears both hooks after every test.
  void SetUp() override {
    SetGfxMessageBoxHook([this](const char* caption, const char* text) {
      boxes.push_back(std::string(caption) + "|" + text);
    });
    SetGfxExitHook([this](int code) { exits.push_back(code); });
  }
  void TearDown() override {
    SetGfxMessageBoxHook(nullptr);
    SetGfxExitHook(nullptr);
  }
  std::vector<std::string> boxes;
  std::vector<int> exits;
};

TEST_F(PaletteFailures, LoadsPaletteAndTableFromThePack) {
  Rgb rgb = DistinctPalette();
  std::vector<uint8_t> table(kTransTableSize);
  // Any filler works here; the check only needs the pack bytes to come back at the right offsets.
  for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i * 31 >> 3);
  // The entries are stored without the "data\\" prefix, yet the loads below name the files with it
  // and are expected to succeed.
  test::TempPack pack({{"Korvan.PAL", WritePaletteFile(rgb.data())}, {"TransTable.tbl", table}});
  ASSERT_TRUE(pack.Ok());
  FakeScreen screen;
  CPaletteManager pm(&screen);
  EXPECT_EQ(pm.LoadPalette("data\\Korvan.PAL"), 0);
  EXPECT_EQ(pm.LoadTransTable("data\\TransTable.tbl"), 0);
  EXPECT_EQ(std::memcmp(pm.BasePalette(), rgb.data(), 768), 0);
  // GetTransLevel(3) is expected to point at the fourth 65536-byte slice, indexed by first * 256 +
  // second colour.
  EXPECT_EQ(pm.GetTransLevel(3)[5 * 256 + 7], table[3 * 65536 + 5 * 256 + 7]);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(exits.empty());
}

// Three failures: the palette is absent, the table is absent, and the table present is only 1000
// bytes. The manager has no screen here.
TEST_F(PaletteFailures, MissingPaletteOrTableEndsTheProgram) {
  std::vector<uint8_t> shortTable(1000);
  test::TempPack pack({{"TransShort.tbl", shortTable}});
  ASSERT_TRUE(pack.Ok());
  CPaletteManager pm(nullptr);
  EXPECT_EQ(pm.LoadPalette("data\\Korvan.PAL"), -1);
  EXPECT_EQ(pm.LoadTransTable("data\\TransTable.tbl"), -1);
  EXPECT_EQ(pm.LoadTransTable("data\\TransShort.tbl"), -1);
  const std::string box = "Error Msg|error! Palette file not found~\n";
  // Every failure shows the same palette message, the table ones included. Because the exit hook
  // returns, each call then goes on to return -1.
  EXPECT_EQ(boxes, (std::vector<std::string>{box, box, box}));
  EXPECT_EQ(exits, (std::vector<int>{-1, -1, -1}));
}

TEST(Palette, GreyUsesTheLoadedColourAndClearingRestoresIt) {
  Rgb rgb = DistinctPalette();
  rgb[30] = 200, rgb[31] = 100, rgb[32] = 50;  // index 10
  FakeScreen screen;
  CPaletteManager pm(&screen);
  pm.SetBasePalette(rgb.data());
  // SetGrey alone is not enough; the grey shows only after the next FrameStep.
  pm.SetGrey(10, 11);
  pm.FrameStep();
  // (200, 100, 50) is expected to turn into 124 on every channel, which is not the plain average
  // of 116.
  EXPECT_EQ(Colour(pm.WorkingPalette(), 10), (std::array<int, 3>{124, 124, 124}));
  EXPECT_EQ(Colour(screen.last, 0), Colour(rgb.data(), 0));  // outside the range
  // Byte 40 is red of entry 10 in the four-byte layout pushed to the screen.
  EXPECT_EQ(screen.last[40], 124);
  EXPECT_EQ(Colour(pm.WorkingPalette(), 12), Colour(rgb.data(), 12));
  pm.ClearGrey();
  // ClearGrey pushes the restored colour at once, without waiting for a frame step.
  EXPECT_EQ(screen.last[40], 200);
  pm.SetStageCycles();
  pm.FrameStep();  // a later effect does not bring the grey back
  EXPECT_EQ(Colour(pm.WorkingPalette(), 10), (std::array<int, 3>{200, 100, 50}));
}

TEST(Palette, GammaLevelsAndCurve) {
  const std::pair<int, int> levels[] = {{-1, 0},  {0, -7},  {5, -7}, {6, -6}, {18, -4}, {24, -4},
                                        {25, -3}, {42, -1}, {43, 0}, {49, 0}, {50, 1},  {62, 3},
                                        {68, 3},  {92, 7},  {93, 8}, {500, 8}};
  for (auto [value, level] : levels) EXPECT_EQ(GammaLevel(value), level) << value;
  const std::pair<int, int> weights[] = {{0, 0},   {1, 0},    {2, 1},    {7, 1},    {8, 2},    {23, 3},
                                         {24, 4},  {119, 15}, {120, 16}, {135, 16}, {136, 15}, {151, 14},
                                         {239, 3}, {240, 2},  {247, 2},  {248, 0},  {255, 0}};
  for (auto [c, w] : weights) EXPECT_EQ(GammaWeight(c), w) << c;
  EXPECT_EQ(GammaCurve(120, 8), 248);
  EXPECT_EQ(GammaCurve(200, 8), 254);
  EXPECT_EQ(GammaCurve(3, -7), 1);
  EXPECT_EQ(GammaCurve(0, 8), 1);  // kept within 1..254 even where the weight is 0
  EXPECT_EQ(GammaCurve(255, 0), 254);

  Rgb rgb = DistinctPalette();
  FakeScreen screen;
  CPaletteManager pm(&screen);
  pm.SetBasePalette(rgb.data());
  // A gamma value of 100 is level 8, per the table above.
  pm.SetGamma(100);
  EXPECT_EQ(pm.WorkingPalette()[120 * 3], GammaCurve(120, 8));
  EXPECT_EQ(Colour(pm.WorkingPalette(), 255), Colour(rgb.data(), 255));  // copied unchanged
  EXPECT_EQ(screen.last[120 * 4], GammaCurve(120, 8));
  // Gamma only changes the working copy and the screen; the base stays as loaded.
  EXPECT_EQ(std::memcmp(pm.BasePalette(), rgb.data(), 768), 0);
}

TEST(Palette, CyclingOrderPeriodAndDirectionSwap) {
  Rgb rgb = DistinctPalette();
  CPaletteManager pm(nullptr);
  pm.SetBasePalette(rgb.data());
  // Slot 0 cycles entries 16..19 with a period of 10 steps.
  pm.SetCycle(0, true, 16, 19, 10);
  auto at = [&](int i) { return pm.WorkingPalette()[i * 3]; };  // red = original index
  auto target = [&](int i) { return pm.TargetPalette()[i * 3 + 1]; };
  pm.FrameStep();
  // The first step already rotates: the last entry moves to the front, and the others shift up by
  // one.
  EXPECT_EQ((std::array<int, 4>{at(16), at(17), at(18), at(19)}), (std::array<int, 4>{19, 16, 17, 18}));
  EXPECT_EQ(target(16), 0);  // the target rotates along (all black here)
  for (int f = 2; f <= 3; ++f) pm.FrameStep();
  bool on;
  int first, last;
  // After three steps, the ends are still in their set order.
  pm.GetCycle(0, &on, &first, &last);
  EXPECT_EQ(first, 16);
  pm.FrameStep();  // the fourth step swaps the ends of entries 0 and 1
  pm.GetCycle(0, &on, &first, &last);
  EXPECT_EQ(first, 19);
  EXPECT_EQ(last, 16);
  // Steps 5 to 11 leave the colours as step 1 left them, so with period 10 the next rotation comes
  // on step 12.
  for (int f = 5; f <= 11; ++f) pm.FrameStep();
  EXPECT_EQ((std::array<int, 4>{at(16), at(17), at(18), at(19)}), (std::array<int, 4>{19, 16, 17, 18}));
  pm.FrameStep();  // twelfth: rotates again; swapped at 4 and back at 8, so still forward
  EXPECT_EQ((std::array<int, 4>{at(16), at(17), at(18), at(19)}), (std::array<int, 4>{18, 19, 16, 17}));
}

TEST(Palette, SwappedRangeRotatesTheOtherWay) {
  Rgb rgb = DistinctPalette();
  CPaletteManager pm(nullptr);
  pm.SetBasePalette(rgb.data());
  // Slot 1 is used here, so the slot number is not what makes the range rotate.
  pm.SetCycle(1, true, 21, 23, 0);  // period 0: every step
  auto colours = [&] {
    // Bytes 63, 66 and 69 are red of entries 21, 22 and 23.
    return std::array<int, 3>{pm.WorkingPalette()[63], pm.WorkingPalette()[66], pm.WorkingPalette()[69]};
  };
  const std::array<std::array<int, 3>, 6> expected = {{{23, 21, 22},
                                                       {22, 23, 21},
                                                       {21, 22, 23},
                                                       {23, 21, 22},  // forward, then the ends swap
                                                       {21, 22, 23},  // backward
                                                       {22, 23, 21}}};
  // Each step is checked in turn, so a rotation or swap that happens one step early or late shows
  // up.
  for (const auto& e : expected) {
    pm.FrameStep();
    EXPECT_EQ(colours(), e);
  }
}

TEST(Palette, EntryWithEqualEndsStopsTheWholeCyclingStep) {
  Rgb rgb = DistinctPalette();
  FakeScreen screen;
  CPaletteManager pm(&screen);
  pm.SetBasePalette(rgb.data());
  pm.SetCycle(0, true, 16, 19, 10);
  // A second active slot whose first and last are equal stops the step for every slot. Slot 0,
  // which would otherwise rotate on this first step, is left as loaded too.
  pm.SetCycle(2, true, 27, 27, 10);
  pm.FrameStep();
  EXPECT_EQ(std::memcmp(pm.WorkingPalette(), rgb.data(), 768), 0);
}

TEST(Palette, FadeOutThenInStepByStep) {
  Rgb rgb{};
  for (int i = 0; i < 256; ++i) rgb[size_t(i * 3)] = rgb[size_t(i * 3 + 1)] = rgb[size_t(i * 3 + 2)] = 200;
  FakeScreen screen;
  CPaletteManager pm(&screen);
  pm.SetBasePalette(rgb.data());
  // FadeOut to black is expected to leave target entry 255 as it was.
  const uint8_t target255 = pm.TargetPalette()[255 * 3];
  pm.FadeOut(0, 0, 0, 100);
  EXPECT_EQ(pm.TargetPalette()[255 * 3], target255);
  std::vector<int> reds;
  int frames = 0;
  // Every frame of a fade pushes exactly once, the ending frame included.
  while (pm.GetFadeMode() != CPaletteManager::kFadeNone) {
    const int calls = screen.calls;
    pm.FrameStep();
    ++frames;
    EXPECT_EQ(screen.calls, calls + 1);
    reds.push_back(pm.WorkingPalette()[0]);
  }
  // 100 steps give 99 blending frames (steps 99 down to 1) and one ending frame. For example,
  // reds[0] is 200 x 99 / 100 = 198 and reds[98] is 2.
  ASSERT_EQ(frames, 100);
  EXPECT_EQ(reds[0], 200 * 99 / 100);  // step 99
  EXPECT_EQ(reds[98], 200 * 1 / 100);  // step 1: 99 % black
  EXPECT_EQ(reds[99], reds[98]);       // the ending frame blends nothing
  EXPECT_EQ(pm.GetFadeStep(), 0);

  // FadeIn runs the same steps in reverse, from 2 up to 198. ApplyPalette is what brings back the
  // full base colour of 200.
  pm.FadeIn(100);
  reds.clear();
  while (pm.GetFadeMode() != CPaletteManager::kFadeNone) {
    pm.FrameStep();
    reds.push_back(pm.WorkingPalette()[0]);
  }
  ASSERT_EQ(reds.size(), 100u);
  EXPECT_EQ(reds[0], 200 * 1 / 100);
  EXPECT_EQ(reds[98], 200 * 99 / 100);
  EXPECT_EQ(reds[99], reds[98]);
  pm.ApplyPalette();
  EXPECT_EQ(pm.WorkingPalette()[0], 200);
}

TEST(Palette, FadesWithoutStepsFinishAtOnce) {
  Rgb rgb = DistinctPalette();
  CPaletteManager pm(nullptr);
  pm.SetBasePalette(rgb.data());
  // With zero steps the fade ends at once, and the working palette takes the fade colour without
  // any FrameStep.
  pm.FadeOut(10, 20, 30, 0);
  EXPECT_EQ(pm.GetFadeMode(), CPaletteManager::kFadeNone);
  EXPECT_EQ(Colour(pm.WorkingPalette(), 7), (std::array<int, 3>{10, 20, 30}));
  pm.FadeIn(0);
  // FadeIn(0) needs one FrameStep to put the base palette back.
  pm.FrameStep();
  EXPECT_EQ(std::memcmp(pm.WorkingPalette(), rgb.data(), 768), 0);
}

// Checks all 256 results of one table against IsShadeReserved.
bool AnyReserved(const uint8_t* table) {
  for (int i = 0; i < 256; ++i)
    if (IsShadeReserved(table[i])) return true;
  return false;
}

TEST(Palette, ShadeTablesScaleAndAvoidReservedIndices) {
  // A grey ramp, with the exact answers also sitting at reserved indices.
  Rgb rgb{};
  for (int i = 0; i < 256; ++i)
    rgb[size_t(i * 3)] = rgb[size_t(i * 3 + 1)] = rgb[size_t(i * 3 + 2)] = uint8_t(i);
  CPaletteManager pm(nullptr);
  pm.SetBasePalette(rgb.data());
  // Every shade level is built from the base palette in this one call.
  pm.BuildShadeTables();
  for (int l = 0; l < 8; ++l) EXPECT_FALSE(AnyReserved(pm.GetShadeTable(l))) << l;
  // Level 7 (w = 227) of 200: 177; level 0 (w = 28) of 100: 10, not reserved.
  EXPECT_EQ(pm.GetShadeTable(7)[200], 177);
  EXPECT_EQ(pm.GetShadeTable(0)[100], 10);
  // 18 (level 7: 15) would be nearest to 15, which is allowed; 250 -> 221.
  EXPECT_EQ(pm.GetShadeTable(7)[18], 15);
  EXPECT_EQ(pm.GetShadeTable(7)[250], 221);
  // Level 2 (w = 85) of 80: 26 is reserved; 20 (6 away) is allowed, 36 is 10 away.
  EXPECT_EQ(pm.GetShadeTable(2)[80], 20);
}

TEST(Palette, VariantTablesRecolourTheSlotsAndAvoidReservedIndices) {
  // Greys 0..255 at each index, plus the exact ramp colours of variant colour 0 (white)
  // and colour 7 for slot B at indices 100.. and 120..
  Rgb rgb{};
  for (int i = 0; i < 256; ++i)
    rgb[size_t(i * 3)] = rgb[size_t(i * 3 + 1)] = rgb[size_t(i * 3 + 2)] = uint8_t(i);
  // Entries 150..157 get kVariantColours[3] at brightness (32r + 16) / 256. Entries 170..177 get
  // kVariantColours[5] scaled by 5/9 on the same ramp. Both use integer steps in the order
  // written.
  for (int r = 0; r < 8; ++r) {
    for (int ch = 0; ch < 3; ++ch) {
      rgb[size_t((150 + r) * 3 + ch)] = uint8_t(kVariantColours[3][ch] * (32 * r + 16) / 256);
      rgb[size_t((170 + r) * 3 + ch)] = uint8_t(kVariantColours[5][ch] * 5 / 9 * (32 * r + 16) / 256);
    }
  }
  CPaletteManager pm(nullptr);
  pm.SetBasePalette(rgb.data());
  pm.BuildVariantTables();
  const int slotA[8] = {16, 17, 18, 19, 21, 22, 23, 24};
  const uint8_t* full = pm.GetVariantTable(3, 0);
  // In the table for arguments (3, 0), indices 16..19 and 21..24 map one to one onto the 150..
  // ramp.
  for (int r = 0; r < 8; ++r) EXPECT_EQ(full[slotA[r]], 150 + r) << r;
  EXPECT_EQ(full[100], 100);  // outside the reserved indices: identity at full brightness
  const uint8_t* dim = pm.GetVariantTable(4, 0, 5);  // level 4: colours x 5 / 9
  // In the table for (4, 0, 5), indices 25..32 map onto the 170.. ramp. Greys outside them scale
  // too, so 90 gives 90 x 5 / 9 = 50.
  for (int r = 0; r < 8; ++r) EXPECT_EQ(dim[25 + r], 170 + r) << r;
  EXPECT_EQ(dim[90], 50);  // 90 x 5 / 9
  // All 9 x 8 x 8 argument combinations are checked, and the first table holding a reserved index
  // stops the test.
  for (int l = 0; l <= 8; ++l)
    for (int a = 0; a < 8; ++a)
      for (int b = 0; b < 8; ++b) ASSERT_FALSE(AnyReserved(pm.GetVariantTable(l, a, b))) << l << a << b;
}

TEST(Palette, TranslucencyTableFollowsTheMixingRule) {
  Rgb rgb = DistinctPalette();
  std::vector<uint8_t> table(kTransTableSize);
  BuildTransTable(rgb.data(), table.data());
  const int pairs[][2] = {{1, 2}, {200, 3}, {255, 0}, {40, 41}, {128, 250}};
  for (int level : {0, 3, 7}) {
    // The weight of the first colour is (level + 1) * 256 / 9 in integer steps: 28 at level 0, 113
    // at level 3 and 227 at level 7.
    const int w = (level + 1) * 256 / 9;
    for (auto [a, b] : pairs) {
      int mix[3];
      for (int ch = 0; ch < 3; ++ch)
        mix[ch] = (rgb[size_t(a * 3 + ch)] * w + rgb[size_t(b * 3 + ch)] * (256 - w)) / 256;
      // The nearest allowed colour, lowest index on a tie, found here the slow way.
      int best = -1, bestD = 0;
      for (int i = 0; i < 256; ++i) {
        // The indices treated as reserved in this model: 0, 255, 16..22 and 27..35.
        if (i == 0 || i == 255 || (i >= 16 && i <= 22) || (i >= 27 && i <= 35)) continue;
        int d = 0;
        for (int ch = 0; ch < 3; ++ch)
          d += (rgb[size_t(i * 3 + ch)] - mix[ch]) * (rgb[size_t(i * 3 + ch)] - mix[ch]);
        // Only a strictly smaller squared distance replaces the best, so ties keep the lowest
        // index.
        if (best < 0 || d < bestD) best = i, bestD = d;
      }
      EXPECT_EQ(table[size_t(level * 65536 + a * 256 + b)], best) << level << " " << a << " " << b;
    }
  }
  // Level 7 of a colour over itself is that colour when it is allowed.
  EXPECT_EQ(table[size_t(7 * 65536 + 100 * 256 + 100)], 100);
  EXPECT_NE(table[size_t(7 * 65536 + 20 * 256 + 20)], 20);  // 20 is left out of this table
  // The whole table, all eight levels, must avoid translucency-reserved indices.
  for (uint8_t v : table) ASSERT_FALSE(IsTransReserved(v));
}

}  // namespace
}  // namespace kv
