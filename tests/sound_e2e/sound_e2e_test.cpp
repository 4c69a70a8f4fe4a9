// What a player hears, from the client's audio log, against the reference server: the
// installed headless client from its start to its quit, and the whole client in this
// process walking through an exit while the stage's piece loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "client/shell/App.h"
#include "client/shell/Game.h"
#include "client/shell/View.h"
#include "client/sound/AudioLog.h"
#include "client/world/BgLayer.h"
#include "client/world/Geometry.h"
#include "client/world/ObjLayer.h"
#include "common/Log.h"
#include "common/ResFile.h"
#include "platform/headless/HeadlessPlatform.h"
#include "tests/world/E2eUtil.h"

namespace kv::test {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The log lines without their frame numbers.
std::vector<std::string> Events(const std::string& log) {
  std::vector<std::string> out;
  for (const std::string& l : Lines(log)) {
    size_t sp = l.find(' ');
    out.push_back(sp == std::string::npos ? l : l.substr(sp + 1));
  }
  return out;
}

int Count(const std::vector<std::string>& events, const std::string& e) {
  return int(std::count(events.begin(), events.end(), e));
}

constexpr char kSuite[] = "kv-sound";
// The in-process listener runs on a fake clock, faster than any character walks, so the
// server does not hold its steps to a walking pace.
constexpr char kSoundConfig[] = "monsters.per_stage = 0\ngame.check_moves = 0\n";
class SoundE2e : public TWorldSuite<kSuite, kSoundConfig> {
 protected:
  // The installed client in a folder of its own that holds only the pack; it plays
  // until it quits after FRAMES frames. The exit status.
  int RunClient(const fs::path& handOver, const std::vector<std::string>& extra, int frames) {
    m_install = m_work / "install";
    fs::create_directories(m_install);
    fs::create_symlink(KV_PACK_PATH, m_install / "Resource.dat");
    std::ofstream(m_work / "client.in") << kContinue;
    std::vector<std::string> args = {std::string(KV_DIST_DIR) + "/tessarine",
                                     "--headless",
                                     "--data",
                                     m_install.string(),
                                     "--handover",
                                     handOver.string(),
                                     "--server",
                                     s_server.GameAddress(),
                                     "--frames",
                                     std::to_string(frames),
                                     "--input",
                                     (m_work / "client.in").string(),
                                     "--audio-log",
                                     (m_work / "audio.log").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_t pid = Spawn(args, {}, m_work / "client.out", m_work / "client.err");
    return pid > 0 ? WaitFor(pid, 180s) : -1;
  }
  std::vector<std::string> InstallFolder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_install)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path m_install;
};

TEST_F(SoundE2e, TheStagePiecePlaysAtHalfVolumeAndClosesAtTheQuitWithNothingWritten) {
  fs::path record = s_server.Account("Sona", ResidentNumber(31), m_work);
  ASSERT_FALSE(record.empty());
  ASSERT_EQ(RunClient(record, {}, 600), 0) << ReadAll(m_work / "client.err");
  const std::string log = ReadAll(m_work / "audio.log");
  auto ev = Events(log);
  auto at = [&](const std::string& e) { return std::find(ev.begin(), ev.end(), e) - ev.begin(); };
  // Both volumes at 50 before anything plays; the stage's piece once the world is entered.
  ASSERT_LT(at("music volume 32750"), long(ev.size())) << log;
  ASSERT_LT(at("sound volume -4500"), long(ev.size())) << log;
  ASSERT_LT(at("music play Ext.mid"), long(ev.size())) << log << ReadAll(m_work / "client.err");
  EXPECT_LT(at("music volume 32750"), at("music play Ext.mid"));
  EXPECT_LT(at("sound volume -4500"), at("music play Ext.mid"));
  // Quitting turns the music down and closes it, last.
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[ev.size() - 2], "music volume 0") << log;
  EXPECT_EQ(ev.back(), "music close") << log;
  for (const std::string& e : ev)
    if (e.rfind("sound play", 0) == 0) EXPECT_NE(e.find(" att -4500"), std::string::npos) << e;
  // Pieces stay in memory: the folder the client runs in holds only the pack.
  EXPECT_EQ(InstallFolder(), std::vector<std::string>{"Resource.dat"});
}

TEST_F(SoundE2e, WithoutADeviceOneLineSaysSoAndTheGameRuns) {
  fs::path record = s_server.Account("Mute", ResidentNumber(32), m_work);
  ASSERT_FALSE(record.empty());
  ASSERT_EQ(RunClient(record, {"--audio", "none"}, 300), 0) << ReadAll(m_work / "client.err");
  const std::string err = ReadAll(m_work / "client.err");
  int said = 0;
  for (const std::string& l : Lines(err)) {
    if (l.find("sound") == std::string::npos && l.find("music") == std::string::npos) continue;
    if (l.find("world:") != std::string::npos) continue;
    ++said;
    EXPECT_NE(l.find("sound: no audio device (--audio none); the game runs without sound"), std::string::npos) << l;
  }
  EXPECT_EQ(said, 1) << err;
  EXPECT_NE(err.find("world: stage 0 entered"), std::string::npos) << err;
  for (const std::string& e : Events(ReadAll(m_work / "audio.log")))
    EXPECT_TRUE(e.rfind("sound play", 0) != 0 && e.rfind("music play", 0) != 0) << e;
}

TEST_F(SoundE2e, WithoutASoundFontOneLineSaysSoAndNoPiecePlays) {
  fs::path record = s_server.Account("Nofont", ResidentNumber(33), m_work);
  ASSERT_FALSE(record.empty());
  // A settings folder of this client's own, naming a font that is not there.
  const char* before = std::getenv("XDG_CONFIG_HOME");
  std::string saved = before ? before : "";
  fs::create_directories(m_work / "config" / "tessarine");
  std::ofstream(m_work / "config" / "tessarine" / "settings.ini") << "SoundFont=/nonexistent/none.sf2\n";
  ::setenv("XDG_CONFIG_HOME", (m_work / "config").c_str(), 1);
  int rc = RunClient(record, {}, 300);
  ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  ASSERT_EQ(rc, 0) << ReadAll(m_work / "client.err");
  const std::string err = ReadAll(m_work / "client.err");
  size_t first = err.find("music: no sound font (cannot read /nonexistent/none.sf2); the game plays no music");
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("music: no sound font", first + 1), std::string::npos) << err;
  EXPECT_NE(err.find("world: stage 0 entered"), std::string::npos) << err;
  auto ev = Events(ReadAll(m_work / "audio.log"));
  EXPECT_EQ(Count(ev, "music play Ext.mid"), 0);
}

// ---- The whole client in this process, on a clock the test advances -----------------

class CListener {
 public:
  CListener(const CWorldServer& server, const fs::path& handOver) {
    HeadlessOptions o;
    o.fakeClock = true;
    o.fakeStepMs = 33;
    m_platform = std::make_unique<CHeadlessPlatform>(o);
    ClientOptions c;
    c.handOverPath = handOver.string();
    c.server = server.GameAddress();
    m_app = std::make_unique<CBrennicApp>(m_platform.get(), nullptr, c);
    std::vector<ScriptedEvent> script;
    std::string error;
    ParseInputScript(kContinue, &script, &error);
    m_platform->SetScript(script);
    m_platform->SetFrameSource([this] { return Frames(); });
    m_ok = m_app->InitInstance();
  }
  ~CListener() {
    m_app.reset();
    m_platform.reset();
  }
  bool Ok() const { return m_ok; }
  uint32_t Frames() const { return m_app && m_app->View() ? m_app->View()->Clock().frames : 0; }
  bool RunUntil(const std::function<bool()>& pred, uint32_t frames) {
    uint32_t end = Frames() + frames;
    while (!pred())
      if (!m_app->RunOnce() || Frames() > end) return false;
    return true;
  }
  CCharacterObj* Me() const { return ObjectLayer() ? ObjectLayer()->Player() : nullptr; }
  bool InWorld() const {
    return Me() && ObjectLayer()->StageEntered() && !ObjectLayer()->TransitionRunning() && Game().view &&
           !Game().view->introInScreen;
  }
  void Click(int sx, int sy) {
    PlatformEvent e;
    e.x = sx;
    e.y = sy;
    for (EventType t : {EventType::MouseMove, EventType::LButtonDown}) {
      e.type = t;
      m_platform->Push(e);
    }
    RunUntil([] { return false; }, 2);
    e.type = EventType::LButtonUp;
    m_platform->Push(e);
    RunUntil([] { return false; }, 2);
  }
  // A screenful at a time toward (tx, ty) until DONE; false when stuck.
  bool WalkToward(int tx, int ty, const std::function<bool()>& done) {
    int stalls = 0;
    while (!done()) {
      if (!InWorld()) {
        if (!RunUntil([this] { return InWorld(); }, 2000)) return false;
        continue;
      }
      const int fromX = Me()->X(), fromY = Me()->Y();
      SPixel o = ObjectLayer()->Background()->Origin();
      SPixel c = CellCentre(fromX + std::clamp(tx - fromX, -6, 6), fromY + std::clamp(ty - fromY, -6, 6));
      Click(c.x - o.x, c.y - o.y);
      RunUntil([&] { return done() || !InWorld() || (Me() && Me()->Action() == kActIdle && !Me()->Stepping()); },
               600);
      if (InWorld() && Me()->X() == fromX && Me()->Y() == fromY) {
        if (++stalls > 5) return false;
      } else {
        stalls = 0;
      }
    }
    return true;
  }

 private:
  std::unique_ptr<CHeadlessPlatform> m_platform;
  std::unique_ptr<CBrennicApp> m_app;
  bool m_ok = false;
};

TEST_F(SoundE2e, ThePieceLoopsAndAnExitStartsTheNextStagesPiece) {
  fs::path record = s_server.Account("Loopy", ResidentNumber(34), m_work);
  ASSERT_FALSE(record.empty());
  PackSetPath(KV_PACK_PATH);
  LogSetLevel(LogLevel::Warn);
  const fs::path logPath = m_work / "audio.log";
  ASSERT_TRUE(AudioLogOpen(logPath.string()));
  auto events = [&] { return Events(ReadAll(logPath)); };
  {
    CListener p(s_server, record);
    ASSERT_TRUE(p.Ok());
    ASSERT_TRUE(p.RunUntil([&] { return p.InWorld(); }, 3000)) << s_server.Log();
    ASSERT_EQ(ObjectLayer()->Stage(), 0);
    ASSERT_EQ(Count(events(), "music play Ext.mid"), 1) << ReadAll(logPath);
    // The piece lasts 72 s on the clock the test advances; its end starts it again.
    ASSERT_TRUE(p.RunUntil([&] { return Count(events(), "music restart Ext.mid") == 1; }, 72000 / 33 + 100))
        << ReadAll(logPath);

    // Down through the exit of stage 0 (x 185..187, y 374..376) to stage 1, whose piece
    // is Ext.mid again: it starts over from its beginning.
    ASSERT_TRUE(p.WalkToward(186, 375, [] { return ObjectLayer()->Stage() == 1; }));
    ASSERT_TRUE(p.RunUntil([&] { return p.InWorld(); }, 2000));
    EXPECT_EQ(Count(events(), "music play Ext.mid"), 2) << ReadAll(logPath);
  }
  // The client is gone: its music closed.
  auto ev = events();
  AudioLogClose();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), "music close");
}

}  // namespace
}  // namespace kv::test
