// The interface commands of a battle, posted to the command ring as the battle buttons
// post them: modes for the next click, and the reaction and support buttons' clicks.
#include <gtest/gtest.h>

#include <fstream>

#include "client/gfx/MouseCursor.h"
#include "client/ui/Interface.h"
#include "client/world/Group.h"
#include "common/ResFile.h"
#include "tests/world/WorldFixture.h"

namespace kv::test {
namespace {

class BattleRows : public WorldTest {
 protected:
  std::unique_ptr<CInterfaceLayer> ui;

  void SetUp() override {
    if (!std::ifstream(KV_PACK_PATH, std::ios::binary)) GTEST_SKIP() << "no generated pack";
    WorldTest::SetUp();
    PackSetPath(KV_PACK_PATH);
    ui = std::make_unique<CInterfaceLayer>();
    ConnectInterfaceToWorld();
    ui->Build();
    // The rows are the world's once its owners are installed with the interface there.
    world->InstallCommandOwners();
    Group().Reset(kMyId);
  }
  void TearDown() override {
    ui.reset();
    ResetServerCommandOwners();
    WorldTest::TearDown();
  }
  void Fight() {
    Enter(60, 60, 5, 1);
    proto::sc::BattleEntry b;
    b.battle = 9;
    b.centreX = 60;
    b.centreY = 60;
    proto::CParticipantEntry m;
    m.id = 1500;
    m.x = 64;
    m.y = 60;
    m.kind = 101;
    b.participants = {m};
    world->OnBattleEntry(b);
    Frame(30);
    ASSERT_TRUE(world->InBattle());
  }
};

TEST_F(BattleRows, ModesAreChosenOnlyInABattle) {
  Enter(60, 60, 5, 1);
  PostCommand(39);
  Frame(2);
  EXPECT_EQ(world->BattleCommand(), 0);
  Fight();
  struct {
    int row, mode;
  } cases[] = {{39, 1}, {40, 2}, {41, 3}};
  for (const auto& c : cases) {
    PostCommand(c.row);
    Frame(2);
    EXPECT_EQ(world->BattleCommand(), c.mode) << c.row;
    EXPECT_EQ(world->CursorFrame(), kCursorTarget);
  }
  // The right button takes the mode back. A right click outside the windows first
  // closes the open ones; the world sees the next that reaches it.
  for (int i = 0; i < 8 && world->BattleCommand(); ++i) {
    InputMouse(kMouseRDown, 300, 200);
    Frame(2);
  }
  EXPECT_EQ(world->BattleCommand(), 0);
  EXPECT_TRUE(world->InBattle()) << "a running battle is not left";
}

TEST_F(BattleRows, TheReactionAndSupportButtonsAreClicked) {
  CUIElement* tab = ui->Find(kUiAbilityTab);
  ASSERT_NE(tab, nullptr);
  // Outside a battle nothing opens.
  Enter(60, 60, 5, 1);
  PostCommand(42);
  Frame(20);
  EXPECT_NE(tab->State(), kUIOpen);
  Fight();
  PostCommand(42);
  Frame(20);
  EXPECT_EQ(tab->State(), kUIOpen);
  // The same button again closes the ability windows.
  PostCommand(42);
  Frame(20);
  EXPECT_NE(tab->State(), kUIOpen);
  PostCommand(43);
  Frame(20);
  EXPECT_EQ(tab->State(), kUIOpen);
}

}  // namespace
}  // namespace kv::test
