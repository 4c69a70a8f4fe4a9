// The version file, the index checks, the compare and the progress, as tables.
#include <gtest/gtest.h>

#include <cstring>

#include "common/UpdateProtocol.h"

namespace kv {
namespace {

// Each line holds four numbers, and each is kept in one byte, highest first. The first line is the
// launcher and the second is the client. For example, -1 keeps its low byte 0xFF, and 511 also
// becomes 0xFF.
TEST(VersionFile, Table) {
  struct {
    const char* text;
    uint32_t launcher, client;
  } cases[] = {
      {"1 0 0 0\n1 0 0 0\n", 0x01000000, 0x01000000},
      {"257 0 0 3\n2 1 0 9\n", 0x01000003, 0x02010009},  // 257 keeps its low 8 bits
      {"1 2 3 4\n", 0x01020304, 0},                        // the client's line is missing
      {"", 0, 0},
      {"1 2\n5 6 7 8\n", 0x01020000, 0x05060708},  // missing numbers count as 0
      {"-1 0 0 0\n0 0 0 511\n", 0xFF000000, 0x000000FF},
  };
  for (const auto& c : cases) {
    SVersions v = ParseVersionText(c.text);
    EXPECT_EQ(v.launcher, c.launcher) << c.text;
    EXPECT_EQ(v.client, c.client) << c.text;
  }
  // Formatting is the reverse: 0xFF000001 becomes "255 0 0 1".
  EXPECT_EQ(FormatVersionText({0x01020304, 0xFF000001}), "1 2 3 4\n255 0 0 1\n");
}

// The percentage is rounded down, so 49/50 gives 98 and 2999999999/3000000000 gives 99. Only a
// finished transfer shows 100, and a total of 0 counts as finished.
TEST(Progress, Table) {
  struct {
    uint64_t received, total;
    int percent;
  } cases[] = {
      {0, 0, 100},  // nothing to download
      {0, 50, 0},
      {49, 50, 98},
      {99, 100, 99},
      {100, 100, 100},
      {1500000000ull, 3000000000ull, 50},  // past 32 bits
      {2999999999ull, 3000000000ull, 99},
      {3000000000ull, 3000000000ull, 100},
  };
  for (const auto& c : cases) EXPECT_EQ(UpdateProgress(c.received, c.total), c.percent) << c.received << "/" << c.total;
}

// Builds an installed-index entry with both size fields equal. strcpy copies into the fixed name
// field, so callers pass short names.
PackIndexEntry Old(const char* name, uint32_t size, uint32_t s0, uint32_t s1) {
  PackIndexEntry e;
  std::strcpy(e.name, name);
  e.size = e.size2 = size;
  e.stamp[0] = s0;
  e.stamp[1] = s1;
  return e;
}

// Builds an entry as the server's index lists it, with a single size.
SUpdateEntry New(const char* name, uint32_t size, uint32_t s0, uint32_t s1) {
  SUpdateEntry e;
  std::strcpy(e.name, name);
  e.size = size;
  e.stamp[0] = s0;
  e.stamp[1] = s1;
  return e;
}

TEST(Compare, ChangedStampCaseOnlyRenameAndDropped) {
  std::vector<PackIndexEntry> old = {Old("a.spr", 10, 1, 1), Old("eric.obr", 20, 2, 2), Old("gone.pal", 30, 3, 3),
                                     Old("same.tle", 40, 4, 4)};
  std::vector<SUpdateEntry> server = {
      New("a.spr", 11, 1, 9),      // changed stamp (second word only): new
      New("ERIC.OBR", 20, 2, 2),   // case-only rename, same stamp: kept
      New("same.tle", 40, 4, 4),   // kept
      New("added.scr", 50, 5, 5),  // new
  };
  // kept holds indices into the installed list: eric.obr at 1 and same.tle at 3, 20 + 40 = 60
  // bytes. fresh holds indices into the server list: a.spr at 0 and added.scr at 3, 11 + 50 = 61
  // bytes.
  SUpdateCompare r = UpdateCompare(server, old);
  EXPECT_EQ(r.kept, (std::vector<int>{1, 3}));
  EXPECT_EQ(r.fresh, (std::vector<int>{0, 3}));
  EXPECT_EQ(r.keptBytes, 60u);
  EXPECT_EQ(r.freshBytes, 61u);
  EXPECT_TRUE(r.dropsInstalled);  // gone.pal

  // An identical name, size and stamp gives nothing to download and drops nothing.
  SUpdateCompare same = UpdateCompare({New("a.spr", 10, 1, 1)}, {Old("a.spr", 10, 1, 1)});
  EXPECT_TRUE(same.fresh.empty());
  EXPECT_FALSE(same.dropsInstalled);
}

// Encodes the entries back to back, kPackEntrySize bytes each, as the server's index is sent.
std::vector<uint8_t> IndexOf(const std::vector<PackIndexEntry>& entries) {
  std::vector<uint8_t> raw(entries.size() * kPackEntrySize);
  for (size_t i = 0; i < entries.size(); ++i) PackEncodeEntry(entries[i], raw.data() + i * kPackEntrySize);
  return raw;
}

TEST(ServerIndex, Checks) {
  std::string why;
  // The byte size must be exactly the count × 48: 3 × 48 = 144 is accepted and 143 is refused.
  // 3000 entries are accepted and 3001 are refused.
  EXPECT_TRUE(UpdateCheckIndexInfo(3, 144, &why));
  EXPECT_TRUE(UpdateCheckIndexInfo(3000, 3000 * 48, &why));
  EXPECT_FALSE(UpdateCheckIndexInfo(3001, 3001 * 48, &why));
  EXPECT_FALSE(UpdateCheckIndexInfo(3, 143, &why));
  // 0xFFFFFFFF × 48 = 48·2^32 − 48, which wraps to 0xFFFFFFD0, so a size that matches only after
  // the wrap is still refused.
  EXPECT_FALSE(UpdateCheckIndexInfo(0xFFFFFFFF, 0xFFFFFFD0, &why));  // the product wraps in 32 bits

  std::vector<SUpdateEntry> out;
  auto good = IndexOf({Old("a.spr", 10, 1, 1), Old("b.spr", 10, 1, 1)});
  ASSERT_TRUE(UpdateParseIndex(good.data(), good.size(), &out, &why)) << why;
  EXPECT_EQ(out.size(), 2u);
  EXPECT_STREQ(out[1].name, "b.spr");

  // Two names that differ only in case count as duplicates.
  auto dup = IndexOf({Old("Eric.obr", 1, 1, 1), Old("eric.OBR", 1, 1, 1)});
  EXPECT_FALSE(UpdateParseIndex(dup.data(), dup.size(), &out, &why));

  auto empty = IndexOf({Old("", 1, 1, 1)});
  EXPECT_FALSE(UpdateParseIndex(empty.data(), empty.size(), &out, &why));

  auto unterminated = good;
  std::memset(unterminated.data() + 1, 'x', 21);  // no NUL within the 21 name bytes
  EXPECT_FALSE(UpdateParseIndex(unterminated.data(), unterminated.size(), &out, &why));

  // 2 × 0xF0000000 = 0x1E0000000, which is past 32 bits.
  auto huge = IndexOf({Old("a", 0xF0000000, 1, 1), Old("b", 0xF0000000, 1, 1)});
  EXPECT_FALSE(UpdateParseIndex(huge.data(), huge.size(), &out, &why));  // would not fit one pack

  // Zeroed entries past the 3000-entry limit are refused.
  std::vector<uint8_t> tooMany(3001 * 48, 0);
  EXPECT_FALSE(UpdateParseIndex(tooMany.data(), tooMany.size(), &out, &why));
}

TEST(Requests, EncodeAndParse) {
  auto r1 = UpdateEncodeRequest(kReqIndexInfo);
  // A request without a name is a 20-byte header, and an entry request adds a 32-byte name field,
  // which gives 52.
  ASSERT_EQ(r1.size(), 20u);
  EXPECT_EQ(r1[0], 5);
  auto r7 = UpdateEncodeRequest(kReqEntry, "eric.obr");
  ASSERT_EQ(r7.size(), 52u);
  uint32_t code = 0;
  std::string name;
  size_t used = 0;
  // With only 30 of the 52 bytes, the parser asks for more rather than refusing.
  EXPECT_EQ(UpdateParseRequest(r7.data(), 30, &code, &name, &used), EUpdateParse::NeedMore);
  ASSERT_EQ(UpdateParseRequest(r7.data(), r7.size(), &code, &name, &used), EUpdateParse::Ok);
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(name, "eric.obr");
  // used reports the whole 52-byte request as consumed.
  EXPECT_EQ(used, 52u);

  struct {
    const char* what;
    std::vector<uint8_t> bytes;
    EUpdateParse result;
  } cases[] = {
      {"code 0", UpdateEncodeRequest(0), EUpdateParse::Bad},
      {"code 8", UpdateEncodeRequest(8), EUpdateParse::Bad},
      {"reserved byte set", [] { auto b = UpdateEncodeRequest(1); b[19] = 1; return b; }(), EUpdateParse::Bad},
      {"empty name", UpdateEncodeRequest(kReqEntry, ""), EUpdateParse::Bad},
      {"name fills its field",
       [] { auto b = UpdateEncodeRequest(kReqEntry, "x"); std::memset(b.data() + 20, 'x', 32); return b; }(),
       EUpdateParse::Bad},
      {"short header", std::vector<uint8_t>(19, 0), EUpdateParse::NeedMore},
  };
  // Codes 0 and 8 fall on either side of the accepted codes. A set reserved byte, an empty name,
  // or a name with no terminator within its 32 bytes is Bad. Fewer than 20 bytes only needs more
  // data.
  for (const auto& c : cases) EXPECT_EQ(UpdateParseRequest(c.bytes.data(), c.bytes.size(), &code, &name, &used), c.result) << c.what;
}

}  // namespace
}  // namespace kv
