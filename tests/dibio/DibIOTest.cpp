/*
 * Tests the PCX encoder, screenshot file naming, the CScreenshots saver and the F12 screenshot
 * key. Rows are compared with hand-coded run bytes, and whole files are checked byte for byte or
 * through DecodePcx, an independent reader, so a picture can be shown to survive a round trip.
 * CScreenshots numbers its shots, skips names already on disk, reports each shot or a failed write
 * into a CMessageQueue, and can also write a PNG. The F12 fixture swaps out the global
 * Screenshots(), Game().palette, WorldServices and Input state and restores them in TearDown, so
 * no test leaks state into the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "client/gfx/DibIO.h"
#include "client/gfx/Palette.h"
#include "client/gfx/TextOverlay.h"
#include "client/shell/Game.h"
#include "client/shell/Input.h"
#include "client/world/WorldServices.h"
#include "common/Png.h"
#include "common/TextCode.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Each int is truncated to a byte, so a case can be written as a plain list of numbers.
Bytes Row(std::initializer_list<int> values) {
  Bytes r;
  for (int v : values) r.push_back(uint8_t(v));
  return r;
}

Bytes Repeat(int v, int n) {
  return Bytes(size_t(n), uint8_t(v));
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// EncodePcxRow appends to the output vector, so this starts from an empty one to get the bytes of
// a single row.
Bytes EncodeRow(const Bytes& row) {
  Bytes out;
  EncodePcxRow(row.data(), int(row.size()), &out);
  return out;
}

// A reader written from the published format, to check that what is written is a
// picture that comes back whole.
bool DecodePcx(const Bytes& file, Bytes* pixels, Bytes* palette) {
  // A file needs the 128-byte header plus 769 trailing bytes (the marker 12 and a 768-byte
  // palette). The header must say manufacturer 10, RLE encoding 1, 8 bits per pixel and one plane.
  if (file.size() < 128 + 769 || file[0] != 10 || file[2] != 1 || file[3] != 8 || file[65] != 1) return false;
  // Width and height are window max minus window min plus one, read as little-endian 16-bit
  // values. For example, xmax bytes 0x1F 0x03 give 799, so an xmin of 0 yields 800.
  int w = (file[8] | file[9] << 8) - (file[4] | file[5] << 8) + 1;
  int h = (file[10] | file[11] << 8) - (file[6] | file[7] << 8) + 1;
  // Bytes per line can exceed the width, so each line is decoded to bpl bytes and only its first w
  // are kept as pixels.
  int bpl = file[66] | file[67] << 8;
  size_t end = file.size() - 769;
  // The palette marker must sit exactly 769 bytes before the end.
  if (file[end] != 12) return false;
  pixels->clear();
  size_t p = 128;
  for (int y = 0; y < h; ++y) {
    Bytes line;
    while (int(line.size()) < bpl) {
      if (p >= end) return false;
      uint8_t b = file[p++];
      int count = 1;
      // A byte with both top bits set is a count held in its low six bits, followed by the value.
      // For example, 0xC3 0xC0 gives three bytes of 0xC0. Any other byte is one literal pixel.
      if ((b & 0xC0) == 0xC0) {
        count = b & 0x3F;
        if (p >= end) return false;
        b = file[p++];
      }
      line.insert(line.end(), size_t(count), b);
    }
    if (int(line.size()) != bpl) return false;  // a run crossed the row end
    pixels->insert(pixels->end(), line.begin(), line.begin() + w);
  }
  // The pixel data must end exactly at the palette marker, so stray or missing bytes fail the
  // check.
  if (p != end) return false;
  palette->assign(file.begin() + long(end) + 1, file.end());
  return true;
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Each of the 256 entries gets a different red value (i), so any swap of entries or shift of the
// palette changes the bytes. The blue value wraps modulo 256.
Bytes DistinctPalette() {
  Bytes p(768);
  for (int i = 0; i < 256; ++i) {
    p[size_t(i * 3)] = uint8_t(i);
    p[size_t(i * 3 + 1)] = uint8_t(255 - i);
    p[size_t(i * 3 + 2)] = uint8_t(i * 7 + 3);
  }
  return p;
}

// A fixed seed makes the picture the same on every run, so a failure can be repeated.
Bytes NoisyPicture(unsigned seed) {
  std::mt19937 rng(seed);
  Bytes pic(size_t(kShotWidth) * kShotHeight);
  // Runs of random length and colour, so both coded and plain bytes appear everywhere.
  for (size_t i = 0; i < pic.size();) {
    // Runs of up to 90 exceed the 63-pixel limit of one code, so splitting gets exercised. The
    // last run is clipped to what is left of the picture.
    size_t run = std::min<size_t>(1 + rng() % 90, pic.size() - i);
    std::fill_n(pic.begin() + long(i), run, uint8_t(rng()));
    i += run;
  }
  return pic;
}

struct RowCase {
  const char* what;
  Bytes row;
  Bytes code;
};

// 800 equal bytes encode as twelve 0xFF codes (0xC0 | 63, covering 756 pixels) and one 0xEC code
// (0xC0 | 44), since 756 + 44 = 800.
TEST(PcxRow, EncodesRunsAsTheFormatSays) {
  auto oneColour = [](int v) {
    Bytes code;
    for (int i = 0; i < 12; ++i) code.insert(code.end(), {0xFF, uint8_t(v)});
    code.insert(code.end(), {0xEC, uint8_t(v)});
    return code;
  };
  // A lone byte of 0xC0 or more needs the count prefix 0xC1, because read alone it would be taken
  // as a count. 0xBF and below are written plain. In "64 low" the pixel left after 63 is a plain
  // 3, while in "64 high" it becomes 0xC1 0xD0.
  const RowCase cases[] = {
      {"800 of 0", Repeat(0, 800), oneColour(0)},
      {"800 of 0x3F", Repeat(0x3F, 800), oneColour(0x3F)},
      {"800 of 0xC0", Repeat(0xC0, 800), oneColour(0xC0)},
      {"800 of 0xFF", Repeat(0xFF, 800), oneColour(0xFF)},
      {"lone 0xC5", Row({1, 0xC5, 2}), Row({1, 0xC1, 0xC5, 2})},
      {"lone 0xBF stays plain", Row({0xBF, 0xC0}), Row({0xBF, 0xC1, 0xC0})},
      {"mixed", Row({5, 5, 7, 0xC0, 0xC0, 0xC0, 9, 0, 0}), Row({0xC2, 5, 7, 0xC3, 0xC0, 9, 0xC2, 0})},
      {"62", Repeat(3, 62), Row({0xFE, 3})},
      {"63", Repeat(3, 63), Row({0xFF, 3})},
      {"64 low", Repeat(3, 64), Row({0xFF, 3, 3})},
      {"64 high", Repeat(0xD0, 64), Row({0xFF, 0xD0, 0xC1, 0xD0})},
      {"126", Repeat(3, 126), Row({0xFF, 3, 0xFF, 3})},
      {"127", Repeat(3, 127), Row({0xFF, 3, 0xFF, 3, 3})},
      {"63 then other", Cat(Repeat(9, 63), Row({8})), Row({0xFF, 9, 8})},
  };
  for (const RowCase& c : cases) EXPECT_EQ(EncodeRow(c.row), c.code) << c.what;
}

// Header bytes 66–67 hold 0x0320, which is 800 bytes per line: equal to the width, so rows carry
// no padding.
TEST(PcxFile, HeaderRowsAndPaletteByteForByte) {
  // Every row one colour, each row's colour equal to the previous row's: the runs must
  // still stop at every row end.
  Bytes pic(size_t(kShotWidth) * kShotHeight, 7);
  Bytes pal = DistinctPalette();
  Bytes file = EncodePcx(pic.data(), pal.data());

  Bytes header(128, 0);
  const uint8_t fixed[] = {10, 5, 1, 8, 0, 0, 0, 0, 0x1F, 0x03, 0x57, 0x02, 0x20, 0x03, 0x58, 0x02, 0x5F, 0x47, 0x3B};
  std::copy(std::begin(fixed), std::end(fixed), header.begin());
  std::fill_n(header.begin() + 19, 30, 0xFF);  // 49: the 0 byte, then 14 zeros to 63
  header[65] = 1;
  header[66] = 0x20;
  header[67] = 0x03;
  ASSERT_GE(file.size(), 128u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 128), header);

  // Each 800-pixel single-colour row encodes to 26 bytes (12 codes of 2 bytes plus a 2-byte tail),
  // giving 128 + 600 × 26 + 1 + 768 bytes in all.
  ASSERT_EQ(file.size(), 128u + 600u * 26u + 1u + 768u);
  Bytes row = EncodeRow(Repeat(7, 800));
  for (int y = 0; y < 600; ++y)
    ASSERT_EQ(Bytes(file.begin() + 128 + y * 26, file.begin() + 128 + (y + 1) * 26), row) << "row " << y;
  EXPECT_EQ(file[file.size() - 769], 12);
  EXPECT_EQ(Bytes(file.end() - 768, file.end()), pal);
}

// Three seeds give three different pictures, each checked through the independent reader.
TEST(PcxFile, ANoisyPictureComesBackWhole) {
  for (unsigned seed : {1u, 2u, 3u}) {
    Bytes pic = NoisyPicture(seed);
    Bytes pal = DistinctPalette();
    Bytes pixels, palette;
    ASSERT_TRUE(DecodePcx(EncodePcx(pic.data(), pal.data()), &pixels, &palette)) << seed;
    EXPECT_EQ(pixels, pic) << seed;
    EXPECT_EQ(palette, pal) << seed;
  }
}

// Numbers below 10 get a leading space to fill two places, and wider numbers print as they are.
// The second argument replaces the extension.
TEST(ScreenshotNames, SpacePaddedToTwoDigits) {
  EXPECT_EQ(ScreenshotName(0), "Tessarine Screen Shot No.  0 .pcx");
  EXPECT_EQ(ScreenshotName(9), "Tessarine Screen Shot No.  9 .pcx");
  EXPECT_EQ(ScreenshotName(10), "Tessarine Screen Shot No. 10 .pcx");
  EXPECT_EQ(ScreenshotName(100), "Tessarine Screen Shot No. 100 .pcx");
  EXPECT_EQ(ScreenshotName(3, "png"), "Tessarine Screen Shot No.  3 .png");
}

class ScreenshotFiles : public ::testing::Test {
 protected:
  // mkdtemp gives each test its own empty directory, so numbering starts from nothing on disk.
  void SetUp() override {
    char tmpl[] = "/tmp/kv-shots-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    m_shots.SetDirectory(m_dir);
    m_pic = NoisyPicture(7);
    m_pal = DistinctPalette();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  std::string PathOf(int n, const char* ext = "pcx") const { return m_dir + "/" + ScreenshotName(n, ext); }
  int Save(CMessageQueue* q = nullptr, bool korean = false) { return m_shots.Save(m_pic.data(), m_pal.data(), q, korean); }
  // Messages are read from index Count() - 1 down to 0. Since lines[0] is expected to be shot 0,
  // the oldest message sits at the highest index.
  static std::vector<std::string> Lines(const CMessageQueue& q) {
    std::vector<std::string> out;
    for (int n = q.Count() - 1; n >= 0; --n) out.push_back(q.Message(n)->text);
    return out;
  }

  std::string m_dir;
  CScreenshots m_shots;
  Bytes m_pic, m_pal;
};

// The queue is given room for 30 messages so all 11 names stay in it. Save returns the number it
// used, and Counter() is the next number to try.
TEST_F(ScreenshotFiles, NumbersFromZeroAndShowsEachName) {
  CMessageQueue q(nullptr, 30);
  for (int i = 0; i <= 10; ++i) ASSERT_EQ(Save(&q), i);
  EXPECT_EQ(m_shots.Counter(), 11);
  std::vector<std::string> lines = Lines(q);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "Tessarine Screen Shot No.  0 .pcx");
  EXPECT_EQ(lines[10], "Tessarine Screen Shot No. 10 .pcx");
  EXPECT_EQ(ReadAll(PathOf(10)), EncodePcx(m_pic.data(), m_pal.data()));
  EXPECT_FALSE(fs::exists(PathOf(0, "png"))) << "PNG is off by default";
  // SetCounter moves the numbering directly, so the next shot is 100 and its three digits are not
  // padded.
  m_shots.SetCounter(100);
  EXPECT_EQ(Save(&q), 100);
  EXPECT_TRUE(fs::exists(PathOf(100)));
}

TEST_F(ScreenshotFiles, NeverOverwritesAnEarlierShot) {
  { std::ofstream(PathOf(0)) << "earlier run"; }
  { std::ofstream(PathOf(1)) << "earlier run"; }
  fs::create_directory(PathOf(3));  // anything by that name counts
  CMessageQueue q(nullptr);
  EXPECT_EQ(Save(&q), 2);
  EXPECT_EQ(Save(&q), 4);
  EXPECT_EQ(m_shots.Counter(), 5);
  EXPECT_EQ(ReadAll(PathOf(0)), Row({'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'r', 'u', 'n'}));
  EXPECT_EQ(ReadAll(PathOf(1)).size(), 11u);
  EXPECT_EQ(Lines(q), (std::vector<std::string>{ScreenshotName(2), ScreenshotName(4)}));
  // With PNG on, a PNG of the number blocks it too.
  m_shots.SetPng(true);
  { std::ofstream(PathOf(5, "png")) << "x"; }
  // With PNG on, the PNG for number 5 makes number 5 unusable, so the shot goes to 6 and no PCX
  // for 5 is written.
  EXPECT_EQ(Save(&q), 6);
  EXPECT_FALSE(fs::exists(PathOf(5)));
}

// Writing into a directory that does not exist fails. Save then returns -1 but still advances the
// counter. The queue gets the attempted name first, then the failure line in English, or in CP949
// when korean is set.
TEST_F(ScreenshotFiles, AFailedWriteIsReportedAndTheCounterMoves) {
  struct Case {
    bool korean;
    std::string line;
  };
  const Case cases[] = {{false, "The screenshot could not be saved."},
                        {true, Utf8ToCp949("스크린샷을 저장하지 못했습니다.")}};
  m_shots.SetDirectory(m_dir + "/missing");
  int expectCounter = 0;
  for (const Case& c : cases) {
    CMessageQueue q(nullptr);
    EXPECT_EQ(Save(&q, c.korean), -1);
    EXPECT_EQ(m_shots.Counter(), ++expectCounter);
    EXPECT_EQ(Lines(q), (std::vector<std::string>{ScreenshotName(expectCounter - 1), c.line}));
  }
  // Save does not create the target directory.
  EXPECT_FALSE(fs::exists(m_dir + "/missing"));
}

// Each RGBA pixel of the PNG must equal the palette entry for that index at full alpha, and the
// PCX is written alongside it.
TEST_F(ScreenshotFiles, PngOptionWritesTheSamePicture) {
  m_shots.SetPng(true);
  ASSERT_EQ(Save(), 0);
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(PngReadRgba(PathOf(0, "png"), &rgba, &w, &h));
  ASSERT_EQ(w, kShotWidth);
  ASSERT_EQ(h, kShotHeight);
  for (size_t i = 0; i < m_pic.size(); ++i) {
    const uint8_t* want = &m_pal[size_t(m_pic[i]) * 3];
    ASSERT_TRUE(rgba[i * 4] == want[0] && rgba[i * 4 + 1] == want[1] && rgba[i * 4 + 2] == want[2] &&
                rgba[i * 4 + 3] == 255)
        << "pixel " << i << " index " << int(m_pic[i]);
  }
  EXPECT_TRUE(fs::exists(PathOf(0)));
}

// The F12 check as the object layer runs it at the end of its frame.
class ScreenshotKey : public ScreenshotFiles {
 protected:
  // The global saver is kept in m_saved and replaced by a fresh one pointed at the test directory.
  // The palette manager supplies the base palette that is written, and played sounds are recorded
  // by name.
  void SetUp() override {
    ScreenshotFiles::SetUp();
    m_saved = Screenshots();
    Screenshots() = CScreenshots();
    Screenshots().SetDirectory(m_dir);
    m_palette = std::make_unique<CPaletteManager>(nullptr);
    m_palette->SetBasePalette(m_pal.data());
    Game().palette = m_palette.get();
    WorldServices().playSound = [this](const char* name) { m_sounds.push_back(name); };
    WorldServices().korean = [] { return false; };
    Input().Reset();
  }
  // Game().palette is cleared before m_palette is destroyed, so the global never points at a freed
  // manager.
  void TearDown() override {
    Game().palette = nullptr;
    ResetWorldServices();
    Input().Reset();
    Screenshots() = m_saved;
    ScreenshotFiles::TearDown();
  }

  CScreenshots m_saved;
  std::unique_ptr<CPaletteManager> m_palette;
  std::vector<std::string> m_sounds;
};

// A shot needs F12 pressed during this frame. Holding F12 into later frames, or pressing another
// key while it is held, takes none, and pressing again after release takes a second shot.
// InputEndFrame ends each frame, so two shots and two sounds result.
TEST_F(ScreenshotKey, OnlyF12PressedThisFrameTakesAShot) {
  CMessageQueue q(nullptr);
  struct Step {
    const char* what;
    void (*input)();
    bool shot;
  };
  const Step steps[] = {
      {"no key", [] {}, false},
      {"F12 down", [] { InputKeyDown(kScanF12, 0); }, true},
      {"F12 still held, next frame", [] {}, false},
      {"another key over held F12", [] { InputKeyDown(30, 'A'); }, false},
      {"F12 up", [] { InputKeyUp(kScanF12); }, false},
      {"F12 down again", [] { InputKeyDown(kScanF12, 0); }, true},
  };
  int shots = 0;
  for (const Step& s : steps) {
    s.input();
    CheckScreenshotKey(m_pic.data(), q);
    InputEndFrame(true);
    if (s.shot) ++shots;
    EXPECT_EQ(Screenshots().Counter(), shots) << s.what;
    EXPECT_EQ(m_sounds.size(), size_t(shots)) << s.what;
  }
  EXPECT_EQ(m_sounds.front(), "printscreen.wav");
  EXPECT_TRUE(fs::exists(PathOf(1)));
}

// The fade and the grey change alter the working palette, yet the file must carry the loaded base
// palette m_pal.
TEST_F(ScreenshotKey, WritesTheLoadedPaletteWhileFaded) {
  m_palette->FadeOut(0, 0, 0, 100);
  for (int i = 0; i < 50; ++i) m_palette->FrameStep();
  m_palette->SetGrey(0, 255);
  m_palette->FrameStep();
  ASSERT_NE(Bytes(m_palette->WorkingPalette(), m_palette->WorkingPalette() + 768), m_pal);
  CMessageQueue q(nullptr);
  InputKeyDown(kScanF12, 0);
  CheckScreenshotKey(m_pic.data(), q);
  Bytes file = ReadAll(PathOf(0));
  ASSERT_GT(file.size(), 769u);
  EXPECT_EQ(Bytes(file.end() - 768, file.end()), m_pal);
  EXPECT_EQ(Lines(q), std::vector<std::string>{ScreenshotName(0)});
}

}  // namespace
}  // namespace kv
