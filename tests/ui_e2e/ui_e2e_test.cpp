// The interface of the installed client in the reference server's world: hot keys,
// posted commands, clicks on windows, the quit question and the screenshot key, played
// by input scripts on a fake clock and checked through the client's traces and frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "client/world/Geometry.h"
#include "common/Png.h"
#include "tests/world/E2eUtil.h"

namespace kv::test {
namespace {

// Scan codes of the keys played.
constexpr int kCtrl = 29, kS = 31, kV = 47, kG = 34, kY = 21, kX = 45;
constexpr int kF1 = 59, kF3 = 61, kF4 = 62, kF12 = 88;

// The fake clock runs a frame per pass: the world is entered near frame 140 when the
// machine is idle. Actions start well after that, so a slow server answer cannot make
// the client miss them (keys pressed before the world are not seen by the interface).
constexpr int kAct = 400;

// A cell (dx, dy) from the player is at (400 + 32 (dx - dy), 224 + 16 (dx + dy)) while the
// view is centred on him: five cells along x is under the status window (x >= 528).
constexpr int kUnderStatusX = 560, kUnderStatusY = 304;

std::string HotKey(int frame, int scan) {
  const std::string f = std::to_string(frame), g = std::to_string(frame + 1), s = std::to_string(scan);
  const std::string ctrl = " key " + std::to_string(kCtrl);
  return f + ctrl + " down\n" + f + " key " + s + " down\n" + g + " key " + s + " up\n" + g + ctrl + " up\n";
}
std::string Key(int frame, int scan) {
  return std::to_string(frame) + " key " + std::to_string(scan) + " down\n" + std::to_string(frame + 1) +
         " key " + std::to_string(scan) + " up\n";
}
std::string Click(int frame, int x, int y) {
  const std::string at = " mouse " + std::to_string(x) + " " + std::to_string(y) + " ";
  return std::to_string(frame) + at + "move\n" + std::to_string(frame + 1) + at + "ldown\n" +
         std::to_string(frame + 2) + at + "lup\n";
}
std::string Post(int frame, int command) {
  return std::to_string(frame) + " post " + std::to_string(command) + "\n";
}

// Where LINE next occurs at or after FROM; npos when it does not.
size_t Next(const std::string& log, size_t from, const std::string& line) {
  return from == std::string::npos ? std::string::npos : log.find(line, from);
}
int Count(const std::string& log, size_t from, size_t to, const std::string& line) {
  int n = 0;
  for (size_t p = log.find(line, from); p != std::string::npos && p < to; p = log.find(line, p + 1)) ++n;
  return n;
}
std::string Opened(int id) {
  return "ui: element " + std::to_string(id) + " state 2 at";
}
std::string Closed(int id) {
  return "ui: element " + std::to_string(id) + " state 0 at";
}
std::string Command(int n) {
  return "ui: command " + std::to_string(n) + "\n";
}
// The interface traces and what the player sent and received, for failure messages.
std::string UiLines(const std::string& log) {
  std::string out;
  std::regex keep("(ui:|world: \\d+ stops|send command|QuitGame|message box|sprite:|ERROR).*");
  for (std::sregex_iterator i(log.begin(), log.end(), keep), e; i != e; ++i) out += i->str() + "\n";
  return out;
}

struct SClientRun {
  int status = -1;
  std::string log;  // standard error: traces and message boxes
};

constexpr char kSuite[] = "kv-ui-e2e";
class UiE2e : public TWorldSuite<kSuite> {
 protected:
  // A new player who continues into the world and plays SCRIPT (frames counted from
  // the start) for FRAMES frames on a fake clock of 33 ms a frame.
  SClientRun Play(const std::string& name, int serial, const std::string& script, int frames,
                  const std::vector<std::string>& extra = {}) {
    SClientRun run;
    fs::path record = s_server.Account(name, ResidentNumber(serial), m_work);
    EXPECT_FALSE(record.empty()) << ReadAll(m_work / "korvan.out") << ReadAll(m_work / "korvan.err");
    if (record.empty()) return run;
    std::ofstream(m_work / "client.in") << kContinue << script;
    std::vector<std::string> args = {std::string(KV_DIST_DIR) + "/tessarine",
                                     "--headless",
                                     "--handover",
                                     record.string(),
                                     "--server",
                                     s_server.GameAddress(),
                                     "--frames",
                                     std::to_string(frames),
                                     "--clock",
                                     "fake:33",
                                     "--input",
                                     (m_work / "client.in").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_t pid = Spawn(args, {}, m_work / "client.out", m_work / "client.err");
    run.status = pid > 0 ? WaitFor(pid, 180s) : -1;
    run.log = ReadAll(m_work / "client.err");
    return run;
  }
  // The player's id from the login trace; empty when there is none.
  static std::string PlayerId(const std::string& log) {
    std::smatch m;
    return std::regex_search(log, m, std::regex("playing as id (\\d+)")) ? m[1].str() : std::string();
  }
  // The world was on screen before the script's actions began.
  static void ExpectInWorldBefore(const std::string& log, const std::string& firstAction) {
    size_t entered = log.find("world: stage 0 entered");
    ASSERT_NE(entered, std::string::npos) << "never entered the world\n" << UiLines(log);
    size_t act = log.find(firstAction);
    ASSERT_NE(act, std::string::npos) << firstAction << " never ran\n" << UiLines(log);
    ASSERT_LT(entered, act) << "the world came after the first action; the machine is too slow for kAct";
  }
};

// ---- Keys ----------------------------------------------------------------------------

TEST_F(UiE2e, HotKeysAndSingleKeysOpenTheirWindows) {
  struct SCase {
    const char* keys;
    std::string (*press)(int, int);
    int scan, command, element;
  };
  const SCase cases[] = {
      {"Ctrl+S", HotKey, kS, 4, 6},   {"Ctrl+V", HotKey, kV, 6, 9}, {"Ctrl+G", HotKey, kG, 7, 12},
      {"Ctrl+Y", HotKey, kY, 11, 35}, {"F1", Key, kF1, 69, 10},     {"F3", Key, kF3, 3, 3},
      {"F4", Key, kF4, 12, 26},
  };
  std::string script;
  int frame = kAct;
  for (const SCase& c : cases) {
    script += c.press(frame, c.scan);
    frame += 30;
  }
  SClientRun run = Play("Hana", 101, script, frame + 30);
  ASSERT_EQ(run.status, 0) << run.log;
  ExpectInWorldBefore(run.log, Command(4));

  size_t at = 0;
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.keys);
    size_t posted = Next(run.log, at, Command(c.command));
    ASSERT_NE(posted, std::string::npos) << "the key posted nothing\n" << UiLines(run.log);
    EXPECT_NE(Next(run.log, posted, Opened(c.element)), std::string::npos) << UiLines(run.log);
    at = posted + 1;
  }

  // F4 prepares the profile for the player himself: the profile line (101) and the record
  // fields of the duel card (52) go up before command 12 opens the window, and the server,
  // which answers only for an id it knows, sends every field back.
  size_t f3 = run.log.find(Command(3));
  size_t f4 = Next(run.log, f3, Command(12));
  ASSERT_NE(f4, std::string::npos);
  EXPECT_EQ(Count(run.log, f3, f4, "send command 101\n"), 1) << UiLines(run.log);
  EXPECT_EQ(Count(run.log, f3, f4, "send command 52\n"), 6) << UiLines(run.log);
  EXPECT_EQ(Count(run.log, f4, std::string::npos, "receive command 52\n"), 6) << run.log.substr(f3);
  EXPECT_EQ(Count(run.log, f4, std::string::npos, "receive command 102\n"), 1) << run.log.substr(f3);
}

// ---- Commands ------------------------------------------------------------------------

TEST_F(UiE2e, EveryOpeningCommandOpensItsElementsWithTheirPictures) {
  // Each row: the commands posted together, the elements the first one opens. Rows that
  // lock the interface undo it with the command the closing button posts; the chat
  // window starts open, so it is shut first.
  struct SRow {
    std::vector<int> commands;
    std::vector<int> elements;
  };
  const SRow rows[] = {
      {{2}, {}},  // closes the chat window
      {{2}, {2}},       {{3}, {3}},       {{4}, {6}},
      {{5}, {7, 8}},    {{6}, {9}},       {{7}, {12}},
      {{11}, {35}},     {{12}, {26}},     {{16, 30}, {37, 38, 39, 40, 41}},
      {{17, 20}, {36}}, {{18, 20}, {36}}, {{37}, {43, 44, 45, 46, 47}},
      {{44}, {7, 8}},   {{47}, {51}},     {{48}, {52}},
      {{49}, {52}},     {{50}, {52}},     {{51}, {54}},
      {{60}, {57}},     {{69}, {10}},     {{70}, {58}},
      {{76}, {60}},     {{79}, {59}},     {{81}, {61}},
      {{82}, {64}},     {{83}, {65}},     {{89}, {67}},
      {{93}, {68}},
  };
  std::string script;
  int frame = kAct;
  for (const SRow& r : rows) {
    // The second command waits until the first one's elements are open.
    int f = frame;
    for (int c : r.commands) {
      script += Post(f, c);
      f += 12;
    }
    frame += 25;
  }
  SClientRun run = Play("Ines", 102, script, frame + 30);
  ASSERT_EQ(run.status, 0) << "the client did not end cleanly\n" << run.log;
  ExpectInWorldBefore(run.log, Command(3));
  EXPECT_EQ(run.log.find("message box:"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("sprite:"), std::string::npos) << "a picture is missing from the pack\n" << run.log;

  size_t at = run.log.find("world: stage 0 entered");
  for (const SRow& r : rows) {
    SCOPED_TRACE("command " + std::to_string(r.commands[0]));
    size_t posted = Next(run.log, at, Command(r.commands[0]));
    ASSERT_NE(posted, std::string::npos) << UiLines(run.log);
    size_t next = r.commands.size() > 1 ? Next(run.log, posted, Command(r.commands[1])) : std::string::npos;
    for (int id : r.elements) {
      size_t open = Next(run.log, posted, Opened(id));
      EXPECT_TRUE(open != std::string::npos && open < next) << "element " << id << " did not open\n"
                                                            << UiLines(run.log);
    }
    at = posted + 1;
  }
  size_t first = run.log.find(Command(2));
  EXPECT_NE(Next(run.log, first, Closed(2)), std::string::npos) << "the chat window did not close";
}

// ---- Mouse ---------------------------------------------------------------------------

TEST_F(UiE2e, AClickUnderTheStatusWindowWalksOnlyOnceItIsClosed) {
  std::string script = HotKey(kAct, kS) + Click(kAct + 30, kUnderStatusX, kUnderStatusY) +
                       HotKey(kAct + 90, kS) + Click(kAct + 130, kUnderStatusX, kUnderStatusY);
  SClientRun run = Play("Juno", 103, script, kAct + 260);
  ASSERT_EQ(run.status, 0) << run.log;
  ExpectInWorldBefore(run.log, Command(4));
  const std::string me = PlayerId(run.log);
  ASSERT_FALSE(me.empty()) << run.log;

  size_t opened = Next(run.log, run.log.find(Command(4)), Opened(6));
  size_t closing = Next(run.log, opened, Command(4));
  size_t closed = Next(run.log, closing, Closed(6));
  ASSERT_NE(opened, std::string::npos) << UiLines(run.log);
  ASSERT_NE(closed, std::string::npos) << UiLines(run.log);
  // The click landed on the open window: not a step was sent, nobody stopped anywhere.
  EXPECT_EQ(Count(run.log, opened, closing, "send command 10\n"), 0) << UiLines(run.log);
  EXPECT_EQ(Count(run.log, 0, closed, "world: " + me + " stops at"), 0) << UiLines(run.log);
  // With the window gone the same point is the cell five along x, and the walk ends there.
  const std::string target = "world: " + me + " stops at (" + std::to_string(kStartPlace.x + 5) + ", " +
                             std::to_string(kStartPlace.y) + ")";
  EXPECT_GT(Count(run.log, closed, std::string::npos, "send command 10\n"), 0) << UiLines(run.log);
  EXPECT_EQ(Count(run.log, closed, std::string::npos, target), 1) << UiLines(run.log);
  EXPECT_EQ(Count(run.log, 0, std::string::npos, "world: " + me + " stops at"), 1) << UiLines(run.log);
}

TEST_F(UiE2e, YesOnTheQuitQuestionLeavesTheGame) {
  // The box stands at (230, 240); its yes area is 220 < x < 260 and y + 1 .. y + 30 from there.
  constexpr int kYesX = 230 + 240, kYesY = 240 + 15;
  // A command no window posts by itself: if it runs, the client went on past the answer.
  std::string script =
      HotKey(kAct, kX) + Click(kAct + 30, kYesX, kYesY) + std::to_string(kAct + 300) + " post 34 7\n";
  SClientRun run = Play("Kira", 104, script, kAct + 400);
  EXPECT_EQ(run.status, 0) << run.log;
  ExpectInWorldBefore(run.log, Command(18));
  const std::string me = PlayerId(run.log);
  ASSERT_FALSE(me.empty()) << run.log;

  size_t asked = Next(run.log, run.log.find(Command(18)), Opened(36));
  size_t yes = Next(run.log, asked, Command(19));
  size_t quit = Next(run.log, yes, "QuitGame");
  ASSERT_NE(asked, std::string::npos) << UiLines(run.log);
  ASSERT_NE(yes, std::string::npos) << "the click on yes posted nothing\n" << UiLines(run.log);
  ASSERT_NE(quit, std::string::npos) << UiLines(run.log);
  EXPECT_EQ(Count(run.log, 0, yes, "QuitGame"), 0) << UiLines(run.log);
  EXPECT_EQ(run.log.find(Command(34)), std::string::npos) << "the client did not leave on yes\n"
                                                          << UiLines(run.log);
  // The farewell: the player leaves the stage (command 5), and the server sees him go.
  EXPECT_NE(Next(run.log, quit, "send command 5\n"), std::string::npos) << run.log.substr(quit);
  EXPECT_FALSE(WaitForLine(s_dir / "server.log", "\\(id " + me + "\\) left", 10s).empty()) << s_server.Log();
}

// ---- Screenshot ----------------------------------------------------------------------

struct SPcx {
  std::vector<uint8_t> pixels;  // 800 x 600 palette indices
  const uint8_t* palette = nullptr;
};

// Reads an 800 x 600 PCX of 8 bits and one plane with its palette at the end; an
// empty string, or why the file is not one.
std::string DecodePcx(const std::string& file, SPcx* out) {
  const auto* b = reinterpret_cast<const uint8_t*>(file.data());
  const size_t n = file.size();
  auto u16 = [&](size_t off) { return int(b[off] | b[off + 1] << 8); };
  if (n < 128 + 769) return "too short";
  if (b[0] != 10 || b[1] != 5 || b[2] != 1 || b[3] != 8) return "not a version 5 run-length 8-bit PCX";
  if (u16(4) != 0 || u16(6) != 0 || u16(8) != 799 || u16(10) != 599) return "not 800 x 600";
  if (b[65] != 1 || u16(66) != 800) return "not one plane of 800 bytes a line";
  size_t p = 128;
  const size_t end = n - 769;
  out->pixels.clear();
  for (int y = 0; y < 600; ++y) {
    size_t row = 0;
    while (row < 800) {
      if (p >= end) return "the rows run into the palette";
      int count = 1;
      uint8_t v = b[p++];
      if (v >= 0xC0) {
        count = v & 0x3F;
        if (p >= end) return "a run without its value";
        v = b[p++];
      }
      if (row + size_t(count) > 800) return "a run crosses the end of row " + std::to_string(y);
      out->pixels.insert(out->pixels.end(), size_t(count), v);
      row += size_t(count);
    }
  }
  if (p != end) return "bytes between the rows and the palette";
  if (b[end] != 12) return "no palette marker";
  out->palette = b + end + 1;
  return {};
}

// The ranges of indices that stage maps cycle: the frame shows them rotated among
// themselves while the shot keeps the loaded palette.
constexpr int kCycleRanges[][2] = {{16, 19}, {21, 26}, {27, 30}, {31, 35}};

// Pixels of the dumped frame PNG that differ from the shot's indices shown through the
// shot's palette (index 0 is always shown black). A cycled index may show any colour of
// its range, but one colour throughout the frame. -1 when the frame cannot be read.
int Differences(const fs::path& png, const SPcx& shot) {
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  if (!PngReadRgba(png.string(), &rgba, &w, &h) || w != 800 || h != 600) return -1;
  int range[256];
  std::fill(std::begin(range), std::end(range), -1);
  for (int r = 0; r < 4; ++r)
    for (int v = kCycleRanges[r][0]; v <= kCycleRanges[r][1]; ++v) range[v] = r;
  auto colourOf = [&](int v) {
    return v == 0
               ? 0u
               : uint32_t(shot.palette[3 * v] << 16 | shot.palette[3 * v + 1] << 8 | shot.palette[3 * v + 2]);
  };
  int64_t shown[256];
  std::fill(std::begin(shown), std::end(shown), -1);
  int diff = 0;
  for (size_t i = 0; i < shot.pixels.size(); ++i) {
    const int v = shot.pixels[i];
    const uint32_t got = uint32_t(rgba[4 * i] << 16 | rgba[4 * i + 1] << 8 | rgba[4 * i + 2]);
    bool ok = got == colourOf(v);
    if (!ok && range[v] >= 0) {
      for (int u = kCycleRanges[range[v]][0]; u <= kCycleRanges[range[v]][1] && !ok; ++u)
        ok = got == colourOf(u);
    }
    if (ok && shown[v] >= 0 && shown[v] != int64_t(got)) ok = false;
    if (ok) shown[v] = got;
    diff += !ok;
  }
  return diff;
}

TEST_F(UiE2e, F12SavesTheFrameOnScreenAsPcx) {
  // An installation folder of its own, so the shot lands where the test looks.
  const fs::path install = m_work / "install", frames = m_work / "frames";
  fs::create_directories(install);
  fs::create_directories(frames);
  fs::create_symlink(KV_PACK_PATH, install / "Resource.dat");
  // The status window is still sliding in when the key comes, so no two frames around
  // the shot are alike.
  constexpr int kShotFrame = kAct + 2;
  std::string script = HotKey(kAct, kS) + Key(kShotFrame, kF12);
  SClientRun run = Play("Lena", 105, script, kShotFrame + 10,
                        {"--data", install.string(), "--dump", frames.string(), "--dump-every", "1"});
  ASSERT_EQ(run.status, 0) << run.log;
  ExpectInWorldBefore(run.log, Command(4));

  const fs::path shot = install / "Tessarine Screen Shot No.  0 .pcx";
  ASSERT_TRUE(fs::exists(shot)) << "no screenshot in the client's folder\n" << UiLines(run.log);
  EXPECT_FALSE(fs::exists(install / "Tessarine Screen Shot No.  1 .pcx")) << "one key, one shot";
  const std::string bytes = ReadAll(shot);
  SPcx pcx;
  ASSERT_EQ(DecodePcx(bytes, &pcx), "");

  std::vector<int> matching;
  for (int f = kShotFrame - 3; f <= kShotFrame + 3; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.png", f);
    int d = Differences(frames / name, pcx);
    ASSERT_GE(d, 0) << "frame " << f << " was not dumped";
    if (d == 0) matching.push_back(f);
  }
  EXPECT_EQ(matching, std::vector<int>{kShotFrame})
      << "the shot is not the frame on screen when F12 was pressed";
}

}  // namespace
}  // namespace kv::test
