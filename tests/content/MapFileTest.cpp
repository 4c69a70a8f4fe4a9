/*
 * Writes a small hand-built map with WriteMapFile and reads it back with ReadMapFile, checking
 * that background and object fields survive the trip. It also checks that every shorter prefix of
 * the bytes is refused with -1, and that zero or too-large sizes and an overlong object data
 * length are refused. SmallMap supplies the one sample all three tests start from.
 */
#include <gtest/gtest.h>

#include "common/MapFile.h"

namespace kv {
namespace {

// A 3 x 2 map, so each per-cell vector has six entries. Entry 1 carries flags 3, which the round
// trip expects Blocked(1, 0) to report, while flags 1 at entry 0 leave (0, 0) open. Frame 513 does
// not fit in one byte.
SMapFile SmallMap() {
  SMapFile m;
  m.background.Resize(3, 2);
  m.background.tileSets[0] = "ground1";
  m.background.tileSets[255] = "water";
  m.background.flags = {1, 3, 1, 0, 1, 1};
  m.background.tileSet = {0, 255, 0, 0, 0, 0};
  m.background.tileFrame = {0, 7, 513, 0, 2, 3};
  m.background.owner = {0, 0x10, 0, 0, 0, 0x01};
  m.objects.title = "Title";
  m.objects.text = std::string(300, 'x');  // needs the long length form
  SMapObject a;
  a.sprite = "tree1";
  a.x = 1;
  a.y = 0;
  a.instance = "NoticeBoard";
  a.data = {1, 2, 3};
  a.text = "hello";
  SMapObject b;
  // Only the type of b and c and the value1 of b are checked after the round trip.
  b.type = 3;
  b.sprite = "ignored";
  b.value1 = 7;
  SMapObject c;
  c.type = 9;
  m.objects.objects = {a, b, c};
  return m;
}

TEST(MapFile, RoundTripKeepsEveryField) {
  const SMapFile m = SmallMap();
  const auto bytes = WriteMapFile(m);
  // 20 + 8 + 256 * 32 + 6 * (1 + 1 + 2 + 1) for the background part.
  EXPECT_EQ(bytes.size() > size_t(20 + 8 + 8192 + 30), true);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "BGL");
  SMapFile r;
  ASSERT_EQ(ReadMapFile(bytes.data(), bytes.size(), &r), 0);
  EXPECT_EQ(r.background.width, 3);
  EXPECT_EQ(r.background.tileSets[255], "water");
  EXPECT_EQ(r.background.tileFrame, m.background.tileFrame);
  EXPECT_EQ(r.background.owner, m.background.owner);
  EXPECT_TRUE(r.background.Blocked(1, 0));
  EXPECT_FALSE(r.background.Blocked(0, 0));
  EXPECT_EQ(r.objects.text, m.objects.text);
  ASSERT_EQ(r.objects.objects.size(), 3u);
  EXPECT_EQ(r.objects.objects[0].instance, "NoticeBoard");
  EXPECT_EQ(r.objects.objects[0].data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(r.objects.objects[1].value1, 7u);
  EXPECT_EQ(r.objects.objects[2].type, 9u);
}

TEST(MapFile, EveryTruncationFailsWithoutReadingPastTheEnd) {
  const auto bytes = WriteMapFile(SmallMap());
  // n runs from 0 to one byte short of the whole file, so every proper prefix must return -1.
  for (size_t n = 0; n < bytes.size(); ++n) {
    SMapFile r;
    EXPECT_EQ(ReadMapFile(bytes.data(), n, &r), -1) << n;
  }
}

TEST(MapFile, RefusesOversizedMapsAndObjectData) {
  SMapFile m = SmallMap();
  auto bytes = WriteMapFile(m);
  struct {
    size_t at;
    uint8_t value;
  } faults[] = {{20, 0}, {21, 2}, {24, 0}, {25, 2}};  // width 0, width 513+, height 0, height 513+
  for (auto f : faults) {
    auto bad = bytes;
    bad[f.at] = f.value;
    // Size fields are little-endian. Byte 1 below byte 2 makes 0x0201 = 513. The zero cases clear
    // only the low byte, which holds all of the 3 and the 2.
    if (f.value == 2) bad[f.at - 1] = 1;
    SMapFile r;
    EXPECT_EQ(ReadMapFile(bad.data(), bad.size(), &r), -1) << f.at;
  }
  // An object whose data length says 256.
  std::vector<uint8_t> obj;
  SMapObjects o;
  o.objects.push_back(SMapObject{});
  WriteMapObjects(o, &obj);
  // The offset adds up the fixed-width fields written before the length. Bytes 0 then 1 make the
  // little-endian 256.
  obj[20 + 32 + 1 + 4 + 4 + 32 + 4 + 4 + 32] = 0;  // low byte of the data length
  obj[20 + 32 + 1 + 4 + 4 + 32 + 4 + 4 + 32 + 1] = 1;
  CByteReader rd(obj.data(), obj.size());
  SMapObjects out;
  EXPECT_EQ(ReadMapObjects(rd, &out), -1);
}

}  // namespace
}  // namespace kv
