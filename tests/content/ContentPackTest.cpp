// The generated pack, read back through the client's own loaders.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "client/gfx/ByteSource.h"
#include "client/gfx/Palette.h"
#include "client/gfx/RleBlit.h"
#include "client/gfx/SpritesEx.h"
#include "client/gfx/TextFont.h"
#include "common/MapFile.h"
#include "common/Records.h"
#include "common/PackWriter.h"
#include "common/ResFile.h"
#include "common/TextCode.h"

namespace kv {
namespace {

// Opens the generated pack once for the suite. Read returns a whole named resource, or an empty
// vector when it cannot be opened.
class ContentPack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PackSetPath(KV_PACK_PATH);
    ASSERT_EQ(PackOpen(), 0) << "no generated pack at " << KV_PACK_PATH;
  }
  static std::vector<uint8_t> Read(const std::string& name) {
    CResFile f;
    if (!f.Open(name.c_str())) return {};
    std::vector<uint8_t> d(f.GetLength());
    f.Read(d.data(), d.size());
    return d;
  }
};

TEST_F(ContentPack, PackVerifies) {
  // An empty result from the check means the pack passed it.
  EXPECT_TRUE(PackCheck(KV_PACK_PATH).empty());
}

TEST_F(ContentPack, PalettesAndTranslucencyFollowTheirRules) {
  CPaletteManager pm(nullptr);
  ASSERT_EQ(pm.LoadPalette("data\\Korvan.PAL"), 0);
  const uint8_t* p = pm.BasePalette();
  EXPECT_EQ(p[0] + p[1] + p[2], 0);  // index 0 is black
  EXPECT_EQ(pm.LoadPalette("intro.PAL"), 0);
  const auto table = Read("data\\TransTable.tbl");
  ASSERT_EQ(table.size(), size_t(kTransTableSize));
  const auto pal = Read("data\\Korvan.PAL");
  std::vector<uint8_t> expect(kTransTableSize);
  // The table stored in the pack must equal one rebuilt from the palette bytes after its header,
  // so the pack and BuildTransTable agree.
  BuildTransTable(pal.data() + kPaletteHeaderSize, expect.data());
  EXPECT_TRUE(table == expect);
  // Water and lava indices differ from their neighbours, so cycling shows motion.
  for (int i = 16; i < 35; ++i)
    if (i != 19 && i != 20 && i != 26 && i != 30)
      EXPECT_NE(std::memcmp(p + i * 3, p + (i + 1) * 3, 3), 0) << i;
}

TEST_F(ContentPack, FontsComposeEverySyllable) {
  const auto shan = Read("data\\Shan.fnt"), seng = Read("data\\Seng.fnt");
  CHangulFont h;
  CLatinFont l;
  ASSERT_EQ(LoadHangulFont(&h, shan.data(), shan.size()), 0);
  ASSERT_EQ(LoadLatinFont(&l, seng.data(), seng.size()), 0);
  // The range 'A' to 'z' includes the punctuation between 'Z' and 'a'; only letters must have more
  // than 6 lit bits.
  for (int c = 'A'; c <= 'z'; ++c) {
    int bits = 0;
    for (uint8_t row : l.glyph[c]) bits += __builtin_popcount(row);
    if (std::isalpha(c)) EXPECT_GT(bits, 6) << char(c);
  }
  const uint16_t* table = KsSyllableJohabTable();
  for (int i = 0; i < 2350; ++i) {
    uint8_t g[32];
    // Each of the 2350 syllables becomes a 32-byte glyph, two bytes per row over 16 rows, and odd
    // bytes hold the right half.
    ComposeHangul(h, table[i], g);
    int bits = 0, right = 0;
    for (int b = 0; b < 32; ++b) {
      bits += __builtin_popcount(g[b]);
      if (b % 2) right += __builtin_popcount(g[b] & 0x0F);  // columns 12..15
    }
    EXPECT_GT(bits, 12) << "syllable " << i;
    EXPECT_EQ(right, 0) << "syllable " << i << " reaches past the 12-pixel advance";
  }
}

TEST_F(ContentPack, StartupAndIntroResourcesLoad) {
  // 480000 bytes is one 800 × 600 screen at a byte per pixel.
  EXPECT_EQ(Read("data\\loading.bin").size(), 480000u);
  struct {
    const char* name;
    int minFrames;
  } tiles[] = {{"data\\cursor.tle", 6}, {"data\\charge.tle", 1}, {"data\\intro.tle", 1},
               {"data\\logo.tle", 1},   {"data\\credit.tle", 1}, {"data\\intromenu.tle", 25},
               {"data\\connect.tle", 1}};
  for (const auto& t : tiles) {
    CTileSet set;
    EXPECT_EQ(set.LoadByName(t.name), 0) << t.name;
    EXPECT_GE(set.GetFrameCount(), t.minFrames) << t.name;
  }
  CTileSet intro;
  ASSERT_EQ(intro.LoadByName("data\\intro.tle"), 0);
  EXPECT_EQ(intro.GetFrame(0)->width, 800);
  EXPECT_EQ(intro.GetFrame(0)->height, 600);
  {
    // The menu repeats the backdrop both ways while it scrolls: neighbours across the wrap
    // agree about as often as neighbours inside the picture.
    std::vector<uint8_t> px(800 * 600, 0);
    const SClipRect clip = GetSpriteClip();
    SetSpriteClip(0, 0, 800, 600);
    intro.GetFrame(0)->Draw(0, 0, px.data());
    SetSpriteClip(clip.left, clip.top, clip.right, clip.bottom);
    auto at = [&](int x, int y) { return px[size_t(y) * 800 + size_t(x)]; };
    int wrapX = 0, innerX = 0, wrapY = 0, innerY = 0;
    // wrapX counts rows whose last and first pixels match, and innerX rows whose two middle pixels
    // match. Columns are counted the same way.
    for (int y = 0; y < 600; ++y) wrapX += at(799, y) == at(0, y), innerX += at(399, y) == at(400, y);
    for (int x = 0; x < 800; ++x) wrapY += at(x, 599) == at(x, 0), innerY += at(x, 299) == at(x, 300);
    // Integer division sets the bar: an inner count of 500 requires at least 450 across the wrap.
    EXPECT_GE(wrapX, innerX * 9 / 10);
    EXPECT_GE(wrapY, innerY * 9 / 10);
  }
  CTileSet credit;
  ASSERT_EQ(credit.LoadByName("data\\credit.tle"), 0);
  EXPECT_GE(credit.GetFrame(0)->height, 2450);
  struct {
    const char* name;
    int frames;
  } slr[] = {{"data\\Intro_name.slr", 6},    {"data\\intro_botton.slr", 6}, {"data\\intro_Eric.slr", 2},
             {"data\\intro_celinne.slr", 2}, {"data\\Intro_Andrew.slr", 2}, {"data\\Intro_Inqube.slr", 2},
             {"data\\intro_reian.slr", 2},   {"data\\Intro_IngeBro.slr", 2}};
  for (const auto& s : slr) {
    CSlrSprite sp;
    EXPECT_EQ(sp.Load(s.name), 0) << s.name;
    EXPECT_GE(sp.GetFrameCount(), s.frames) << s.name;
  }
  // A name plate travels its width plus 80 pixels from x 1010, so a plate narrower than
  // 130 pixels never reaches the 800-pixel screen; the name needs a good part of it.
  CSlrSprite plates;
  ASSERT_EQ(plates.Load("data\\Intro_name.slr"), 0);
  // 1010 − (w + 80) >= 0 allows widths up to 930, and the next check's bound of 600 needs w >=
  // 130. A 130-pixel plate gives exactly 800.
  for (int i = 0; i < 6; ++i) EXPECT_GE(1010 - (plates.GetSize(i).x + 80), 0) << "plate " << i;
  for (int i = 0; i < 6; ++i) EXPECT_LE(1010 - (plates.GetSize(i).x + 80), 800 - 200) << "plate " << i;
}

// Each prefix is followed by a direction digit from 0 to 7.
const char* const kAnimNames[] = {"WALK_",   "STOP_",    "P.B_",         "C.B_",       "S.S_",
                                  "ATTACK_", "MAGICUP_", "MAGICEFFECT_", "MAGICDOWN_", "USEITEM_"};

TEST_F(ContentPack, CharacterFilesHoldTemplatesWithEveryAnimation) {
  std::vector<int> numbers, classes;
  for (const char* base : kCommonObjectFileNames) {
    CObrFile f;
    const std::string name = std::string("data\\") + base + ".obr";
    ASSERT_EQ(f.LoadByName(name.c_str()), 0) << name;
    if (f.kind != CObrFile::kCharacter) continue;
    for (const auto& rec : f.records) {
      // The record body starts 36 bytes into each raw record, and its first 32 bytes hold the name
      // of its sprite set.
      const uint8_t* r = rec.data() + 36;
      numbers.push_back(TemplateNumber(r));
      classes.push_back(RecordI32(r, recoff::kClass));
      const std::string set = RecordText(rec.data(), 0, 32);
      // The cast yields null when the set is missing or is not an animation set; the assertion
      // then ends the test.
      auto* anims = dynamic_cast<CAnimSet*>(f.FindSet(set.c_str()));
      ASSERT_NE(anims, nullptr) << name << " lacks its set " << set;
      for (const char* prefix : kAnimNames)
        for (int d = 0; d < 8; ++d) {
          const std::string a = prefix + std::to_string(d);
          EXPECT_GE(anims->FindAnimation(a.c_str()), 0) << name << " " << a;
        }
      for (const char* a : {"P.B_8_0", "M.F_0", "M.F_1", "DAMAGED_0"})
        EXPECT_GE(anims->FindAnimation(a), 0) << a;
      // The attack lands on a step whose frame has a hit rectangle 0 with a left edge.
      for (int d = 0; d < 8; ++d) {
        const int at = anims->FindAnimation(("ATTACK_" + std::to_string(d)).c_str());
        bool blow = false;
        // A blow exists when any step's hit frame has a rectangle 0 whose left edge is non-zero.
        // Classes 60 and 61 are exempt from requiring one.
        for (int s = 0; s < anims->GetStepCount(at); ++s)
          blow |= anims->GetHitFrame(anims->GetStep(at, s)->frame)->GetRect(0).left != 0;
        if (RecordI32(r, recoff::kClass) < 60 || RecordI32(r, recoff::kClass) > 61)
          EXPECT_TRUE(blow) << name << d;
        EXPECT_GT(anims->GetAnimFlag(at), 0);
      }
    }
  }
  for (int t : {0, 1, 2, 3, 4, 5, 6, 50, 51, 52, 53, 54, 55, 60, 61, 9001, 9011})
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), t), numbers.end()) << "template " << t;
  // Monster classes 101, 201 and so on up to 1601 must each appear.
  for (int k = 1; k <= 16; ++k)
    EXPECT_NE(std::find(classes.begin(), classes.end(), k * 100 + 1), classes.end())
        << "monster class " << k * 100 + 1;
}

TEST_F(ContentPack, ItemRecordsCoverTheRuleItems) {
  CObrFile f;
  ASSERT_EQ(f.LoadByName("data\\item.obr"), 0);
  ASSERT_EQ(f.kind, CObrFile::kItem);
  ASSERT_GE(f.records.size(), 98u);
  std::vector<SItemRecord> items(f.records.size());
  // Items are indexed by record position, so an item's id is its index. The loop below starts at
  // 1, leaving record 0 out.
  for (size_t i = 0; i < items.size(); ++i) DecodeItemRecord(f.records[i].data(), &items[i]);
  for (int id : {1, 2, 3, 60, 73, 96, 97}) EXPECT_LE(items[size_t(id)].minLevel, 1) << id;
  for (int id : {85, 86, 88, 90, 93, 95}) EXPECT_EQ(items[size_t(id)].slot, kSlotCharm) << id;
  EXPECT_TRUE(ItemClassAdmits(items[60].restriction, 0));  // warriors start with item 60
  EXPECT_TRUE(ItemClassAdmits(items[97].restriction, 2));  // espers with 97
  EXPECT_TRUE(ItemClassAdmits(items[73].restriction, 4));  // whip users with 73
  // Slot and restriction are used as indices here, so every item's values must stay below 10 and
  // 4. Slot 8 is not required.
  bool slots[10] = {}, classes[4] = {};
  for (size_t i = 1; i < items.size(); ++i) {
    const SItemRecord& it = items[i];
    EXPECT_FALSE(it.name.empty());
    EXPECT_FALSE(it.nameEn.empty());
    slots[it.slot] = true;
    classes[it.restriction] = true;
    auto* set = f.FindSet(it.spriteSet.c_str());
    ASSERT_NE(set, nullptr) << i;
    // Frame 2 × picture + 1 of the item's sprite set must exist.
    EXPECT_NE(set->GetFrame(2 * it.picture + 1), nullptr) << i;
  }
  for (int s : {0, 1, 2, 3, 4, 5, 6, 7, 9}) EXPECT_TRUE(slots[s]) << "slot " << s;
  for (bool c : classes) EXPECT_TRUE(c);
}

// A stage index, its map file, and the cells that must be reachable from the first of them.
struct SStage {
  int index;
  const char* map;
  std::vector<std::pair<int, int>> mustReach;
};

TEST_F(ContentPack, StageMapsLoadAndTheirPlacesAreConnected) {
  const SStage stages[] = {{0,
                            "1stage.map",
                            {{175, 298},
                             {184, 274},
                             {219, 314},
                             {190, 238},
                             {207, 249},
                             {186, 375},
                             {319, 292},
                             {188, 361},
                             {303, 287},
                             {179, 292},
                             {198, 268},
                             {186, 314},
                             {215, 309},
                             {241, 265}}},
                           {1, "2stage.map", {{163, 136}, {162, 112}, {177, 384}, {179, 384}, {177, 366}}},
                           {2, "3stage.map", {{85, 117}, {67, 106}, {72, 108}}},
                           {4, "5stage.map", {{28, 216}, {26, 228}, {32, 229}}}};
  for (const SStage& st : stages) {
    const auto data = Read(std::string("data\\") + st.map);
    SMapFile m;
    ASSERT_EQ(ReadMapFile(data.data(), data.size(), &m), 0) << st.map;
    const SMapBackground& bg = m.background;
    // Every tile set the map names loads with the background layer's header check.
    for (const auto& name : bg.tileSets) {
      if (name.empty()) continue;
      CTileSet t;
      EXPECT_EQ(t.LoadCheckedByName(("data\\" + name + ".tle").c_str()), 0) << name;
    }
    for (const SMapObject& o : m.objects.objects) {
      CObrFile f;
      ASSERT_EQ(f.LoadByName(("data\\" + o.sprite + ".obr").c_str()), 0) << o.sprite;
      EXPECT_NE(f.FindSet(o.sprite.c_str()), nullptr);
      // Every placed object stands on a blocked cell.
      EXPECT_TRUE(bg.Blocked(int(o.x), int(o.y)));
    }
    // A cell is open when it lies inside the one-cell border, has a tile and is not blocked.
    auto open = [&](int x, int y) {
      return x >= 1 && y >= 1 && x < bg.width - 1 && y < bg.height - 1 &&
             (bg.flags[bg.At(x, y)] & kCellTile) && !(bg.flags[bg.At(x, y)] & kCellBlocked);
    };
    std::vector<uint8_t> seen(bg.flags.size(), 0);
    // Breadth-first search from the first required cell over all eight neighbours. Cells are
    // marked when queued, so each is counted once in walkable.
    std::deque<std::pair<int, int>> q{st.mustReach[0]};
    ASSERT_TRUE(open(st.mustReach[0].first, st.mustReach[0].second));
    seen[bg.At(st.mustReach[0].first, st.mustReach[0].second)] = 1;
    size_t walkable = 0;
    while (!q.empty()) {
      auto [x, y] = q.front();
      q.pop_front();
      ++walkable;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (open(x + dx, y + dy) && !seen[bg.At(x + dx, y + dy)]) {
            seen[bg.At(x + dx, y + dy)] = 1;
            q.push_back({x + dx, y + dy});
          }
    }
    for (auto [x, y] : st.mustReach)
      EXPECT_TRUE(seen[bg.At(x, y)]) << st.map << " (" << x << ", " << y << ")";
    // The connected region must exceed a quarter of all cells on the map.
    EXPECT_GT(walkable, bg.flags.size() / 4)
        << st.map << ": most of the ground should be one walkable region";
    if (st.index == 0) {
      std::vector<std::string> names;
      // Stage 0 must contain these named object instances.
      for (const auto& o : m.objects.objects) names.push_back(o.instance);
      for (const char* n : {"NoticeBoard", "BugBoard", "FreeBoard", "RankingBoard", "Event002"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    }
  }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The stage manager loads these with the common objects; abilities and attacks pick the
// animation by the holder's direction.
TEST(ContentEffects, EffectAnimationsHaveOneAnimationPerDirection) {
  PackSetPath(KV_PACK_PATH);
  for (const char* name : {"data\\POWERBRAKE.TLR", "data\\WHIP.TLR", "data\\MAGICBALL.TLR", "data\\esperatt.TLR",
                           "data\\MaximumForce.TLR"}) {
    CEffectSet set;
    ASSERT_EQ(set.LoadByName(name), 0) << name;
    // One animation per direction, eight in all. The last step of each must name a frame inside
    // the set.
    ASSERT_EQ(set.GetAnimCount(), 8) << name;
    EXPECT_EQ(set.GetTransFrameCount(), set.GetFrameCount()) << name;
    for (int d = 0; d < 8; ++d) {
      ASSERT_GT(set.GetStepCount(d), 0) << name;
      const SAnimStep* s = set.GetStep(d, set.GetStepCount(d) - 1);
      ASSERT_NE(s, nullptr);
      EXPECT_LT(s->frame, set.GetFrameCount()) << name;
    }
  }
  PackClose();
}

}  // namespace
}  // namespace kv
