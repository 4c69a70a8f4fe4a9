// The whole client in this process (headless platform, the view and every layer) in the
// reference server's world, played by the test as a player would: clicks on the screen,
// an item dragged out of the inventory window onto the map. A second player is the
// installed headless client.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "client/gfx/MouseCursor.h"
#include "client/shell/App.h"
#include "client/shell/Game.h"
#include "client/shell/View.h"
#include "client/world/BgLayer.h"
#include "client/ui/Interface.h"
#include "client/world/ObjLayer.h"
#include "client/shell/Input.h"
#include "common/Log.h"
#include "common/ResFile.h"
#include "platform/headless/HeadlessPlatform.h"
#include "tests/world/E2eUtil.h"

namespace kv::test {
namespace {

// The lines of a client's log that tell what it did in the world.
std::string WorldLines(const std::string& log) {
  std::string out;
  std::regex keep("(world:|login:|message box|frame).*");
  for (std::sregex_iterator i(log.begin(), log.end(), keep), e; i != e; ++i) out += i->str() + "\n";
  return out;
}

class CPlayer {
 public:
  explicit CPlayer(const CWorldServer& server, const fs::path& handOver) {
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
  ~CPlayer() {
    m_app.reset();
    m_platform.reset();
  }
  bool Ok() const { return m_ok; }
  // Runs passes until PRED holds; false after the limit (in frames).
  bool RunUntil(const std::function<bool()>& pred, uint32_t frames = 3000) {
    uint32_t end = Frames() + frames;
    while (!pred()) {
      if (!m_app->RunOnce() || Frames() > end) return false;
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
  // A left click on the screen point of cell (x, y).
  void ClickCell(int x, int y) {
    SPixel o = World()->Background()->Origin();
    SPixel c = CellCentre(x, y);
    Click(c.x - o.x, c.y - o.y);
  }
  void Key(int scan, bool down) {
    PlatformEvent e;
    e.type = down ? EventType::KeyDown : EventType::KeyUp;
    e.scan = scan;
    m_platform->Push(e);
  }
  // A press at one screen point and its release at another.
  void Drag(int ax, int ay, int bx, int by) {
    PlatformEvent e;
    e.x = ax;
    e.y = ay;
    e.type = EventType::MouseMove;
    m_platform->Push(e);
    e.type = EventType::LButtonDown;
    m_platform->Push(e);
    Run(2);
    e.x = bx;
    e.y = by;
    e.type = EventType::MouseMove;
    m_platform->Push(e);
    Run(2);
    e.type = EventType::LButtonUp;
    m_platform->Push(e);
    Run(2);
  }
  void Click(int sx, int sy) {
    PlatformEvent e;
    e.x = sx;
    e.y = sy;
    e.type = EventType::MouseMove;
    m_platform->Push(e);
    e.type = EventType::LButtonDown;
    m_platform->Push(e);
    Run(2);
    e.type = EventType::LButtonUp;
    m_platform->Push(e);
    Run(2);
  }
  // Walks toward (tx, ty) a screenful at a time until the stage changes or the cell
  // is reached; false when no progress is made.
  bool WalkToward(int tx, int ty, const std::function<bool()>& done) {
    int stalls = 0;
    while (!done()) {
      if (!InWorld()) {
        if (!RunUntil([this] { return InWorld(); }, 2000)) return false;
        continue;
      }
      CCharacterObj* me = Me();
      int dx = std::clamp(tx - me->X(), -6, 6), dy = std::clamp(ty - me->Y(), -6, 6);
      int fromX = me->X(), fromY = me->Y();
      ClickCell(me->X() + dx, me->Y() + dy);
      // Let the walk run; a stage change ends it early.
      RunUntil(
          [&] { return done() || !InWorld() || (Me() && Me()->Action() == kActIdle && !Me()->Stepping()); },
          600);
      if (Me() && Me()->X() == fromX && Me()->Y() == fromY && InWorld()) {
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

constexpr char kSuite[] = "kv-play";
// The clients here run on a fake clock, faster than any character walks: the server
// does not hold their steps to a real pace.
constexpr char kConfig[] = "monsters.per_stage = 0\ngame.check_moves = 0\n";
class WorldPlay : public TWorldSuite<kSuite, kConfig> {
 protected:
  void SetUp() override {
    TWorldSuite::SetUp();
    PackSetPath(KV_PACK_PATH);
    LogSetLevel(LogLevel::Warn);
  }
};

TEST_F(WorldPlay, AnExitLeadsToTheNextStageAndBack) {
  fs::path record = s_server.Account("Xena", ResidentNumber(11), m_work);
  ASSERT_FALSE(record.empty());
  CPlayer p(s_server, record);
  ASSERT_TRUE(p.Ok());
  ASSERT_TRUE(p.RunUntil([&] { return p.InWorld(); })) << s_server.Log();
  EXPECT_EQ(p.World()->Stage(), 0);
  EXPECT_EQ(p.Me()->X(), kStartPlace.x);
  EXPECT_EQ(p.Me()->Y(), kStartPlace.y);

  // Down to the exit of stage 0 towards stage 1 (x 185..187, y 374..376).
  ASSERT_TRUE(p.WalkToward(186, 375, [&] { return p.World()->Stage() == 1; }))
      << "stuck at " << p.Me()->X() << "," << p.Me()->Y();
  ASSERT_TRUE(p.RunUntil([&] { return p.InWorld(); }));
  EXPECT_EQ(p.World()->Stage(), 1);
  EXPECT_EQ(p.Me()->X(), 163);
  EXPECT_EQ(p.Me()->Y(), 136);

  // And back through stage 1's exit (x 161..163, y 111..113) to stage 0 at (188, 361).
  ASSERT_TRUE(p.WalkToward(162, 112, [&] { return p.World()->Stage() == 0; }))
      << "stuck at " << p.Me()->X() << "," << p.Me()->Y();
  ASSERT_TRUE(p.RunUntil([&] { return p.InWorld(); }));
  EXPECT_EQ(p.World()->Stage(), 0);
  EXPECT_EQ(p.Me()->X(), 188);
  EXPECT_EQ(p.Me()->Y(), 361);
}

TEST_F(WorldPlay, ADroppedItemAppearsForTheOtherWhoPicksItUp) {
  fs::path dropperRecord = s_server.Account("Yorn", ResidentNumber(12), m_work);
  fs::path takerRecord = s_server.Account("Zeph", ResidentNumber(13), m_work);
  ASSERT_FALSE(dropperRecord.empty());
  ASSERT_FALSE(takerRecord.empty());
  CPlayer p(s_server, dropperRecord);
  ASSERT_TRUE(p.Ok());
  ASSERT_TRUE(p.RunUntil([&] { return p.InWorld(); })) << s_server.Log();

  // The first item that may be dropped.
  CCharRecord& rec = p.Me()->Record();
  int slot = -1, item = 0;
  for (int i = 0; i < kInventorySlots && slot < 0; ++i) {
    const SItemRecord* it = p.World()->Catalog().Item(rec.Inventory(i));
    if (it && ItemMayDrop(it->transfer)) slot = i, item = rec.Inventory(i);
  }
  ASSERT_GE(slot, 0) << "no item to drop";
  ASSERT_LT(slot, 6) << "the item must show in the inventory's first rows";
  int before = rec.InventoryCount();
  // Ctrl+V opens the inventory; the item is dragged from its cell onto the map.
  p.Key(kScanCtrl, true);
  p.Key(47, true);
  p.Run(2);
  p.Key(47, false);
  p.Key(kScanCtrl, false);
  ASSERT_TRUE(p.RunUntil(
      [] {
        CUIElement* inv = UI() ? UI()->Find(kUiInventory) : nullptr;
        return inv && inv->State() == kUIOpen;
      },
      300));
  const int x = kStartPlace.x + 2, y = kStartPlace.y;
  SPixel o = p.World()->Background()->Origin();
  SPixel target = CellCentre(x, y);
  p.Drag(528 + 18 + 73 * (slot % 3) + 36, 445 + 52 * (slot / 3) + 26, target.x - o.x, target.y - o.y);
  ASSERT_TRUE(p.RunUntil([&] { return p.World()->GroundItem(x, y) == item; }, 300)) << s_server.Log();
  EXPECT_EQ(MouseCursor().GetItem(), 0);
  EXPECT_EQ(p.Me()->Record().InventoryCount(), before - 1);

  // The other player enters at the start and clicks the item's cell, two cells along x.
  // The click comes again later in case the login took longer on a busy machine.
  std::string script = std::string(kContinue);
  for (int f : {300, 600, 900, 1200, 1500})
    for (const char* e : {"move", "ldown", "lup"})
      script += std::to_string(f++) + " mouse 464 256 " + e + "\n";
  pid_t taker = StartClient(s_server, takerRecord, script, 1700, m_work, "taker");
  ASSERT_GT(taker, 0);
  // Meanwhile this player stays in the world and sees the item go.
  bool gone = false;
  for (auto end = std::chrono::steady_clock::now() + 90s; !gone && std::chrono::steady_clock::now() < end;) {
    // About the pace of a real frame, so that both clients get the machine.
    p.Run(1);
    gone = p.World()->GroundItem(x, y) == 0;
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_EQ(WaitFor(taker, 120s), 0);
  std::string log = ReadAll(m_work / "taker.err");
  EXPECT_NE(log.find("world: item " + std::to_string(item) + " lies at (" + std::to_string(x) + ", " +
                     std::to_string(y) + ")"),
            std::string::npos)
      << "the item was not seen as lying there: " << log;
  std::smatch id;
  ASSERT_TRUE(std::regex_search(log, id, std::regex("playing as id (\\d+)"))) << log;
  EXPECT_NE(log.find("world: " + id[1].str() + " picks up item " + std::to_string(item)), std::string::npos)
      << WorldLines(log);
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace kv::test
