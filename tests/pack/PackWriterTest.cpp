// Writing, reading and checking whole packs, and the integrity trailer.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/PackWriter.h"
#include "tests/pack/PackTestUtil.h"

namespace kv {
namespace {

using test::Bytes;
using test::Le32At;

TEST(PackWriter, LayoutByteByByte) {
  test::TempDir dir;
  std::string path = dir / "p.dat";
  Bytes b1 = {1, 2, 3}, a1 = {4, 5}, c1 = {6};
  CResFileWriter w;
  ASSERT_TRUE(w.Create(path.c_str()));
  uint32_t sb[2] = {0x11111111, 0x22222222}, sa[2] = {0x33333333, 0x44444444}, sc[2] = {5, 6};
  ASSERT_TRUE(w.Append("b.txt", b1.data(), 3, sb));
  ASSERT_TRUE(w.Append("A.txt", a1.data(), 2, sa));
  ASSERT_TRUE(w.Append("c.TXT", c1.data(), 1, sc));
  ASSERT_TRUE(w.Finish());
  Bytes p = test::ReadFile(path);

  // Size check: 23 header bytes, 6 data bytes, the 8-byte index tag, three 48-byte entries, one
  // end byte and the 8-byte trailer, for 190 bytes in all.
  ASSERT_EQ(p.size(), 23u + 6 + 8 + 3 * 48 + 1 + 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.data()), 11), std::string("Resource:)\0", 11));
  // Byte 11 holds the entry count, byte 15 the index offset (23 + 6 = 29), and byte 19 a field
  // that is zero here.
  EXPECT_EQ(Le32At(p, 11), 3u);
  EXPECT_EQ(Le32At(p, 15), 29u);
  EXPECT_EQ(Le32At(p, 19), 0u);
  EXPECT_EQ(Bytes(p.begin() + 23, p.begin() + 29), (Bytes{1, 2, 3, 4, 5, 6}));  // append order
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.data()) + 29, 8), std::string("Index:P\0", 8));

  // The index is sorted ignoring case (A, b, c), while the data stays in append order. So b's
  // bytes start at 23, A's at 26 and c's at 28.
  struct Want {
    const char* name;
    uint32_t offset, size, s0, s1;
  } want[] = {{"A.txt", 26, 2, 0x33333333, 0x44444444},
              {"b.txt", 23, 3, 0x11111111, 0x22222222},
              {"c.TXT", 28, 1, 5, 6}};
  for (int i = 0; i < 3; ++i) {
    // Entries start at 37, right after the index tag at 29.
    size_t e = 37 + size_t(i) * 48;
    // Entry layout: byte 0 is a marker of 1, bytes 1 to 21 hold the NUL-padded name, and bytes 22
    // and 23 hold the 16-bit number. Then come the offset, two equal size fields, a zero word and
    // the two stamp words.
    EXPECT_EQ(p[e], 1) << i;
    EXPECT_STREQ(reinterpret_cast<char*>(&p[e + 1]), want[i].name);
    for (size_t k = e + 1 + std::strlen(want[i].name); k < e + 22; ++k) EXPECT_EQ(p[k], 0) << i;
    EXPECT_EQ(p[e + 22] | p[e + 23] << 8, i);
    EXPECT_EQ(Le32At(p, e + 24), want[i].offset) << i;
    EXPECT_EQ(Le32At(p, e + 28), want[i].size) << i;
    EXPECT_EQ(Le32At(p, e + 32), want[i].size) << i;
    EXPECT_EQ(Le32At(p, e + 36), 0u) << i;
    EXPECT_EQ(Le32At(p, e + 40), want[i].s0) << i;
    EXPECT_EQ(Le32At(p, e + 44), want[i].s1) << i;
  }
  // A single 0xFF byte follows the last entry and comes before the trailer.
  EXPECT_EQ(p[37 + 3 * 48], 0xFF);
  auto [x, s] = test::RefWords(p, p.size() - 8);
  EXPECT_EQ(Le32At(p, p.size() - 8), x);
  EXPECT_EQ(Le32At(p, p.size() - 4), s);
}

TEST(PackWriter, ThreeThousandEntriesRoundTrip) {
  test::TempDir dir;
  std::string path = dir / "big.dat";
  CResFileWriter w;
  ASSERT_TRUE(w.Create(path.c_str()));
  // Appended in reverse name order with mixed case, so sorting has work to do.
  auto name = [](int i) { return (i % 2 ? "E" : "e") + std::to_string(9999 - i) + ".bin"; };
  for (int i = 0; i < kPackMaxEntries; ++i) {
    // Sizes cycle from 0 to 36, so some entries are empty.
    Bytes d = test::Pattern(size_t(i % 37), uint32_t(i));
    uint32_t stamp[2] = {uint32_t(i), ~uint32_t(i)};
    ASSERT_TRUE(w.Append(name(i).c_str(), d.data(), uint32_t(d.size()), stamp)) << i;
  }
  uint32_t stamp[2] = {0, 0};
  // One append past the limit is refused and leaves the count unchanged.
  EXPECT_FALSE(w.Append("one-more.bin", "x", 1, stamp));
  EXPECT_EQ(w.Count(), kPackMaxEntries);
  ASSERT_TRUE(w.Finish());

  EXPECT_TRUE(VerifyResourcePack(path.c_str()));
  EXPECT_EQ(PackCheck(path.c_str()), std::vector<std::string>{});
  CResFileReader r;
  ASSERT_TRUE(r.Open(path.c_str()));
  ASSERT_EQ(r.Count(), kPackMaxEntries);
  for (int i = 0; i < kPackMaxEntries; i += 7) {
    std::string lower = name(i);
    // Looking entries up with a lower-cased first letter checks that Find ignores case.
    lower[0] = 'e';
    int e = r.Find(lower.c_str());
    ASSERT_GE(e, 0) << lower;
    // An entry's stored number equals its position in the sorted index.
    EXPECT_EQ(r.Entry(e)->number, e);
    EXPECT_EQ(r.Entry(e)->stamp[0], uint32_t(i));
    EXPECT_EQ(r.Entry(e)->stamp[1], ~uint32_t(i));
    Bytes got(40);
    // The 40-byte buffer is larger than any entry (at most 36 bytes), so Read returns the entry's
    // own size.
    got.resize(r.Read(e, got.data(), got.size()));  // clipped at the entry's end
    EXPECT_EQ(got, test::Pattern(size_t(i % 37), uint32_t(i))) << lower;
  }
  // The refused append left no entry behind.
  EXPECT_EQ(r.Find("one-more.bin"), -1);
}

TEST(PackWriter, RefusedAppendsLeaveThePackUsable) {
  test::TempDir dir;
  std::string path = dir / "p.dat";
  CResFileWriter w;
  ASSERT_TRUE(w.Create(path.c_str()));
  uint32_t stamp[2] = {1, 2};
  ASSERT_TRUE(w.Append("Korvan.PAL", "abc", 3, stamp));
  // Exactly 20 bytes is the longest name accepted.
  ASSERT_TRUE(w.Append("abcdefghijklmnop.tle", "d", 1, stamp));
  // The refused names are: empty, 21 bytes long, and two case variants of Korvan.PAL. Each refusal
  // sets Error().
  for (const char* bad : {"", "abcdefghijklmnopq.tle", "KORVAN.pal", "korvan.pal"}) {
    EXPECT_FALSE(w.Append(bad, "zz", 2, stamp)) << bad;
    EXPECT_FALSE(w.Error().empty()) << bad;
  }
  EXPECT_FALSE(w.Append(nullptr, "zz", 2, stamp));
  // An empty entry may pass a null data pointer.
  ASSERT_TRUE(w.Append("empty.txt", nullptr, 0, stamp));
  ASSERT_TRUE(w.Append("last.txt", "e", 1, stamp));
  ASSERT_TRUE(w.Finish());
  EXPECT_EQ(PackCheck(path.c_str()), std::vector<std::string>{});
  CResFileReader r;
  ASSERT_TRUE(r.Open(path.c_str()));
  // The four accepted entries are Korvan.PAL, the 20-byte name, empty.txt and last.txt.
  EXPECT_EQ(r.Count(), 4);
  char buf[8];
  EXPECT_EQ(r.Read(r.Find("LAST.TXT"), buf, sizeof buf), 1u);
  EXPECT_EQ(buf[0], 'e');
  EXPECT_FALSE(w.Append("late.txt", "x", 1, stamp));  // finished
}

TEST(PackWriter, ReaderStopsAtEntryNumber3000) {
  // Hand-made: 3001 empty entries named n0000 ... n3000, the last one holding data.
  const uint32_t count = 3001;
  // The 11-byte magic includes the literal's terminating NUL.
  Bytes p(23, 0);
  std::memcpy(p.data(), "Resource:)", 11);
  p.insert(p.end(), {'d', 'a', 't', 'a'});
  test::PutLe32At(p, 11, count);
  // The four data bytes sit at 23 to 26, so the index starts at 27.
  test::PutLe32At(p, 15, uint32_t(p.size()));
  p.insert(p.end(), {'I', 'n', 'd', 'e', 'x', ':', 'P', 0});
  for (uint32_t i = 0; i < count; ++i) {
    PackIndexEntry e;
    std::snprintf(e.name, sizeof e.name, "n%04u", i);
    e.number = uint16_t(i);
    e.offset = 23;
    // Entries 2999 and 3000 both point at the same four data bytes.
    e.size = e.size2 = (i == 2999 || i == 3000) ? 4 : 0;
    size_t at = p.size();
    p.resize(at + 48);
    PackEncodeEntry(e, &p[at]);
  }
  p.push_back(0xFF);
  // Room is made for the trailer, and FixTrailer then fills it in over everything before it.
  p.resize(p.size() + 8);
  test::FixTrailer(p);
  test::TempDir dir;
  test::WriteFile(dir / "p.dat", p);

  CResFileReader r;
  ASSERT_TRUE(r.Open((dir / "p.dat").c_str()));
  char buf[4];
  EXPECT_EQ(r.Read(r.Find("n2999"), buf, 4), 4u);
  // n3000 is still found at position 3000, but Read refuses that position even though the entry
  // holds 4 bytes. A negative position is refused too.
  EXPECT_EQ(r.Find("n3000"), 3000);
  EXPECT_EQ(r.Read(3000, buf, 4), 0u);
  EXPECT_EQ(r.Read(-1, buf, 4), 0u);
  // PackCheck raises no fault for the 3001-entry index.
  EXPECT_EQ(PackCheck((dir / "p.dat").c_str()), std::vector<std::string>{});
}

// The trailer over data of every awkward length: partial last words, the 1 MiB chunk
// boundary, several chunks.
TEST(PackIntegrity, MatchesOnePassOverTheData) {
  test::TempDir dir;
  std::string path = dir / "t.dat";
  const size_t M = 1048576;
  for (size_t data : {size_t(0), size_t(1), size_t(3), size_t(4), M - 1, M, M + 1, 2 * M + 7}) {
    // data + 8 bytes, so exactly data bytes are covered by the trailer. The sizes hit partial
    // words and the boundaries of 1048576-byte chunks.
    Bytes b = test::Pattern(data + 8, uint32_t(data));
    test::FixTrailer(b);
    test::WriteFile(path, b);
    EXPECT_TRUE(VerifyResourcePack(path.c_str())) << data;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    uint32_t x, s;
    ASSERT_TRUE(PackIntegrityWords(f, data, x, s));
    // Asking for more bytes than the file holds fails instead of padding.
    EXPECT_FALSE(PackIntegrityWords(f, b.size() + 1, x, s)) << "past the end";
    std::fclose(f);
    // An empty data area has no byte to damage.
    if (data == 0) continue;
    b[data - 1] ^= 0x80;  // the last data byte, in the high part of a partial word
    test::WriteFile(path, b);
    EXPECT_FALSE(VerifyResourcePack(path.c_str())) << data;
  }
}

TEST(PackIntegrity, ShortAndMissingFiles) {
  test::TempDir dir;
  std::string path = dir / "t.dat";
  struct Case {
    Bytes bytes;
    bool ok;
  } cases[] = {
      {Bytes(8, 0), true},  // nothing covered, both words zero
      {Bytes{0, 0, 0, 0, 1, 0, 0, 0}, false},
      {Bytes(7, 0), false},
      {Bytes(), false},
      // 1 data byte 0x80: the word is 0x00000080, padded high.
      {Bytes{0x80, 0x80, 0, 0, 0, 0x80, 0, 0, 0}, true},
  };
  // A file shorter than 8 bytes fails. So does any trailer whose words differ from those computed
  // over the bytes before it.
  for (const auto& c : cases) {
    test::WriteFile(path, c.bytes);
    EXPECT_EQ(VerifyResourcePack(path.c_str()), c.ok) << c.bytes.size();
  }
  EXPECT_FALSE(VerifyResourcePack((dir / "absent.dat").c_str()));
}

TEST(PackIntegrity, ContentStampFollowsTheData) {
  uint32_t a[2], b[2], c[2];
  PackContentStamp("hello", 5, a);
  PackContentStamp("hello", 5, b);
  PackContentStamp("hellp", 5, c);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);
  // Changing only the last byte must change at least one of the two stamp words.
  EXPECT_TRUE(a[0] != c[0] || a[1] != c[1]);
}

// One damage of each kind; the trailer is mended afterwards where the damage is
// elsewhere, so exactly one fault must be reported.
TEST(PackCheck, ReportsEachKindOfFault) {
  test::TempDir dir;
  std::string path = dir / "p.dat";
  test::BuildPack(path, {{"a.bin", Bytes(10, 1)}, {"b.bin", Bytes(10, 2)}, {"c.bin", Bytes(10, 3)}});
  const Bytes good = test::ReadFile(path);
  ASSERT_EQ(PackCheck(path.c_str()), std::vector<std::string>{});
  // e0, e1 and e2 are the three index entries, 48 bytes apart, just after the 8-byte tag.
  const size_t index = Le32At(good, 15), e0 = index + 8, e1 = e0 + 48, e2 = e1 + 48;

  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* expect;  // a piece of the one fault line
    // Each damage is made first and the trailer mended afterwards, so only the intended fault
    // remains.
    bool mendTrailer = true;
  } cases[] = {
      {"magic", [](Bytes& b) { b[0] = 'r'; }, "magic"},
      {"index tag", [&](Bytes& b) { b[index + 6] = 'Q'; }, "index tag"},
      {"index offset", [](Bytes& b) { test::PutLe32At(b, 15, 0xFFFF0000u); }, "index offset"},
      {"count", [](Bytes& b) { test::PutLe32At(b, 11, 4); }, "entry count 4"},
      {"data outside",
       [&](Bytes& b) {
         test::PutLe32At(b, e1 + 28, 1000);
         test::PutLe32At(b, e1 + 32, 1000);
       },
       "outside"},
      {"data offset in header", [&](Bytes& b) { test::PutLe32At(b, e1 + 24, 3); }, "outside"},
      {"sizes differ", [&](Bytes& b) { test::PutLe32At(b, e1 + 32, 9); }, "differ"},
      {"unterminated", [&](Bytes& b) { std::memset(&b[e2 + 1], 'z', 21); }, "NUL"},
      {"duplicate", [&](Bytes& b) { b[e1 + 1] = 'A'; }, "twice"},
      {"order", [&](Bytes& b) { b[e1 + 1] = 'd'; }, "out of order"},
      {"numbering", [&](Bytes& b) { b[e2 + 22] = 7; }, "numbered 7"},
      {"marker", [&](Bytes& b) { b[e0] = 0; }, "marker"},
      {"end byte", [&](Bytes& b) { b[e2 + 48] = 0; }, "0xFF"},
      {"stray bytes", [&](Bytes& b) { b.insert(b.end() - 8, 0); }, "stray"},
      {"trailer", [](Bytes& b) { b.back() ^= 1; }, "trailer", false},
  };
  for (const auto& c : cases) {
    Bytes b = good;
    c.damage(b);
    if (c.mendTrailer) test::FixTrailer(b);
    test::WriteFile(path, b);
    auto faults = PackCheck(path.c_str());
    ASSERT_EQ(faults.size(), 1u) << c.what << ": " << ::testing::PrintToString(faults);
    EXPECT_NE(faults[0].find(c.expect), std::string::npos) << c.what << ": " << faults[0];
  }
  // Five bytes is too short for any pack.
  test::WriteFile(path, Bytes(5, 0));
  EXPECT_FALSE(PackCheck(path.c_str()).empty());
  EXPECT_FALSE(PackCheck((dir / "absent.dat").c_str()).empty());
}

TEST(PackReader, RefusesDamagedIndexWithoutHugeAllocation) {
  test::TempDir dir;
  std::string path = dir / "p.dat";
  test::BuildPack(path, {{"a.bin", Bytes(10, 1)}});
  Bytes b = test::ReadFile(path);
  // An absurd entry count must make Open fail and leave the reader closed with no entries.
  test::PutLe32At(b, 11, 0xFFFFFFFFu);
  test::WriteFile(path, b);
  CResFileReader r;
  EXPECT_FALSE(r.Open(path.c_str()));
  EXPECT_FALSE(r.IsOpen());
  EXPECT_EQ(r.Count(), 0);
}

// The pack the build generates for the game must be intact.
TEST(GeneratedPack, IsIntact) {
  // KV_PACK_PATH comes from the build. Without a pack at that path the test is skipped rather than
  // failed.
  if (!std::filesystem::exists(KV_PACK_PATH)) GTEST_SKIP() << "no generated pack at " << KV_PACK_PATH;
  EXPECT_TRUE(VerifyResourcePack(KV_PACK_PATH));
  EXPECT_EQ(PackCheck(KV_PACK_PATH), std::vector<std::string>{});
}

}  // namespace
}  // namespace kv
