// Scripts in the installed client against the reference server: a new game's welcome
// with its kit and story stored in the server's database, the next login's hint, and a
// merchant whose click loads the goods and opens the market through his script.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "client/gfx/Palette.h"
#include "common/Png.h"
#include "common/ResFile.h"
#include "server/Database.h"
#include "tests/world/E2eUtil.h"

namespace kv::test {
namespace {

// New game: the menu's "new game", yes to the question, a colour, a turn, the front
// figure pressed and double-clicked.
const char* const kNewGame =
    "60 mouse 145 300 move\n"
    "70 answer 0\n"
    "70 mouse 145 300 ldown\n"
    "71 mouse 145 300 lup\n"
    "200 mouse 741 515 ldown\n"
    "201 mouse 741 515 lup\n"
    "210 mouse 100 400 ldown\n"
    "211 mouse 100 400 lup\n"
    "240 mouse 400 400 ldown\n"
    "241 mouse 400 400 lup\n"
    "242 mouse 400 400 ldbl\n"
    "243 mouse 400 400 lup\n";

const char* const kWelcome = "코르반에 오신 것을 환영합니다!";
const char* const kFirstHint = "마을 밖의 레모라를 사냥하며 힘을 길러 보세요.";

// The area the print builtin writes in, and its colour.
constexpr int kTextX = 90, kTextY = 146, kTextW = 420, kTextH = 24;
constexpr int kPrintColour = 60;

bool UpdateExpected() {
  if (const char* e = std::getenv("KV_UPDATE_EXPECTED"); e && std::string(e) == "1") return true;
  for (const std::string& a : ::testing::internal::GetArgvs())
    if (a == "--update-expected") return true;
  return false;
}

std::string FrameName(int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "frame_%06d.png", frame);
  return name;
}

// The frames in which the client printed TEXT, from its traces.
std::vector<int> PrintFrames(const std::string& log, const std::string& text) {
  std::vector<int> out;
  const std::regex re("script: print at frame (\\d+): " + text);
  for (std::sregex_iterator i(log.begin(), log.end(), re), e; i != e; ++i) out.push_back(std::stoi((*i)[1].str()));
  return out;
}

// The print colour's pixels of the text area as a white-on-black picture (RGBA).
std::vector<uint8_t> TextMask(const fs::path& png, uint32_t colour) {
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  if (!PngReadRgba(png.string(), &rgba, &w, &h) || w != 800 || h != 600) return {};
  std::vector<uint8_t> out;
  for (int y = kTextY; y < kTextY + kTextH; ++y)
    for (int x = kTextX; x < kTextX + kTextW; ++x) {
      const uint8_t* p = &rgba[size_t(4 * (y * 800 + x))];
      const bool on = (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) == colour;
      for (int k = 0; k < 3; ++k) out.push_back(on ? 255 : 0);
      out.push_back(255);
    }
  return out;
}

int OnPixels(const std::vector<uint8_t>& mask) {
  int n = 0;
  for (size_t i = 0; i < mask.size(); i += 4) n += mask[i] == 255;
  return n;
}

// The RGB of a game palette index, as the frames show it.
uint32_t PaletteColour(int index) {
  PackSetPath(KV_PACK_PATH);
  if (PackOpen() != 0) return 0;
  CResFile f;
  std::vector<uint8_t> pal;
  if (f.Open("data\\Korvan.PAL")) {
    pal.resize(f.GetLength());
    f.Read(pal.data(), pal.size());
  }
  PackClose();
  const size_t at = size_t(kPaletteHeaderSize + 3 * index);
  if (pal.size() < size_t(kPaletteHeaderSize + 768)) return 0;
  return uint32_t(pal[at]) << 16 | uint32_t(pal[at + 1]) << 8 | pal[at + 2];
}

struct SStored {
  bool found = false;
  int16_t story = 0;
  std::vector<uint16_t> items;  // the inventory up to its first empty slot
};

// The record the server's database holds for NAME.
SStored StoredRecord(const fs::path& db, const std::string& name) {
  SStored out;
  server::CDatabase d;
  std::string error;
  if (d.Open(db.string(), false, &error) != 0) return out;
  auto st = d.Prepare("SELECT record FROM characters");
  while (st.Step()) {
    std::vector<uint8_t> r = st.Blob(0);
    if (r.size() != 436 || std::string(reinterpret_cast<const char*>(r.data()), name.size()) != name ||
        r[name.size()] != 0)
      continue;
    out.found = true;
    out.story = int16_t(r[192] | r[193] << 8);
    for (int i = 0; i < 100; ++i) {
      const uint16_t item = uint16_t(r[220 + 2 * i] | r[221 + 2 * i] << 8);
      if (!item) break;
      out.items.push_back(item);
    }
  }
  return out;
}

constexpr char kSuite[] = "kv-script-e2e";
class ScriptE2e : public TWorldSuite<kSuite> {
 protected:
  struct SRun {
    int status = -1;
    std::string log;
  };
  SRun Play(const fs::path& handOver, const std::string& script, int frames, const std::string& tag,
            const fs::path& dumpDir = {}) {
    std::ofstream(m_work / (tag + ".in")) << script;
    std::vector<std::string> args = {std::string(KV_DIST_DIR) + "/tessarine",
                                     "--headless",
                                     "--handover",
                                     handOver.string(),
                                     "--server",
                                     s_server.GameAddress(),
                                     "--frames",
                                     std::to_string(frames),
                                     "--clock",
                                     "fake:33",
                                     "--input",
                                     (m_work / (tag + ".in")).string()};
    if (!dumpDir.empty()) {
      fs::create_directories(dumpDir);
      args.insert(args.end(), {"--dump", dumpDir.string(), "--dump-every", "1"});
    }
    SRun run;
    pid_t pid = Spawn(args, {}, m_work / (tag + ".out"), m_work / (tag + ".err"));
    run.status = pid > 0 ? WaitFor(pid, 240s) : -1;
    run.log = ReadAll(m_work / (tag + ".err"));
    return run;
  }
  static std::string ScriptLines(const std::string& log) {
    std::string out;
    std::regex keep("(script:|market:|ui: command|ui: character|ui: element 58|login:|send command 53|ERROR).*");
    for (std::sregex_iterator i(log.begin(), log.end(), keep), e; i != e; ++i) out += i->str() + "\n";
    return out;
  }
  fs::path Database() const { return s_dir / "kv.db"; }
  static fs::path Shown() { return fs::path(KV_BUILD_DIR) / "script_e2e"; }
};

TEST_F(ScriptE2e, ANewGameIsWelcomedAndTheNextLoginHinted) {
  fs::path handOver = s_server.Account("Mira", ResidentNumber(301), m_work);
  ASSERT_FALSE(handOver.empty()) << ReadAll(m_work / "korvan.err");
  const fs::path frames = m_work / "frames";
  SRun first = Play(handOver, kNewGame, 700, "first", frames);
  ASSERT_EQ(first.status, 0) << first.log;
  ASSERT_NE(first.log.find("new game, from stage 0"), std::string::npos) << ScriptLines(first.log);

  // The welcome stays for eleven frames; one in the middle is the one to look at.
  const std::vector<int> shown = PrintFrames(first.log, kWelcome);
  ASSERT_GE(shown.size(), 10u) << ScriptLines(first.log);
  EXPECT_LE(shown.size(), 12u);
  const int look = shown[shown.size() / 2];
  const fs::path frame = frames / FrameName(look);
  ASSERT_TRUE(fs::exists(frame)) << frame;
  // Kept in the build folder for a look.
  fs::create_directories(Shown());
  fs::copy_file(frame, Shown() / "welcome.png", fs::copy_options::overwrite_existing);

  const uint32_t colour = PaletteColour(kPrintColour);
  std::vector<uint8_t> mask = TextMask(frame, colour);
  ASSERT_FALSE(mask.empty());
  const fs::path golden = fs::path(KV_SOURCE_DIR) / "tests/script_e2e/golden/welcome_text.png";
  if (UpdateExpected()) {
    fs::create_directories(golden.parent_path());
    ASSERT_TRUE(PngWriteRgba(golden.string(), mask.data(), kTextW, kTextH));
  }
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; KV_UPDATE_EXPECTED=1 writes it";
  std::vector<uint8_t> want;
  int ww = 0, wh = 0;
  ASSERT_TRUE(PngReadRgba(golden.string(), &want, &ww, &wh));
  ASSERT_EQ(ww, kTextW);
  ASSERT_EQ(wh, kTextH);
  EXPECT_TRUE(mask == want) << "the welcome text differs from " << golden << "; see " << Shown() / "welcome.png";
  // The frame before the script ran lacks the text: what the golden holds is the print.
  const std::vector<uint8_t> before = TextMask(frames / FrameName(shown.front() - 1), colour);
  ASSERT_FALSE(before.empty());
  EXPECT_GT(OnPixels(mask) - OnPixels(before), 150) << "hardly any text drawn";
  EXPECT_EQ(PrintFrames(first.log, kFirstHint).size(), 0u) << "a new game is not hinted";
  EXPECT_NE(first.log.find("script: announce Mira님, 코르반의 세계에 오신 것을 환영합니다."), std::string::npos)
      << ScriptLines(first.log);
  fs::remove_all(frames);

  // The server stored the story and the three gifts behind the starting items.
  SStored stored;
  for (int i = 0; i < 100 && !(stored = StoredRecord(Database(), "Mira")).found; ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(stored.found);
  EXPECT_EQ(stored.story, 257);
  ASSERT_GE(stored.items.size(), 3u);
  EXPECT_EQ(std::vector<uint16_t>(stored.items.end() - 3, stored.items.end()), (std::vector<uint16_t>{1, 1, 3}));
  EXPECT_EQ(s_server.Log().find("'Mira' reported"), std::string::npos) << "the server refused a report\n"
                                                                        << s_server.Log();

  // The next login continues: no welcome, the hint for a beginner and a greeting. The
  // client deleted the first hand-over record, so the launcher writes another.
  ASSERT_EQ(s_server.Korvan({"--handover", handOver.string(), "login", "Mira", "--password-stdin", "--no-start"},
                            "pw12\n", m_work),
            0)
      << ReadAll(m_work / "korvan.err");
  SRun second = Play(handOver, kContinue, 400, "second");
  ASSERT_EQ(second.status, 0) << second.log;
  EXPECT_TRUE(PrintFrames(second.log, kWelcome).empty()) << ScriptLines(second.log);
  EXPECT_GE(PrintFrames(second.log, kFirstHint).size(), 10u) << ScriptLines(second.log);
  EXPECT_NE(second.log.find("script: announce Mira님, 다시 오신 것을 환영합니다."), std::string::npos)
      << ScriptLines(second.log);
  const SStored again = StoredRecord(Database(), "Mira");
  EXPECT_EQ(again.items, stored.items) << "a later login gives nothing";
}

TEST_F(ScriptE2e, TheWeaponMerchantsClickLoadsTheGoodsAndHisScriptOpensTheMarket) {
  fs::path handOver = s_server.Account("Tomas", ResidentNumber(302), m_work);
  ASSERT_FALSE(handOver.empty()) << ReadAll(m_work / "korvan.err");
  // The weapon dealer stands at (179, 292), four cells along x and six back along y from
  // the start (175, 298): on screen at (400 + 32 x 10, 224 + 16 x -2); the click goes to
  // his body, above the cell's centre.
  const int x = 720, y = 176;
  std::string script = std::string(kContinue) + "400 mouse " + std::to_string(x) + " " + std::to_string(y) +
                       " move\n401 mouse " + std::to_string(x) + " " + std::to_string(y) + " ldown\n" +
                       "402 mouse " + std::to_string(x) + " " + std::to_string(y) + " lup\n";
  const fs::path frames = m_work / "frames";
  SRun run = Play(handOver, script, 470, "merchant", frames);
  ASSERT_EQ(run.status, 0) << run.log;
  const size_t click = run.log.find("ui: command 75\n");
  ASSERT_NE(click, std::string::npos) << "the click posted nothing\n" << ScriptLines(run.log);
  const size_t kind = run.log.find("ui: character kind 50 addressed", click);
  ASSERT_NE(kind, std::string::npos) << ScriptLines(run.log);
  const size_t goods = run.log.find("market: 11 goods from weapon01.bin", kind);
  EXPECT_NE(goods, std::string::npos) << ScriptLines(run.log);
  const size_t greeting = run.log.find("script: print at frame", kind);
  ASSERT_NE(greeting, std::string::npos) << ScriptLines(run.log);
  const size_t opened = run.log.find("ui: command 70\n", greeting);
  ASSERT_NE(opened, std::string::npos) << "the script never posted 70\n" << ScriptLines(run.log);
  EXPECT_NE(run.log.find("ui: element 58 state 2 at", opened), std::string::npos) << ScriptLines(run.log);
  // The last frame shows the market with its goods.
  const fs::path last = frames / FrameName(470);
  ASSERT_TRUE(fs::exists(last));
  fs::create_directories(Shown());
  fs::copy_file(last, Shown() / "market.png", fs::copy_options::overwrite_existing);
  fs::remove_all(frames);
}

}  // namespace
}  // namespace kv::test
