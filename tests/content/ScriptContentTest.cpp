// The scripts and goods files of the generated pack: each loads and passes the pack
// check, and the merchants' and monsters' scripts do what the players are told, run by
// the real engine on a small stand-in for the game.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "client/script/Merchants.h"
#include "client/script/ScriptEngine.h"
#include "common/ResFile.h"
#include "common/ScriptFile.h"
#include "common/TextCode.h"
#include "server/WorldData.h"
#include "server/game/ScriptFacts.h"
#include "tools/ScriptRun.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Opens the generated pack once for the whole suite; tests that reopen it do so themselves.
class ScriptContent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PackSetPath(KV_PACK_PATH);
    ASSERT_EQ(PackOpen(), 0) << "no generated pack at " << KV_PACK_PATH;
  }
};

TEST_F(ScriptContent, EverySourceIsInThePackAndPassesTheCheck) {
  int sources = 0;
  for (const auto& e : fs::directory_iterator(fs::path(KV_SOURCE_DIR) / "content" / "scripts")) {
    if (e.path().extension() != ".kvs") continue;
    ++sources;
    const std::string file = e.path().stem().string() + ".scr";
    SScriptTree tree;
    std::string error;
    EXPECT_TRUE(ScriptLoadFromPack(file.c_str(), &tree, &error)) << file << ": " << error;
  }
  // The count must match the .kvs sources exactly, so adding or removing a script means changing
  // it.
  EXPECT_EQ(sources, 28);
  std::string report;
  EXPECT_TRUE(tool::ScriptCheckPack(KV_PACK_PATH, &report)) << report;
  // The pack check is given the path itself. Setting the path and reopening the pack afterwards
  // leaves later tests reading KV_PACK_PATH.
  PackSetPath(KV_PACK_PATH);
  ASSERT_EQ(PackOpen(), 0);
}

TEST_F(ScriptContent, GoodsFilesListItemsThatExist) {
  server::CWorldData world;
  std::string error;
  ASSERT_EQ(server::LoadWorldData(KV_PACK_PATH, world, &error), 0) << error;
  // Reopened after LoadWorldData, which is given the path itself, so CResFile below reads from the
  // same pack.
  PackSetPath(KV_PACK_PATH);
  ASSERT_EQ(PackOpen(), 0);
  for (const char* name : {"weapon01.bin", "weapon02.bin", "shield01.bin", "potion01.bin", "potion02.bin"}) {
    SCOPED_TRACE(name);
    CResFile f;
    ASSERT_TRUE(f.Open(name));
    std::vector<uint8_t> data(f.GetLength());
    ASSERT_EQ(f.Read(data.data(), data.size()), data.size());
    std::vector<uint16_t> ids;
    // ParseGoods yields the ids up to the 0xFFFFFFFF end mark; each id must then name an item with
    // a non-empty name in the loaded world.
    ASSERT_TRUE(ParseGoods(data.data(), data.size(), &ids, &error)) << error;
    EXPECT_GE(ids.size(), 5u);
    for (uint16_t id : ids) {
      const server::SItem* it = world.Item(id);
      ASSERT_NE(it, nullptr) << id;
      EXPECT_FALSE(it->name.empty()) << id;
    }
  }
}

// What each script can give, by its giveitem constants.
TEST_F(ScriptContent, ScriptsGiveTheItemsTheirTextsName) {
  // Gifts are compared as sets, so an item a script gives twice counts once, and an empty set
  // means no giveitem constant in that script's tree.
  struct {
    const char* script;
    std::set<uint16_t> gifts;
  } cases[] = {
      {"AutoExec0100.scr", {1, 3}}, {"Banker.scr", {75, 76}}, {"Herb.scr", {3}},
      {"Crackpot.scr", {87}},       {"113.scr", {83}},        {"WepMerc.scr", {}},
      {"AutoExec.scr", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    SScriptTree tree;
    std::string error;
    ASSERT_TRUE(ScriptLoadFromPack(c.script, &tree, &error)) << error;
    std::set<uint16_t> gifts;
    EXPECT_EQ(server::CollectScriptGifts(tree, &gifts), 0);
    EXPECT_EQ(gifts, c.gifts);
  }
  // Every monster kind has its reward script.
  for (int n = 101; n <= 116; ++n) EXPECT_GE(PackFind((std::to_string(n) + ".scr").c_str()), 0) << n;
}

// A game reduced to what the scripts touch.
class CFakeGame : public IScriptHost {
 public:
  std::vector<int> items;
  int16_t story = 0;
  uint16_t stamp = 0;
  // The new-game test expects the stamp to end at this value.
  uint32_t age = 500;
  // A Random100 of 50 is the common case; MonsterRewardsAreRare uses 4 for the lucky one.
  int level = 1, random = 50;
  std::vector<std::string> prints, announcements, errors;
  std::vector<int> commands;

  int16_t Story() const override { return story; }
  void SetStory(int16_t v) override { story = v; }
  uint32_t Age() const override { return age; }
  uint16_t Stamp() const override { return stamp; }
  void SetStamp(uint16_t v) override { stamp = v; }
  int Stage() const override { return 0; }
  int CellX() const override { return 175; }
  int CellY() const override { return 298; }
  int Level() const override { return level; }
  int Random100() override { return random; }
  void Print(const char* text) override {
    // Text arrives in CP949 and is stored as UTF-8. A line equal to the one before it is dropped,
    // so repeats in a row count once in prints.size().
    if (prints.empty() || prints.back() != Cp949ToUtf8(text)) prints.push_back(Cp949ToUtf8(text));
  }
  void FadeIn() override { ADD_FAILURE() << "no fades in the game's scripts"; }
  void FadeOut() override { ADD_FAILURE() << "no fades in the game's scripts"; }
  // Fades report done and every announcement reports taken at once, so a script waiting on either
  // goes on at its next step.
  bool FadeDone() const override { return true; }
  void PostCommand(int n) override { commands.push_back(n); }
  void Announce(const char* text) override { announcements.push_back(Cp949ToUtf8(text)); }
  bool AnnouncementTaken() const override { return true; }
  const char* PlayerName() const override { return "hero"; }
  // Items form an ordered list that may hold repeats. GiveItem appends at the end, and TakeItem
  // removes only the first match and does nothing if there is none.
  bool HasItem(int item) const override { return std::find(items.begin(), items.end(), item) != items.end(); }
  void GiveItem(int item) override { items.push_back(item); }
  void TakeItem(int item) override {
    auto it = std::find(items.begin(), items.end(), item);
    if (it != items.end()) items.erase(it);
  }
  void SetLock(int) override {}
  void Error(const char* text) override { errors.push_back(text); }
};

// Runs NAME until every script has ended (at most a few hundred steps).
void RunToEnd(CFakeGame& g, const char* name) {
  // RunScript must return 1 for the script to count as started. The engine is then stepped at most
  // 400 times while any script is busy, and must end idle with no error reported.
  CScriptEngine engine(&g);
  ASSERT_EQ(engine.RunScript(name), 1) << name;
  for (int i = 0; i < 400 && engine.BusyCount() > 0; ++i) engine.StepScripts();
  EXPECT_EQ(engine.BusyCount(), 0) << name << " never ended";
  EXPECT_TRUE(g.errors.empty()) << g.errors.front();
}

TEST_F(ScriptContent, ANewGameGetsItsWelcomeKitAndStory) {
  CFakeGame g;
  // Story 256 is the new-game case: the script must raise it to 257, give items 1, 1 and 3, and
  // print the welcome first.
  g.story = 256;
  RunToEnd(g, "AutoExec");
  EXPECT_EQ(g.items, (std::vector<int>{1, 1, 3}));
  EXPECT_EQ(g.story, 257);
  EXPECT_EQ(g.stamp, 500);
  ASSERT_FALSE(g.prints.empty());
  EXPECT_EQ(g.prints[0], "코르반에 오신 것을 환영합니다!");
  EXPECT_GE(g.prints.size(), 2u) << "the guide follows";
  ASSERT_EQ(g.announcements.size(), 1u);
  // find returning 0 means the announcement starts with the player's name and the suffix.
  EXPECT_EQ(g.announcements[0].find("hero님,"), 0u) << g.announcements[0];
}

TEST_F(ScriptContent, LaterLoginsHintByLevel) {
  std::vector<std::string> hints;
  for (int level : {1, 10, 30}) {
    CFakeGame g;
    // Story 257 is the returning player: one print, no items. The hints for levels 1, 10 and 30
    // must differ from one level to the next.
    g.story = 257;
    g.level = level;
    RunToEnd(g, "AutoExec");
    ASSERT_EQ(g.prints.size(), 1u);
    hints.push_back(g.prints[0]);
    EXPECT_TRUE(g.items.empty());
  }
  EXPECT_NE(hints[0], hints[1]);
  EXPECT_NE(hints[1], hints[2]);
}

TEST_F(ScriptContent, TradesTakeOnlyWhatTheyPayFor) {
  struct {
    const char* script;
    std::vector<int> before, after;
    int16_t storyAfter;
  } cases[] = {
      {"Banker", {76, 76, 5}, {5, 75}, 0},
      {"Banker", {76, 5}, {5, 76}, 0},  // one feather comes back
      {"Banker", {5}, {5}, 0},
      {"Herb", {}, {3}, 0},
      {"Herb", {3, 4}, {3, 3}, 0},
      {"Herb", {3}, {3}, 0},
      {"Crackpot", {83}, {87}, 1024},
      {"Crackpot", {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " with " + std::to_string(c.before.size()) + " items");
    CFakeGame g;
    g.items = c.before;
    RunToEnd(g, c.script);
    // The exact order matters, because GiveItem appends and TakeItem removes the first match.
    EXPECT_EQ(g.items, c.after);
    EXPECT_EQ(g.story, c.storyAfter);
    EXPECT_EQ(g.prints.size(), 1u) << "one answer";
  }
}

TEST_F(ScriptContent, MerchantsOpenTheMarketAfterTheirGreeting) {
  for (const char* name : {"WepMerc", "DefMerc", "BakMerc"}) {
    CFakeGame g;
    RunToEnd(g, name);
    // Each merchant posts command 70 and nothing else, after printing exactly one greeting.
    EXPECT_EQ(g.commands, std::vector<int>{70}) << name;
    EXPECT_EQ(g.prints.size(), 1u) << name;
  }
  // The weapon dealer's own greeting once the crackpot's charm changed the story.
  CFakeGame before, after;
  // Story 1024 is what the Crackpot trade leaves behind.
  after.story = 1024;
  RunToEnd(before, "WepMerc");
  RunToEnd(after, "WepMerc");
  EXPECT_NE(before.prints, after.prints);
}

TEST_F(ScriptContent, MonsterRewardsAreRare) {
  for (int n = 101; n <= 116; ++n) {
    const std::string name = std::to_string(n);
    SCOPED_TRACE(name);
    CFakeGame common, lucky;
    // With a roll of 50 no reward comes, with 4 exactly one. Monster 113 must give 83, the item
    // the Crackpot trade takes.
    lucky.random = 4;
    RunToEnd(common, name.c_str());
    RunToEnd(lucky, name.c_str());
    EXPECT_TRUE(common.items.empty());
    ASSERT_EQ(lucky.items.size(), 1u);
    if (n == 113) EXPECT_EQ(lucky.items[0], 83);
    EXPECT_EQ(common.announcements.size(), 1u);
  }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Packs each value as four little-endian bytes, the layout ParseGoods reads.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> ws) {
  std::vector<uint8_t> out;
  for (uint32_t w : ws)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  return out;
}

TEST(GoodsFile, ParsesIdsUpToTheEndMarkAndRefusesTheRest) {
  struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    std::vector<uint16_t> ids;
  } cases[] = {
      {"two ids", Words({20, 21, 0xFFFFFFFF}), true, {20, 21}},
      {"only the end mark", Words({0xFFFFFFFF}), true, {}},
      {"empty", {}, false, {}},
      {"no end mark", Words({20, 21}), false, {}},
      {"a torn end mark", {20, 0, 0, 0, 0xFF, 0xFF, 0xFF}, false, {}},
      {"bytes after the end mark", Words({20, 0xFFFFFFFF, 21}), false, {}},
      {"an id beyond 16 bits", Words({0x10000, 0xFFFFFFFF}), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> ids;
    std::string error;
    EXPECT_EQ(ParseGoods(c.bytes.data(), c.bytes.size(), &ids, &error), c.ok);
    // An error message is set exactly when parsing fails.
    EXPECT_EQ(error.empty(), c.ok);
    if (c.ok) EXPECT_EQ(ids, c.ids);
  }
  std::vector<uint8_t> many;
  // kMaxGoods + 1 ids before the end mark, one more than the limit allows, so the list must be
  // refused.
  for (size_t i = 0; i <= kMaxGoods; ++i) many.insert(many.end(), {1, 0, 0, 0});
  many.insert(many.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  std::vector<uint16_t> ids;
  std::string error;
  EXPECT_FALSE(ParseGoods(many.data(), many.size(), &ids, &error)) << "a list no market could show";
}

TEST(GoodsFile, LinesKeepTheirColumns) {
  SItemRecord sword;
  sword.name = Utf8ToCp949("짧은 검");
  sword.nameEn = "Short sword";
  sword.price = 100;
  sword.minLevel = 1;
  sword.bonusKind[0] = 12;
  sword.bonusValue[0] = 5;
  sword.bonusKind[1] = 1;
  sword.bonusValue[1] = 1;
  // Name in 20 columns, price and level right-aligned in 12, the bonus text in 30.
  EXPECT_EQ(Cp949ToUtf8(GoodsLine(sword, true)),
            " 짧은 검" + std::string(13, ' ') + "          100             1    " + "공격+5 힘+1" +
                std::string(30 - 11, ' '));
  // The English line has the same 20, 12, 12 and 30 column layout as the Korean one above.
  EXPECT_EQ(GoodsLine(sword, false), " Short sword                   100             1    Attack+5 Strength+1           ");
  SItemRecord plain = sword;
  plain.bonusKind[0] = plain.bonusKind[1] = 0;
  // With both bonus kinds 0, BonusText gives an empty string.
  EXPECT_EQ(BonusText(plain, true), "");
}

}  // namespace
}  // namespace kv
