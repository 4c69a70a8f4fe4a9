// Battles end to end: the whole client in this process (headless platform) against the
// reference server with monsters placed beside the start. A player challenges a monster
// with a Ctrl-click, fights it to its death, keeps the rewards and goes back with the
// right button; a player who falls goes to the hospital.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "client/shell/App.h"
#include "client/shell/Game.h"
#include "client/shell/Input.h"
#include "client/shell/View.h"
#include "client/world/BgLayer.h"
#include "client/world/ObjLayer.h"
#include "common/Log.h"
#include "common/ResFile.h"
#include "platform/headless/HeadlessPlatform.h"
#include "tests/world/E2eUtil.h"

namespace kv::test {
namespace {

class CFighter {
 public:
  CFighter(const CWorldServer& server, const fs::path& handOver) {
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
    m_platform->SetFrameSource([this] { return m_app->View() ? m_app->View()->Clock().frames : 0u; });
    m_ok = m_app->InitInstance();
  }
  ~CFighter() {
    m_app.reset();
    m_platform.reset();
  }
  bool Ok() const { return m_ok; }
  // Runs passes until PRED holds; false after the limit (in frames). The server keeps
  // real time, so the passes keep about a frame's pace.
  bool RunUntil(const std::function<bool()>& pred, uint32_t frames = 3000) {
    uint32_t end = Frames() + frames;
    while (!pred()) {
      if (!m_app->RunOnce() || Frames() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  void Run(uint32_t frames) {
    RunUntil([] { return false; }, frames);
  }
  uint32_t Frames() const { return m_app->View() ? m_app->View()->Clock().frames : 0; }
  CObjectLayer* World() const { return ObjectLayer(); }
  CCharacterObj* Me() const { return ObjectLayer() ? ObjectLayer()->Player() : nullptr; }
  bool InWorld() const {
    return Me() && World()->StageEntered() && !World()->TransitionRunning() && Game().view &&
           !Game().view->introInScreen;
  }
  CCharacterObj* Monster() const {
    for (int i = 1; i < kMaxCharacters; ++i) {
      CCharacterObj* c = World()->CharacterAt(i);
      if (c->Alive() && !c->Fallen() && c->Id() >= kFirstMonsterId) return c;
    }
    return nullptr;
  }
  void Push(EventType type, int x, int y, int scan = 0) {
    PlatformEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.scan = scan;
    m_platform->Push(e);
  }
  // A left click on the character, with Ctrl held when asked.
  void ClickOn(const CCharacterObj* c, bool ctrl) {
    SPixel o = World()->Background()->Origin();
    int x = c->Pos().x - o.x, y = c->Pos().y - o.y - 16;
    if (ctrl) Push(EventType::KeyDown, 0, 0, kScanCtrl);
    Push(EventType::MouseMove, x, y);
    Run(2);
    Push(EventType::LButtonDown, x, y);
    Run(2);
    Push(EventType::LButtonUp, x, y);
    Run(2);
    if (ctrl) Push(EventType::KeyUp, 0, 0, kScanCtrl);
    Run(1);
  }
  // Right clicks until the battle is being left: the first ones close the open
  // windows, as a right click outside them does.
  void LeaveByRightClicks() {
    for (int i = 0; i < 8 && World()->InBattle(); ++i) {
      Push(EventType::RButtonDown, 400, 200);
      Run(2);
      Push(EventType::RButtonUp, 400, 200);
      Run(2);
    }
  }

 private:
  std::unique_ptr<CHeadlessPlatform> m_platform;
  std::unique_ptr<CBrennicApp> m_app;
  bool m_ok = false;
};

// A weak monster three cells from the start, and three strong ones together six cells off.
constexpr char kSuite[] = "kv-battle";
const std::string kPlaces =
    "monsters.per_stage = 0\n"
    "monsters.place = 0:178:298:101, 0:174:304:1403, 0:173:305:1403, 0:175:305:1403\n";

class BattleEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(KV_PACK_PATH) || !fs::exists(std::string(KV_DIST_DIR) + "/kvserver")) return;
    s_dir = fs::path(::testing::TempDir()) / (std::string(kSuite) + "-" + std::to_string(::getpid()));
    s_up = s_server.Start(s_dir, kPlaces);
  }
  static void TearDownTestSuite() {
    s_server.Stop();
    if (!s_dir.empty()) fs::remove_all(s_dir);
  }
  void SetUp() override {
    if (!fs::exists(KV_PACK_PATH)) GTEST_SKIP() << "no generated pack at " << KV_PACK_PATH;
    ASSERT_TRUE(s_up) << s_server.Log();
    m_work = s_dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(m_work);
    PackSetPath(KV_PACK_PATH);
    LogSetLevel(std::getenv("KV_BATTLE_TRACE") ? LogLevel::Debug : LogLevel::Warn);
  }

  static inline fs::path s_dir;
  static inline CWorldServer s_server;
  static inline bool s_up = false;
  fs::path m_work;
};

TEST_F(BattleEndToEnd, AMonsterFoughtToItsDeathPaysAndTheRightButtonLeads) {
  fs::path record = s_server.Account("Brun", ResidentNumber(31), m_work);
  ASSERT_FALSE(record.empty());
  CFighter p(s_server, record);
  ASSERT_TRUE(p.Ok());
  ASSERT_TRUE(p.RunUntil([&] { return p.InWorld() && p.Monster(); })) << s_server.Log();
  CCharacterObj* m = p.Monster();
  ASSERT_EQ(m->Record().Class(), 101);
  const int experience = p.World()->PlayerRecord().Get32(recoff::kExperience);
  const int money = p.World()->PlayerRecord().Money();

  // Ctrl-click: the player walks up, challenges, and the battle begins.
  p.ClickOn(m, true);
  ASSERT_TRUE(p.RunUntil([&] { return p.World()->InBattle() && !p.World()->TransitionRunning(); }, 900))
      << s_server.Log();
  EXPECT_NE(p.World()->BattleId(), 0);
  EXPECT_TRUE(p.World()->Background()->LightOn());

  // Blows on every turn until the monster falls.
  for (int round = 0; round < 12 && p.World()->BattleResult() == kBattleRunning; ++round) {
    ASSERT_TRUE(p.RunUntil([&] { return (p.Me() && p.Me()->turnActive) || p.World()->BattleResult(); }, 900));
    if (p.World()->BattleResult()) break;
    CCharacterObj* foe = p.Monster();
    if (!foe) break;
    p.ClickOn(foe, false);
    p.RunUntil([&] { return !p.Me()->turnActive || p.World()->BattleResult(); }, 400);
  }
  ASSERT_EQ(p.World()->BattleResult(), kBattleWon) << s_server.Log();
  // The server's death relay brings the rewards.
  ASSERT_TRUE(p.RunUntil(
      [&] { return p.World()->PlayerRecord().Get32(recoff::kExperience) != experience ||
                   p.World()->PlayerRecord().Remain() > 0; },
      600))
      << s_server.Log();
  EXPECT_GE(p.World()->PlayerRecord().Money(), money);

  // Back on the stage where the player stood, the monster gone from it.
  const int x = p.Me()->X(), y = p.Me()->Y();
  p.LeaveByRightClicks();
  ASSERT_TRUE(p.RunUntil([&] { return p.InWorld() && !p.World()->InBattle(); }, 900)) << s_server.Log();
  EXPECT_EQ(p.World()->Stage(), 0);
  EXPECT_EQ(p.Me()->X(), x);
  EXPECT_EQ(p.Me()->Y(), y);
  EXPECT_FALSE(p.World()->Background()->LightOn());
  const std::string log = s_server.Log();
  EXPECT_EQ(log.find("refused"), std::string::npos) << "a report of the rewards was refused: " << log;
}

TEST_F(BattleEndToEnd, AFallenPlayerGoesToTheHospital) {
  fs::path record = s_server.Account("Cato", ResidentNumber(32), m_work);
  ASSERT_FALSE(record.empty());
  CFighter p(s_server, record);
  ASSERT_TRUE(p.Ok());
  ASSERT_TRUE(p.RunUntil([&] { return p.InWorld(); })) << s_server.Log();
  // To the strong ones, and a challenge; then the player only waits.
  CCharacterObj* strong = nullptr;
  ASSERT_TRUE(p.RunUntil(
      [&] {
        for (int i = 1; i < kMaxCharacters && !strong; ++i) {
          CCharacterObj* c = p.World()->CharacterAt(i);
          if (c->Alive() && c->Record().Class() == 1403) strong = c;
        }
        return strong != nullptr;
      },
      900));
  p.ClickOn(strong, true);
  ASSERT_TRUE(p.RunUntil([&] { return p.World()->InBattle() && !p.World()->TransitionRunning(); }, 1200))
      << s_server.Log();
  ASSERT_TRUE(p.RunUntil([&] { return p.World()->BattleResult() != kBattleRunning; }, 30 * 240))
      << s_server.Log();
  ASSERT_EQ(p.World()->BattleResult(), kBattleLost);
  EXPECT_EQ(p.Me()->Record().HP(), 20);
  p.LeaveByRightClicks();
  ASSERT_TRUE(p.RunUntil([&] { return p.InWorld() && !p.World()->InBattle(); }, 900)) << s_server.Log();
  EXPECT_EQ(p.World()->Stage(), kHospitalPlace.stage);
  EXPECT_EQ(p.Me()->X(), kHospitalPlace.x);
  EXPECT_EQ(p.Me()->Y(), kHospitalPlace.y);
}

}  // namespace
}  // namespace kv::test
