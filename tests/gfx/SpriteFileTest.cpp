/*
 * Exercises the sprite file loaders by writing each format from a description, loading it back
 * from memory and comparing the fields, then checking that the loaded set, described and written
 * again, gives the same bytes. Helpers build frames and animations whose values come from a salt,
 * so entries differ field by field. For each format, every shorter prefix of a good file is fed to
 * its loader, which must return -1. Further tests cover header and size checks, lookups by name,
 * loading from the data pack, the run-length encoder and the drawing modes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "client/gfx/GfxError.h"
#include "client/gfx/SpriteWriter.h"
#include "client/gfx/SpritesEx.h"
#include "tests/gfx/GfxFixtures.h"

namespace kv {
namespace {

using test::Canvas;
using test::Pic;
using Bytes = std::vector<uint8_t>;
using Rows = std::vector<std::string>;

// Builds a frame description from text rows, taking the width from the first row, so ROWS must not
// be empty; the flag, the four rects and the four points all come from the salt, so frames with
// different salts differ. With salt 1, rects[0] is {1, 0, 21, 30} and points[0] is {3, -1}.
SFrameDesc Frame(const Rows& rows, int salt) {
  SFrameDesc f;
  f.picture = Pic(rows);
  f.width = int(rows[0].size());
  f.height = int(rows.size());
  f.flag = uint8_t(salt);
  for (int i = 0; i < 4; ++i) {
    f.rects[i] = SRect{salt + i, -i, 20 + salt, 30 + i};
    f.points[i] = SPoint{salt * 3 + i, -salt - i};
  }
  return f;
}

// Takes the rects and points from Frame, then replaces the picture with a two-level encoding of a
// 3 x 2 block that has a level and a palette index per pixel. The last index is the salt, so
// Frame2(5) ends with index 5 at column 2 of row 1, which the drawing checks read back.
SFrameDesc Frame2(int salt) {
  const uint8_t levels[] = {1, 7, 0, 3, 3, 3};
  const uint8_t indices[] = {9, 8, 255, 6, 255, uint8_t(salt)};
  SFrameDesc f = Frame({"..", ".."}, salt);
  f.picture = EncodeRle2(levels, indices, 3, 2, 3);
  return f;
}

// Builds an animation with STEPS steps whose frame, second and third values follow the step
// number; with TEXT, step s carries "snd" and its number. The name is copied with strcpy, so it
// must fit the name array.
SAnimation Anim(const char* name, uint8_t flag, int steps, bool text) {
  SAnimation a;
  std::strcpy(a.name, name);
  a.flag = flag;
  for (int s = 0; s < steps; ++s) {
    SAnimStep st;
    st.frame = s;
    st.value2 = 10 * s - 5;
    st.value3 = -7 * s;
    if (text) std::snprintf(st.text, sizeof st.text, "snd%d", s);
    a.steps.push_back(st);
  }
  return a;
}

// Only the left and bottom of each rect are compared, and the anchor is expected to equal the
// first point; tile and placed frames pass false and are compared on picture and size alone.
void ExpectSameFrame(const CSpriteFrame& got, const SFrameDesc& want, bool hasRects) {
  EXPECT_EQ(got.picture, want.picture);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  if (hasRects) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(got.GetRect(i).left, want.rects[i].left);
      EXPECT_EQ(got.GetRect(i).bottom, want.rects[i].bottom);
      EXPECT_EQ(got.GetPoint(i).x, want.points[i].x);
      EXPECT_EQ(got.GetPoint(i).y, want.points[i].y);
    }
    EXPECT_EQ(got.anchor.x, want.points[0].x);
  }
}

// Effect-set animations are compared with FLAG false and group sequences with both false; the
// ASSERTs stop the helper on a null pointer or a different step count, so the loop never indexes
// past either list.
void ExpectSameAnim(const SAnimation* got, const SAnimation& want, bool flag, bool text) {
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got->name, want.name);
  if (flag) {
    EXPECT_EQ(got->flag, want.flag);
  }
  ASSERT_EQ(got->steps.size(), want.steps.size());
  for (size_t s = 0; s < want.steps.size(); ++s) {
    EXPECT_EQ(got->steps[s].frame, want.steps[s].frame);
    EXPECT_EQ(got->steps[s].value2, want.steps[s].value2);
    EXPECT_EQ(got->steps[s].value3, want.steps[s].value3);
    if (text) {
      EXPECT_STREQ(got->steps[s].text, want.steps[s].text);
    }
  }
}

// Every shorter copy of a good file must be refused without harm.
void ExpectEveryCutRefused(const Bytes& file, const std::function<int(CByteSource&)>& load) {
  // Lengths run from 0 up to one byte short of the file; each CMemorySource exposes only the first
  // n bytes, and the message names the cut that was accepted.
  for (size_t n = 0; n < file.size(); ++n) {
    CMemorySource src(file.data(), n);
    ASSERT_EQ(load(src), -1) << "cut at " << n << " of " << file.size();
  }
}

// Three tiles of 2 x 2, 3 x 3 and 1 x 1 with salts 1, 0 and 3; the cut test below relies on the
// last frame being the single-pixel one.
STileSetDesc TileSet() {
  STileSetDesc d;
  d.name = "ground1";
  d.frames = {Frame({"12", "34"}, 1), Frame({".5.", "6.7", "..."}, 0), Frame({"8"}, 3)};
  return d;
}

TEST(SpriteFiles, TileSetRoundTrip) {
  const STileSetDesc d = TileSet();
  const Bytes file = WriteTle(d);
  CTileSet set;
  CMemorySource src(file);
  ASSERT_EQ(set.LoadFile(src), 0);
  EXPECT_STREQ(set.GetName(), "ground1");
  EXPECT_EQ(set.GetKind(), CSpriteSet::kTile);
  ASSERT_EQ(set.GetFrameCount(), 3);
  for (int i = 0; i < 3; ++i) {
    ExpectSameFrame(*set.GetFrame(i), d.frames[size_t(i)], false);
    EXPECT_EQ(set.GetTile(i)->flag, d.frames[size_t(i)].flag);
  }
  // Indexes past either end give null rather than a frame.
  EXPECT_EQ(set.GetFrame(3), nullptr);
  EXPECT_EQ(set.GetFrame(-1), nullptr);
  // Describing the loaded set and writing it again must give the very same bytes, so nothing the
  // writer emits is lost in loading, tile flags included.
  EXPECT_EQ(WriteTle(DescribeTileSet(set)), file);
  CTileSet checked;
  CMemorySource again(file);
  // LoadChecked validates the header that LoadFile passes over, and it accepts the good file as
  // well.
  EXPECT_EQ(checked.LoadChecked(again), 0);
  ExpectEveryCutRefused(file, [](CByteSource& s) { return CTileSet().LoadFile(s); });
}

TEST(SpriteFiles, TileHeaderChecks) {
  const Bytes good = WriteTle(TileSet());
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  };
  // Each case changes one byte: the first magic byte, byte 4 set to 1 (named version 257), and
  // byte 11 set to 0x80 (named a negative count).
  const Case cases[] = {{"magic", 0, 'X'}, {"version 257", 4, 1}, {"negative count", 11, 0x80}};
  for (const auto& k : cases) {
    Bytes bad = good;
    bad[k.offset] = k.value;
    CMemorySource checked(bad);
    EXPECT_EQ(CTileSet().LoadChecked(checked), -1) << k.what;
    CMemorySource unchecked(bad);  // single tile sets skip the header unseen
    EXPECT_EQ(CTileSet().LoadFile(unchecked), 0) << k.what;
  }
}

TEST(SpriteFiles, FailedSetKeepsTheFramesItRead) {
  const Bytes file = WriteTle(TileSet());
  // Cut inside the third frame's picture.
  CMemorySource src(file.data(), file.size() - 2);
  CTileSet set;
  // Cutting the last two bytes lands inside the 1 x 1 third frame; the load fails, yet the two
  // frames read before it stay in the set rather than being cleared.
  EXPECT_EQ(set.LoadFile(src), -1);
  EXPECT_EQ(set.GetFrameCount(), 2);
}

TEST(SpriteFiles, PictureRunningPastItsDataIsRefused) {
  STileSetDesc d = TileSet();
  d.frames[1].picture[9] = 200;  // the first run's count of the second frame
  const Bytes srcBytes = WriteTle(d);
  CMemorySource src(srcBytes);
  CTileSet set;
  EXPECT_EQ(set.LoadFile(src), -1);
  // The overrun is in the second frame, so the load fails after the first frame was kept and the
  // count reads 1.
  EXPECT_EQ(set.GetFrameCount(), 1);
  STileSetDesc w = TileSet();
  w.frames[0].picture[8] = 2;  // a skip that pushes the run past the width
  const Bytes src2Bytes = WriteTle(w);
  CMemorySource src2(src2Bytes);
  // An overrun caused by a skip in the first frame is refused as well.
  EXPECT_EQ(CTileSet().LoadFile(src2), -1);
}

TEST(SpriteFiles, FrameSizesOutsideTheLimitsAreRefused) {
  // A negative width, a negative height and a side one over kRleMaxSide must each be refused,
  // while the picture stays the valid 1 x 1 one; only the declared size is wrong.
  for (const auto& size : {std::pair{-1, 2}, std::pair{2, -5}, std::pair{kRleMaxSide + 1, 1}}) {
    SSlrDesc slr;
    slr.frames = {Frame({"1"}, 1)};
    slr.frames[0].width = size.first;
    slr.frames[0].height = size.second;
    const Bytes slrBytes = WriteSlr(slr);
    CMemorySource a(slrBytes);
    EXPECT_EQ(CSlrSprite().LoadFrom(a), -1) << size.first << "x" << size.second;
    SEffectSetDesc tlr;
    tlr.frames = {Frame({"1"}, 1)};
    tlr.transFrames = {Frame2(1)};
    // For the effect set only the translucent frame's size is bad, so the loader's check has to
    // reach the second list of pictures.
    tlr.transFrames[0].width = size.first;
    tlr.transFrames[0].height = size.second;
    const Bytes tlrBytes = WriteTlr(tlr);
    CMemorySource b(tlrBytes);
    EXPECT_EQ(CEffectSet().LoadFile(b), -1);
  }
}

// Two frames and three animations, one of them with no steps; the mixed-case names let the lookups
// test case handling.
SAnimSetDesc AnimSet(const char* name) {
  SAnimSetDesc d;
  d.name = name;
  d.frames = {Frame({"1.2", "333"}, 4), Frame({"4"}, 5)};
  d.anims = {Anim("WALK_0", 6, 3, true), Anim("Attack_1", 2, 1, true), Anim("EMPTY", 0, 0, true)};
  return d;
}

void ExpectSameAnimSet(const CAnimSet& set, const SAnimSetDesc& d) {
  EXPECT_STREQ(set.GetName(), d.name.c_str());
  ASSERT_EQ(set.GetFrameCount(), int(d.frames.size()));
  for (size_t i = 0; i < d.frames.size(); ++i) ExpectSameFrame(*set.GetFrame(int(i)), d.frames[i], true);
  ASSERT_EQ(set.GetAnimCount(), int(d.anims.size()));
  for (size_t a = 0; a < d.anims.size(); ++a)
    ExpectSameAnim(set.GetAnimation(int(a)), d.anims[a], true, true);
}

TEST(SpriteFiles, AnimSetFileRoundTripAndLookups) {
  const SAnimSetDesc d = AnimSet("eric");
  const Bytes file = WriteAnimSetFile(d);
  CAnimSet set;
  CMemorySource src(file);
  ASSERT_EQ(set.LoadFile(src), 0);
  ExpectSameAnimSet(set, d);
  EXPECT_EQ(set.GetStepCount(0), 3);
  EXPECT_EQ(set.GetAnimFlag(0), 6);
  // Animation 7 is past the end and counts no steps, and step 3 of the three-step WALK_0 is null.
  EXPECT_EQ(set.GetStepCount(7), 0);
  EXPECT_EQ(set.GetStep(0, 3), nullptr);
  // Lookup ignores case but needs the whole name: WALK matches nothing even though WALK_0 starts
  // with it.
  EXPECT_EQ(set.FindAnimation("walk_0"), 0);
  EXPECT_EQ(set.FindAnimation("ATTACK_1"), 1);
  EXPECT_EQ(set.FindAnimation("WALK"), -1);

  // ResolveAnimations takes names in fixed 32-byte slots, four here, and maps each to an animation
  // index or to -1 when none matches.
  char names[4 * 32] = {};
  std::strcpy(names, "attack_1");
  std::strcpy(names + 32, "NOPE");
  std::strcpy(names + 64, "Walk_0");
  std::strcpy(names + 96, "empty");
  set.ResolveAnimations(names, 4);
  EXPECT_EQ(set.GetResolved(0), 1);
  EXPECT_EQ(set.GetResolved(1), -1);
  EXPECT_EQ(set.GetResolved(2), 0);
  EXPECT_EQ(set.GetResolved(3), 2);
  // Slots outside the resolved range, 4 and -1, read 0, not -1.
  EXPECT_EQ(set.GetResolved(4), 0);
  EXPECT_EQ(set.GetResolved(-1), 0);
  char other[32] = "EMPTY";
  set.ResolveAnimations(other, 1);  // a second call changes nothing
  // The table from the first call stays: slot 0 still maps to attack_1, index 1.
  EXPECT_EQ(set.GetResolved(0), 1);
  EXPECT_EQ(set.GetResolved(3), 2);
  EXPECT_EQ(WriteAnimSetFile(DescribeAnimSet(set)), file);
  ExpectEveryCutRefused(file, [](CByteSource& s) { return CAnimSet().LoadFile(s); });
}

TEST(SpriteFiles, EffectSetRoundTrip) {
  SEffectSetDesc d;
  d.name = "useitem";
  d.frames = {Frame({"12"}, 1), Frame({"3"}, 2)};
  d.transFrames = {Frame2(5), Frame2(6)};
  d.anims = {Anim("glow", 0, 2, true)};
  const Bytes file = WriteTlr(d);
  CEffectSet set;
  CMemorySource src(file);
  ASSERT_EQ(set.LoadFile(src), 0);
  // An effect set reports the animated kind, and each of its frames has a translucent partner at
  // the same index; index 2 has none.
  EXPECT_EQ(set.GetKind(), CSpriteSet::kAnim);
  ASSERT_EQ(set.GetFrameCount(), 2);
  for (int i = 0; i < 2; ++i) {
    ExpectSameFrame(*set.GetFrame(i), d.frames[size_t(i)], true);
    ASSERT_NE(set.GetTransFrame(i), nullptr);
    ExpectSameFrame(*set.GetTransFrame(i), d.transFrames[size_t(i)], true);
  }
  EXPECT_EQ(set.GetTransFrame(2), nullptr);
  // Effect animations are compared without the flag.
  ExpectSameAnim(set.GetAnimation(0), d.anims[0], false, true);
  EXPECT_EQ(WriteTlr(DescribeEffectSet(set)), file);
  ExpectEveryCutRefused(file, [](CByteSource& s) { return CEffectSet().LoadFile(s); });

  // The translucent frame blends through the whole table and draws plainly by index.
  std::vector<uint8_t> table(8 * 65536);
  // Each 64 KiB block k of the table holds 0x10 | k, so whatever the low 16 bits of a lookup are,
  // the drawn byte shows which block was used, and that block is the pixel's level.
  for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i >> 16 | 0x10);
  std::vector<uint8_t> screen(800 * 600, 0);
  set.GetTransFrame(0)->DrawAlpha(100, 100, screen.data(), table.data());
  // Pixel (0, 0) has level 1 and gives 0x11, pixel (1, 0) has level 7 and gives 0x17, and pixel
  // (2, 1) has level 3 and gives 0x13.
  EXPECT_EQ(screen[100 * 800 + 100], 0x11);
  EXPECT_EQ(screen[100 * 800 + 101], 0x17);
  EXPECT_EQ(screen[101 * 800 + 102], 0x13);
  // A plain draw writes palette indices over the blended bytes: 9 at (0, 0) and the salt 5 at (2,
  // 1).
  set.GetTransFrame(0)->Draw(100, 100, screen.data());
  EXPECT_EQ(screen[100 * 800 + 100], 9);
  EXPECT_EQ(screen[101 * 800 + 102], 5);
}

TEST(SpriteFiles, GroupSetRoundTrip) {
  SGroupSetDesc d;
  d.name = "poseidon";
  d.value = 0xDEADBEEF;
  d.frames = {Frame({"12"}, 1), Frame({"3"}, 2), Frame({"4"}, 3)};
  // The middle group is empty, and group sequences carry no step text.
  d.groups = {{Anim("seq0", 0, 2, false), Anim("seq1", 0, 3, false)}, {}, {Anim("other", 0, 1, false)}};
  const Bytes file = WriteSpr(d);
  CGroupSet set;
  CMemorySource src(file);
  ASSERT_EQ(set.LoadFile(src), 0);
  EXPECT_EQ(set.GetKind(), CSpriteSet::kGroup);
  // The full 32-bit value survives, top bit included.
  EXPECT_EQ(set.GetValue(), 0xDEADBEEFu);
  ASSERT_EQ(set.GetGroupCount(), 3);
  EXPECT_EQ(set.GetSequenceCount(0), 2);
  EXPECT_EQ(set.GetSequenceCount(1), 0);
  // A group past the end counts no sequences, and the empty group gives null for its sequence 0.
  EXPECT_EQ(set.GetSequenceCount(3), 0);
  ExpectSameAnim(set.GetSequence(0, 1), d.groups[0][1], false, false);
  ExpectSameAnim(set.GetSequence(2, 0), d.groups[2][0], false, false);
  EXPECT_EQ(set.GetSequence(1, 0), nullptr);
  // The case-insensitive search finds OTHER, the only sequence of group 2.
  EXPECT_EQ(set.FindAnimation("OTHER"), 2);
  EXPECT_EQ(WriteSpr(DescribeGroupSet(set)), file);
  ExpectEveryCutRefused(file, [](CByteSource& s) { return CGroupSet().LoadFile(s); });
}

SPlacedSetDesc PlacedSet(const char* name) {
  SPlacedSetDesc d;
  d.name = name;
  d.frames = {Frame({"12", "34"}, 1)};
  // The placed frame's first point has a negative x, so the sign must survive.
  d.frames[0].points[0] = SPoint{-32, 40};
  d.points[0] = SPoint{1, 2};
  d.points[1] = SPoint{-3, 4};
  d.columns = 3;
  d.rows = 2;
  // Three grids of 3 columns by 2 rows, each entry g * 10 + i; GridAt(2, 2, 1) below reads entry 5
  // of grid 2, which is 25, column 2 of row 1.
  for (int g = 0; g < 3; ++g)
    for (int i = 0; i < 6; ++i) d.grids[g].push_back(uint8_t(g * 10 + i));
  return d;
}

TEST(SpriteFiles, ObjectFilesOfEveryKindRoundTrip) {
  SObrDesc chr;
  chr.kind = CObrFile::kCharacter;
  chr.version = 259;
  // Records are fixed-size blocks of one repeated byte, so a misplaced or short record shows in
  // the comparison.
  chr.records = {Bytes(CObrFile::kCharacterRecordSize, 7), Bytes(CObrFile::kCharacterRecordSize, 8)};
  chr.animSets = {AnimSet("eric"), AnimSet("Julia")};
  SObrDesc itm;
  itm.kind = CObrFile::kItem;
  itm.records = {Bytes(CObrFile::kItemRecordSize, 3)};
  itm.animSets = {AnimSet("item")};
  SObrDesc bld;
  bld.kind = CObrFile::kBuilding;
  bld.records = {Bytes(CObrFile::kBuildingRecordSize, 1)};
  bld.placedSets = {PlacedSet("tower1")};
  bld.placedSets[0].extraA = {1, 2, 3};  // read and dropped
  for (const SObrDesc* d : {&chr, &itm, &bld}) {
    const Bytes file = WriteObr(*d);
    CObrFile obr;
    CMemorySource src(file);
    ASSERT_EQ(obr.Load(src), 0) << d->kind;
    EXPECT_EQ(obr.kind, d->kind);
    EXPECT_EQ(obr.version, d->version);
    EXPECT_EQ(obr.records, d->records);
    if (d->kind == CObrFile::kBuilding) {
      ASSERT_EQ(obr.sets.size(), 1u);
      auto* p = dynamic_cast<CPlacedSet*>(obr.sets[0].get());
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->GetKind(), CSpriteSet::kPlaced);
      EXPECT_EQ(p->GetFrame(0)->GetPoint(0).x, -32);
      EXPECT_EQ(p->points[1].x, -3);
      EXPECT_EQ(p->GridAt(2, 2, 1), 25);
      EXPECT_EQ(p->GridAt(0, 3, 0), 0);  // outside the grid
      ExpectSameFrame(*p->GetFrame(0), d->placedSets[0].frames[0], false);
      // DescribeObr cannot bring back the dropped bytes, so they are put back before rewriting for
      // the byte comparison.
      SObrDesc back = DescribeObr(obr);
      back.placedSets[0].extraA = {1, 2, 3};
      EXPECT_EQ(WriteObr(back), file);
    } else {
      // Character and item files hold animation sets, each checked with its frames and animations.
      ASSERT_EQ(obr.sets.size(), d->animSets.size());
      for (size_t i = 0; i < d->animSets.size(); ++i)
        ExpectSameAnimSet(*static_cast<CAnimSet*>(obr.sets[i].get()), d->animSets[i]);
      EXPECT_EQ(WriteObr(DescribeObr(obr)), file);
    }
    ExpectEveryCutRefused(file, [](CByteSource& s) { return CObrFile().Load(s); });
  }
  CObrFile obr;
  const Bytes srcBytes = WriteObr(chr);
  CMemorySource src(srcBytes);
  ASSERT_EQ(obr.Load(src), 0);
  // Set lookup ignores case and needs the whole name.
  EXPECT_EQ(obr.FindSet("JULIA"), obr.sets[1].get());
  EXPECT_EQ(obr.FindSet("jul"), nullptr);
}

TEST(SpriteFiles, ObjectFileVersions) {
  struct Case {
    int kind;
    uint32_t version;
    int expected;
  };
  // Per kind: characters accept 256 through 259, items only 256, and buildings 256 but not 258.
  const Case cases[] = {
      {CObrFile::kCharacter, 255, -1}, {CObrFile::kCharacter, 256, 0}, {CObrFile::kCharacter, 259, 0},
      {CObrFile::kCharacter, 260, -1}, {CObrFile::kItem, 256, 0},      {CObrFile::kItem, 257, -1},
      {CObrFile::kBuilding, 256, 0},   {CObrFile::kBuilding, 258, -1},
  };
  for (const auto& k : cases) {
    SObrDesc d;
    d.kind = k.kind;
    d.version = k.version;
    const Bytes srcBytes = WriteObr(d);
    CMemorySource src(srcBytes);
    EXPECT_EQ(CObrFile().Load(src), k.expected) << k.kind << " version " << k.version;
  }
  Bytes unknown = WriteObr(SObrDesc{});
  // Overwriting the first three bytes gives an unknown kind, which must be refused.
  std::memcpy(unknown.data(), "MON", 3);
  CMemorySource src(unknown);
  EXPECT_EQ(CObrFile().Load(src), -1);
}

TEST(SpriteFiles, BuildingGridTooLargeIsRefused) {
  SObrDesc bld;
  bld.kind = CObrFile::kBuilding;
  bld.placedSets = {PlacedSet("big")};
  // A grid one column over kMaxGridSide is refused although the other fields are valid.
  bld.placedSets[0].columns = CPlacedSet::kMaxGridSide + 1;
  bld.placedSets[0].rows = 1;
  const Bytes srcBytes = WriteObr(bld);
  CMemorySource src(srcBytes);
  EXPECT_EQ(CObrFile().Load(src), -1);
}

TEST(SlrSprite, RoundTripHitTestAndDrawing) {
  SSlrDesc d;
  d.frames = {Frame({"12.", "3.4"}, 1), Frame({"56", "78"}, 2)};
  for (auto& f : d.frames)
    for (auto& r : f.rects) r = SRect{};
  // Only frame 0 gets a hit rect; all the others are cleared.
  d.frames[0].rects[0] = SRect{10, 10, 20, 20};
  // Frame 1 declares 4 x 3 around its 2 x 2 picture, and the decoded drawing below pads out to
  // that size.
  d.frames[1].width = 4;
  d.frames[1].height = 3;
  const Bytes file = WriteSlr(d);
  CSlrSprite s;
  CMemorySource src(file);
  ASSERT_EQ(s.LoadFrom(src), 0);
  ASSERT_EQ(s.GetFrameCount(), 2);
  EXPECT_EQ(s.GetWidth(), 4);  // the last frame's size
  EXPECT_EQ(s.GetHeight(), 3);
  // Point 2 of frame 1 comes from salt 2: 2 * 3 + 2 = 8.
  EXPECT_EQ(s.GetPoint(1, 2).x, 8);
  EXPECT_EQ(WriteSlr(DescribeSlr(s)), file);

  // Each entry is x, y and the expected hit: both edges of the 10 to 20 rect miss on both axes, so
  // only 11 through 19 hit.
  const int points[][3] = {{10, 15, 0}, {11, 15, 1}, {19, 19, 1}, {20, 15, 0}, {15, 10, 0}, {15, 20, 0}};
  for (const auto& p : points) EXPECT_EQ(s.HitTest(0, p[0], p[1]), p[2]) << p[0] << "," << p[1];
  // A frame index past the end never hits.
  EXPECT_EQ(s.HitTest(5, 15, 15), 0);

  std::vector<uint8_t> screen(800 * 600, 200);
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i + 20);
  // Encoded drawing skips transparent pixels, so the 200 background still shows at x = 2.
  s.Draw(0, 0, 0, screen.data());
  EXPECT_EQ(screen[0], 1);
  EXPECT_EQ(screen[2], 200);
  s.SetRemapTable(table);
  // With the remap flag set, index 1 goes through the table and is drawn as 21.
  s.Draw(0, 0, 0, screen.data(), true);
  EXPECT_EQ(screen[0], 21);

  s.Decode();
  EXPECT_FALSE(s.IsEncoded());
  std::fill(screen.begin(), screen.end(), 200);
  s.Draw(0, 0, 0, screen.data(), true);  // decoded: an opaque copy of width x height
  // The remap flag has no effect on the decoded copy: index 1 stays 1.
  EXPECT_EQ(screen[0], 1);
  EXPECT_EQ(screen[2], 0);  // transparent became 0
  EXPECT_EQ(screen[3], 0);  // padded to the sprite's width
  EXPECT_EQ(screen[4], 200);
  EXPECT_EQ(screen[2 * 800], 0);
  std::vector<uint8_t> level(65536);
  // Entry i of the level table is its high byte XOR 0x40, so the 0x41 below means the lookup's
  // high byte was 1.
  for (size_t i = 0; i < level.size(); ++i) level[i] = uint8_t(i >> 8 ^ 0x40);
  s.DrawTranslucent(0, 0, 0, screen.data(), level.data());  // still drawn from the runs
  EXPECT_EQ(screen[0], 0x41);
  // The transparent pixel is left alone and keeps the 0 from the decoded draw.
  EXPECT_EQ(screen[2], 0);

  s.ResetRects();
  // After the reset, frame 1 hits at (1, 1) but not at x = 4, its declared width.
  EXPECT_EQ(s.HitTest(1, 1, 1), 1);
  EXPECT_EQ(s.HitTest(1, 4, 1), 0);
  ExpectEveryCutRefused(file, [](CByteSource& b) { return CSlrSprite().LoadFrom(b); });
}

TEST(SpriteFiles, LoadByNameFromThePack) {
  SObrDesc chr;
  chr.animSets = {AnimSet("eric")};
  SGroupSetDesc spr;
  spr.name = "poseidon";
  spr.frames = {Frame({"1"}, 1)};
  SSlrDesc slr;
  slr.frames = {Frame({"1"}, 1)};
  Bytes cut = WriteTle(TileSet());
  cut.resize(cut.size() - 2);
  // The pack holds a truncated tile set first, then a block of zeros, then good files in several
  // formats under mixed-case names.
  test::TempPack pack({{"a_cut.tle", cut},
                       {"zeros.bin", Bytes(4096, 0)},
                       {"eric.obr", WriteObr(chr)},
                       {"cursor.tle", WriteTle(TileSet())},
                       {"poseidon.spr", WriteSpr(spr)},
                       {"Button.slr", WriteSlr(slr)}});
  ASSERT_TRUE(pack.Ok());
  CObrFile obr;
  EXPECT_EQ(obr.LoadByName("data\\ERIC.obr"), 0);
  EXPECT_EQ(obr.sets.size(), 1u);
  CTileSet tiles;
  EXPECT_EQ(tiles.LoadByName("data\\cursor.tle"), 0);
  EXPECT_EQ(tiles.GetFrameCount(), 3);
  CTileSet checked;
  EXPECT_EQ(checked.LoadCheckedByName("data\\cursor.tle"), 0);
  CGroupSet group;
  EXPECT_EQ(group.LoadByName("data\\poseidon.spr"), 0);
  CSlrSprite button;
  EXPECT_EQ(button.Load("data\\button.slr"), 0);
  EXPECT_EQ(button.GetFrameCount(), 1);
  // Reads stop at the entry's end, though the pack holds more data after it.
  EXPECT_EQ(CTileSet().LoadByName("a_cut.tle"), -1);

  std::vector<std::string> boxes;
  // The hook records each message box as caption|text instead of showing it; only the missing
  // sprite's Load raises one, and the missing tile set tried after the hook is removed is not
  // recorded.
  SetGfxMessageBoxHook([&](const char* c, const char* t) { boxes.push_back(std::string(c) + "|" + t); });
  CSlrSprite missing;
  EXPECT_EQ(missing.Load("data\\nothere.slr"), -1);
  EXPECT_EQ(missing.GetFrameCount(), 0);
  missing.Draw(0, 0, 0, nullptr);  // draws nothing
  SetGfxMessageBoxHook(nullptr);
  EXPECT_EQ(boxes, (std::vector<std::string>{"Error~|Data file not found!"}));
  EXPECT_EQ(CTileSet().LoadByName("data\\nothere.tle"), -1);
}

TEST(Encoder, RoundTripsAndSplitsLongRuns) {
  std::mt19937 rng(99);
  for (int iter = 0; iter < 50; ++iter) {
    // The fixed seed makes the 50 cases repeatable; widths go up to 700 and heights up to 4.
    const int w = 1 + int(rng() % 700), h = 1 + int(rng() % 4);
    std::vector<uint8_t> px(size_t(w * h)), lv(px.size());
    // Stretches up to 400 long, so that runs and skips pass 255.
    const unsigned opaque = rng() % 5, stretch = 1 + rng() % 400;
    for (size_t i = 0; i < px.size(); ++i) {
      // Pixels go in blocks of STRETCH, and a block is opaque when its number plus the iteration,
      // mod 5, is below OPAQUE. With stretch 3, iteration 0 and opaque 2, pixels 0 to 5 are opaque
      // and 6 to 8 transparent, and OPAQUE 0 makes all pixels transparent. Opaque values stay in 0
      // to 254, leaving 255 for transparent ones.
      px[i] = (i / stretch + iter) % 5 < opaque ? uint8_t(rng() % 255) : 255;
      lv[i] = uint8_t(rng() % 8);
    }
    Bytes pic = EncodeRle(px.data(), w, h, w);
    std::vector<uint8_t> back;
    int bw, bh;
    ASSERT_TRUE(DecodeRle(pic.data(), pic.size(), &back, &bw, &bh));
    ASSERT_EQ(back, px) << iter;
    Bytes pic2 = EncodeRle2(lv.data(), px.data(), w, h, w);
    std::vector<uint8_t> levels, indices;
    // The two-level encoding gives the indices back exactly, and levels are compared only on
    // opaque pixels.
    ASSERT_TRUE(DecodeRle2(pic2.data(), pic2.size(), &levels, &indices, &bw, &bh));
    ASSERT_EQ(indices, px);
    for (size_t i = 0; i < px.size(); ++i)
      if (px[i] != 255) {
        ASSERT_EQ(levels[i], lv[i]);
      }
  }
  // Exact bytes pin the output for a fully transparent row and for a row with transparent ends.
  const uint8_t empty[4] = {255, 255, 255, 255};
  EXPECT_EQ(EncodeRle(empty, 4, 1, 4), (Bytes{4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  const uint8_t two[4] = {255, 3, 4, 255};
  EXPECT_EQ(EncodeRle(two, 4, 1, 4), (Bytes{4, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 0}));
}

TEST(SpriteFrames, DrawModesGoThroughTheSharedClip) {
  std::vector<uint8_t> screen(800 * 600, 200);
  CTileSet set;
  const Bytes srcBytes = WriteTle(TileSet());
  CMemorySource src(srcBytes);
  ASSERT_EQ(set.LoadFile(src), 0);
  const CSpriteFrame* f = set.GetFrame(0);  // "12" / "34"
  f->Draw(799, 479, screen.data());         // only the top-left pixel is inside the map area
  EXPECT_EQ(screen[479 * 800 + 799], 1);
  EXPECT_EQ(screen[480 * 800 + 799], 200);
  // Checker drawing with last argument 0 draws (0, 0) and leaves (1, 0) untouched.
  f->DrawChecker(0, 0, screen.data(), 0);
  EXPECT_EQ(screen[0], 1);
  EXPECT_EQ(screen[1], 200);
  // Sparse drawing with last argument 0 skips (0, 0) but draws (0, 1), which is index 3.
  f->DrawSparse(10, 0, screen.data(), 0);
  EXPECT_EQ(screen[800 + 10], 3);
  EXPECT_EQ(screen[10], 200);
}

}  // namespace
}  // namespace kv
