// A death in the battle relay runs the reward script the server named, only for the
// player's own kill.
#include "client/world/Group.h"
#include "tests/world/WorldFixture.h"

namespace kv::test {
namespace {

class RelayScript : public WorldTest {};

TEST_F(RelayScript, TheKillersRewardScriptRunsByItsNumber) {
  // The runScript hook records each script name it is given and returns 1, so the cases see which
  // names would run without running a script.
  world->InstallCommandOwners();
  LoginAnswers().myId = kMyId;
  std::vector<std::string> runs;
  WorldServices().runScript = [&](const char* name) {
    runs.push_back(name);
    return 1;
  };
  // DispatchServerCommand reads what AppendReceived queued on the socket that Game().gameSocket
  // points to; the pointer is cleared at the end because the socket is local to this test.
  CMySocket sock;
  Game().gameSocket = &sock;
  // A battle with the monster whose death the relay tells.
  Group().Reset(kMyId);
  Enter(60, 60, 5, 1);
  proto::sc::BattleEntry battle;
  battle.battle = 5;
  battle.centreX = 60;
  battle.centreY = 60;
  proto::CParticipantEntry monster;
  monster.id = 1500;
  monster.x = 62;
  monster.y = 60;
  monster.kind = 101;
  battle.participants = {monster};
  world->OnBattleEntry(battle);
  ASSERT_TRUE(world->InBattle());
  // Only the first two cases expect a run, with the script number as a decimal string: 113 gives
  // "113", 65535 gives "65535". A number of 100 gives nothing.
  struct {
    const char* what;
    uint8_t kind;
    uint16_t killer, script;
    const char* runs;  // null: nothing runs
  } cases[] = {
      {"the player's kill", 6, kMyId, 113, "113"},
      {"the largest number", 6, kMyId, 65535, "65535"},
      {"another's kill", 6, kMyId + 1, 113, nullptr},
      {"no script", 6, kMyId, 0, nullptr},
      {"a number of 100 or less", 6, kMyId, 100, nullptr},
      {"another relay kind", 5, kMyId, 113, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case, so each expectation sees only the run its own relay caused.
    runs.clear();
    proto::sc::Relay r;
    r.battleId = 5;
    r.kind = c.kind;
    r.dead = 1500;
    r.killer = c.killer;
    r.attacker = c.killer;
    r.script = c.script;
    r.items = {3};
    std::vector<uint8_t> b = proto::EncodeToBytes(r);
    // An empty encoding would queue nothing, and the no-run cases would then pass for the wrong
    // reason.
    ASSERT_FALSE(b.empty());
    sock.AppendReceived(b.data(), b.size());
    DispatchServerCommand();
    if (c.runs)
      EXPECT_EQ(runs, std::vector<std::string>{c.runs});
    else
      EXPECT_TRUE(runs.empty());
  }
  Game().gameSocket = nullptr;
}

}  // namespace
}  // namespace kv::test
