// The updater's core against a scriptable server on loopback: a good update and the
// rebuilt pack byte for byte, resumption from the cache, and every kind of bad server.
#include <gtest/gtest.h>

#include "tests/updater/UpdaterFixture.h"
#include "updater/UpdaterTexts.h"

namespace kv::test {
namespace {

namespace T = texts::updater;

// An independent pack writer: the entries in the given order, the index sorted ignoring
// case and numbered, 0xFF, then the xor and the sum of all words.
std::vector<uint8_t> ExpectedPack(const std::vector<SEntry>& entries) {
  // 23-byte header: "Resource:)" with its terminator in bytes 0–10, the entry count at 11, the
  // index offset at 15, the rest zero.
  std::vector<uint8_t> out(23, 0);
  std::memcpy(out.data(), "Resource:)", 11);
  struct SIdx {
    std::string name;
    uint32_t offset, size, s0, s1;
  };
  std::vector<SIdx> idx;
  for (const auto& e : entries) {
    // Each entry's offset is where its bytes begin, right after the header and the entries before
    // it.
    idx.push_back({e.name, uint32_t(out.size()), uint32_t(e.data.size()), e.stamp[0], e.stamp[1]});
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  auto lower = [](std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // stable_sort keeps names that differ only in case in their input order.
  std::stable_sort(idx.begin(), idx.end(), [&](const SIdx& a, const SIdx& b) { return lower(a.name) < lower(b.name); });
  // Stores V little-endian at AT, which must already exist in OUT.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  // The index starts right after the last entry's bytes, at its 8-byte tag.
  uint32_t indexOffset = uint32_t(out.size());
  put(11, uint32_t(idx.size()));
  put(15, indexOffset);
  const char tag[8] = {'I', 'n', 'd', 'e', 'x', ':', 'P', 0};
  out.insert(out.end(), tag, tag + 8);
  // Each 48-byte record: 1 at byte 0, the name from byte 1, the 16-bit number at 22, offset at 24,
  // size at 28 and again at 32, the stamps at 40 and 44, other bytes zero.
  for (size_t i = 0; i < idx.size(); ++i) {
    size_t at = out.size();
    out.resize(at + 48, 0);
    out[at] = 1;
    std::memcpy(out.data() + at + 1, idx[i].name.data(), idx[i].name.size());
    out[at + 22] = uint8_t(i);
    out[at + 23] = uint8_t(i >> 8);
    put(at + 24, idx[i].offset);
    put(at + 28, idx[i].size);
    put(at + 32, idx[i].size);
    put(at + 40, idx[i].s0);
    put(at + 44, idx[i].s1);
  }
  // The sums cover everything up to and including 0xFF, as little-endian words; a trailing 1–3
  // bytes are zero-padded, so a final lone 0xFF counts as 0x000000FF.
  out.push_back(0xFF);
  uint32_t x = 0, s = 0;
  for (size_t i = 0; i < out.size(); i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4 && i + k < out.size(); ++k) w |= uint32_t(out[i + k]) << (8 * k);
    x ^= w;
    s += w;
  }
  // The xor word comes before the sum word, and neither is included in the sums.
  size_t at = out.size();
  out.resize(at + 8);
  put(at, x);
  put(at + 4, s);
  return out;
}

class UpdaterTest : public ::testing::Test {
 protected:
  // From old to new: a.spr is unchanged, eric.obr gets new bytes, a new stamp and the name
  // ERIC.obr, gone.pal goes away, keep.tle stays, new.scr is added; only the client version and
  // serial rise.
  void SetUp() override {
    oldRelease.versions = {0x01000000, 0x01000000};
    oldRelease.launcher = Bytes("launcher v1");
    oldRelease.client = Bytes("client v1 ...");
    oldRelease.entries = {Entry("a.spr", "alpha", 1), Entry("eric.obr", "eric v1", 2),
                          Entry("gone.pal", "removed later", 3), Entry("keep.tle", "kept bytes", 4)};
    newRelease = oldRelease;
    newRelease.versions.client = 0x01000001;
    newRelease.client = Bytes("client v2 with more bytes");
    newRelease.entries = {Entry("a.spr", "alpha", 1), Entry("ERIC.obr", "eric v2!", 5),
                          Entry("keep.tle", "kept bytes", 4), Entry("new.scr", "a new script", 6)};
    newRelease.serial = 2;
    WriteInstallation(dir.Path(), oldRelease, key);
  }
  fs::path P(const char* name) const { return dir.Path() / name; }

  CTempDir dir;
  STestKey key;
  SRelease oldRelease, newRelease;
};

TEST_F(UpdaterTest, UpdatesAndRebuildsThePackByteForByte) {
  CFakeUpdateServer server(newRelease, key);
  CRecordingView view;
  // The first warning, if any, is printed when the update fails.
  ASSERT_EQ(RunUpdate(dir.Path(), server.Port(), view), EUpdateResult::Success) << (view.warnings.empty() ? "" : view.warnings[0]);
  EXPECT_TRUE(view.warnings.empty());
  // The view answers no, so only the question is recorded.
  ASSERT_EQ(view.questions.size(), 1u);
  EXPECT_EQ(view.questions[0], T::kDoneAsk);
  EXPECT_EQ(view.progress.back(), 100);

  // Downloaded entries first in the server's order (release.sig at its own place), then
  // kept ones with their old names and stamps.
  SEntry sig;
  sig.name = kReleaseEntryName;
  sig.data = server.Signature();
  PackContentStamp(sig.data.data(), sig.data.size(), sig.stamp);
  // In the case-insensitive index order a.spr, ERIC.obr, keep.tle, new.scr, release.sig, the
  // downloaded ones are ERIC.obr, new.scr and release.sig; a.spr and keep.tle follow as kept, and
  // gone.pal is dropped.
  std::vector<SEntry> expect = {newRelease.entries[1], newRelease.entries[3], sig, oldRelease.entries[0],
                                oldRelease.entries[3]};
  EXPECT_EQ(ReadBytes(P("Resource.dat")), ExpectedPack(expect));
  EXPECT_TRUE(VerifyResourcePack(P("Resource.dat").c_str()));
  EXPECT_EQ(ReadBytes(P("tessarine")), newRelease.client);
  EXPECT_EQ(ReadBytes(P("korvan")), oldRelease.launcher);  // same version: not fetched
  // The client line changes from 0x01000000 to 0x01000001.
  EXPECT_EQ(ReadBytes(P("version")), Bytes("1 0 0 0\n1 0 0 1\n"));
  EXPECT_TRUE((fs::status(P("tessarine")).permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(ReadBytes(P("tessarine.old")), oldRelease.client);
  EXPECT_FALSE(fs::exists(P("update.journal")));
  for (const char* t : {"korvan.tmp", "tessarine.tmp", "Resource.tmp"}) EXPECT_FALSE(fs::exists(P(t))) << t;
  // release.sig is requested before any other entry, and kept entries are never requested.
  EXPECT_EQ(server.EntryRequests(), (std::vector<std::string>{"release.sig", "ERIC.obr", "new.scr"}));

  // A second run changes nothing, fetches no entry but release.sig, and still asks.
  auto before = ReadBytes(P("Resource.dat"));
  CRecordingView again;
  ASSERT_EQ(RunUpdate(dir.Path(), server.Port(), again), EUpdateResult::Success);
  EXPECT_EQ(ReadBytes(P("Resource.dat")), before);
  EXPECT_EQ(again.questions.size(), 1u);
  EXPECT_EQ(again.progress.back(), 100);
  // Three requests from the first run plus release.sig from the second.
  EXPECT_EQ(server.EntryRequests().size(), 4u);

  // An older release is refused once a newer one is installed.
  SRelease older = newRelease;
  // Same content with serial 1, below the installed serial 2.
  older.serial = 1;
  CFakeUpdateServer olderServer(older, key);
  CRecordingView refused;
  EXPECT_EQ(RunUpdate(dir.Path(), olderServer.Port(), refused), EUpdateResult::Failed);
  ASSERT_EQ(refused.warnings.size(), 1u);
  EXPECT_EQ(refused.warnings[0], T::kOldRelease);
  EXPECT_EQ(ReadBytes(P("Resource.dat")), before);
}

// Every answer arrives one byte per send, so the updater must assemble each answer from many
// reads.
TEST_F(UpdaterTest, AnswersInOneBytePiecesAreCollected) {
  SServerFaults f;
  f.piece = 1;
  CFakeUpdateServer server(newRelease, key, f);
  CRecordingView view;
  ASSERT_EQ(RunUpdate(dir.Path(), server.Port(), view), EUpdateResult::Success)
      << (view.warnings.empty() ? "" : view.warnings[0]);
  EXPECT_EQ(ReadBytes(P("tessarine")), newRelease.client);
}

// Names a fault, sets it up on the server's faults or release, and gives the one warning expected.
struct SBadServer {
  const char* what;
  std::function<void(SServerFaults&, SRelease&)> setup;
  const char* text;
};

TEST_F(UpdaterTest, BadServersChangeNothing) {
  // Two index records whose names differ only in case.
  std::vector<uint8_t> dupIndex(2 * kPackEntrySize);
  {
    PackIndexEntry e;
    std::strcpy(e.name, "a.spr");
    PackEncodeEntry(e, dupIndex.data());
    std::strcpy(e.name, "A.SPR");
    PackEncodeEntry(e, dupIndex.data() + kPackEntrySize);
  }
  const SBadServer cases[] = {
      {"short launcher answer, then close", [](SServerFaults& f, SRelease&) { f.shortAnswerCode = kReqLauncherVersion; },
       T::kConnectionLost},
      {"extra byte after the client answer", [](SServerFaults& f, SRelease&) { f.extraByteCode = kReqClientVersion; },
       T::kConnectionLost},
      {"extra byte after the client file", [](SServerFaults& f, SRelease&) { f.extraByteCode = kReqClientFile; },
       T::kConnectionLost},
      {"close in the middle of an entry", [](SServerFaults& f, SRelease&) { f.closeInEntry = "new.scr"; },
       T::kConnectionLost},
      {"index with a name twice", [&](SServerFaults& f, SRelease&) { f.indexOverride = dupIndex; }, T::kIndexInfoError},
      {"index count above 3000", [](SServerFaults& f, SRelease&) { f.indexInfoCount = 3001; }, T::kIndexInfoError},
      {"no release.sig", [](SServerFaults& f, SRelease&) { f.dropRelease = true; }, T::kBadRelease},
      {"tampered entry", [](SServerFaults& f, SRelease&) { f.tamperEntry = "new.scr"; }, T::kBadRelease},
  };
  // Each case must leave the pack, the client, the version file and the absence of temporary files
  // exactly as before.
  const auto pack = ReadBytes(P("Resource.dat"));
  for (const auto& c : cases) {
    SServerFaults f;
    SRelease r = newRelease;
    c.setup(f, r);
    // A new server, and so a new port, for each case; it is destroyed at the end of the iteration.
    CFakeUpdateServer server(r, key, f);
    CRecordingView view;
    EXPECT_EQ(RunUpdate(dir.Path(), server.Port(), view), EUpdateResult::Failed) << c.what;
    ASSERT_EQ(view.warnings.size(), 1u) << c.what;
    EXPECT_EQ(view.warnings[0], c.text) << c.what;
    EXPECT_TRUE(view.questions.empty()) << c.what;
    EXPECT_EQ(ReadBytes(P("Resource.dat")), pack) << c.what;
    EXPECT_EQ(ReadBytes(P("tessarine")), oldRelease.client) << c.what;
    EXPECT_EQ(ReadBytes(P("version")), Bytes("1 0 0 0\n1 0 0 0\n")) << c.what;
    for (const char* t : {"korvan.tmp", "tessarine.tmp", "Resource.tmp"}) EXPECT_FALSE(fs::exists(P(t))) << c.what;
  }
  // A bad index fails before any download.
  SServerFaults f;
  // Not even release.sig is requested, so the index is checked before the signature is fetched.
  f.indexOverride = dupIndex;
  CFakeUpdateServer server(newRelease, key, f);
  CRecordingView view;
  RunUpdate(dir.Path(), server.Port(), view);
  EXPECT_TRUE(server.EntryRequests().empty());
}

TEST_F(UpdaterTest, ReleaseSignedByAnotherKeyIsRefused) {
  STestKey other;
  CFakeUpdateServer server(newRelease, other);
  CRecordingView view;
  EXPECT_EQ(RunUpdate(dir.Path(), server.Port(), view), EUpdateResult::Failed);
  ASSERT_EQ(view.warnings.size(), 1u);
  EXPECT_EQ(view.warnings[0], T::kBadRelease);
  // Only the signature was fetched: the manifest is checked against the pinned key before any
  // entry is downloaded.
  EXPECT_EQ(server.EntryRequests(), std::vector<std::string>{"release.sig"});
}

TEST_F(UpdaterTest, NoPinnedKeyIsRefusedBeforeConnecting) {
  fs::remove(P("release.pub"));
  CFakeUpdateServer server(newRelease, key);
  CRecordingView view;
  EXPECT_EQ(RunUpdate(dir.Path(), server.Port(), view), EUpdateResult::Failed);
  ASSERT_EQ(view.warnings.size(), 1u);
  EXPECT_EQ(view.warnings[0], T::kNoReleaseKey);
}

// Programs whose data lives in a system data folder came from a package: refused with
// the read-only text and the package manager named, and nothing is written, even by
// root, who could write there.
TEST_F(UpdaterTest, PackagedInstallationIsLeftToThePackageManager) {
  // BIN is an empty program folder; SHARE, set as XDG_DATA_DIRS, holds a tessarine folder with a
  // copy of the pack and version file.
  CTempDir bin, share;
  fs::create_directories(share.Path() / "tessarine");
  for (const char* f : {"Resource.dat", "version"}) fs::copy_file(P(f), share.Path() / "tessarine" / f);
  const char* old = std::getenv("XDG_DATA_DIRS");
  std::string saved = old ? old : "";
  ::setenv("XDG_DATA_DIRS", share.Path().c_str(), 1);
  CFakeUpdateServer server(newRelease, key);
  CRecordingView view;
  EUpdateResult r = RunUpdate(bin.Path(), server.Port(), view);
  // The environment is restored before any assertion, since a failing ASSERT would return and
  // leave XDG_DATA_DIRS changed for later tests.
  if (old)
    ::setenv("XDG_DATA_DIRS", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_DIRS");
  EXPECT_EQ(r, EUpdateResult::Failed);
  ASSERT_EQ(view.warnings.size(), 1u);
  EXPECT_EQ(view.warnings[0], std::string(T::kReadOnlyFolder) + "\n" + T::kPackagedInstallation);
  // Nothing was written into the program folder.
  EXPECT_TRUE(fs::is_empty(bin.Path()));
  EXPECT_TRUE(server.EntryRequests().empty());
}

// Each case writes a fresh installation, spoils one part, and expects exactly one warning.
TEST_F(UpdaterTest, StartChecks) {
  struct {
    const char* what;
    std::function<void()> spoil;
    const char* text;
  } cases[] = {
      {"no version file", [&] { fs::remove(P("version")); }, T::kNoVersionFile},
      {"no pack", [&] { fs::remove(P("Resource.dat")); }, T::kNoPack},
      {"pack with a wrong index tag",
       [&] {
         auto b = ReadBytes(P("Resource.dat"));
         // The word at 15 is the index offset, so this flips a bit in the first byte of the index
         // tag.
         b[Le32(b.data() + 15)] ^= 1;
         WriteBytes(P("Resource.dat"), b);
       },
       T::kNoPack},
  };
  for (const auto& c : cases) {
    WriteInstallation(dir.Path(), oldRelease, key);
    c.spoil();
    CRecordingView view;
    // The temporary server lives until the end of the full expression, which covers the whole
    // RunUpdate.
    EXPECT_EQ(RunUpdate(dir.Path(), CFakeUpdateServer(newRelease, key).Port(), view), EUpdateResult::Failed) << c.what;
    ASSERT_EQ(view.warnings.size(), 1u) << c.what;
    EXPECT_EQ(view.warnings[0], c.text) << c.what;
  }
  // Port 1 is passed because the expected warning is the read-only folder one, not a connection
  // one; write permission is restored before the assertions so later cases and CTempDir can write.
  if (::geteuid() != 0) {  // root writes anywhere
    WriteInstallation(dir.Path(), oldRelease, key);
    fs::permissions(dir.Path(), fs::perms::owner_write, fs::perm_options::remove);
    CRecordingView view;
    EXPECT_EQ(RunUpdate(dir.Path(), 1, view), EUpdateResult::Failed);
    fs::permissions(dir.Path(), fs::perms::owner_write, fs::perm_options::add);
    ASSERT_EQ(view.warnings.size(), 1u);
    EXPECT_EQ(view.warnings[0], T::kReadOnlyFolder);
  }
}

TEST_F(UpdaterTest, ConnectionRefusedAndStall) {
  int port = 0;
  // The port is reserved and freed, so connecting to it is refused, which shows as
  // kConnectionLost.
  int fd = ListenLoopback(&port);
  ::close(fd);  // nothing listens there now
  CRecordingView refused;
  EXPECT_EQ(RunUpdate(dir.Path(), port, refused), EUpdateResult::Failed);
  ASSERT_EQ(refused.warnings.size(), 1u);
  EXPECT_EQ(refused.warnings[0], T::kConnectionLost);

  // A server that accepts and never answers: the stall time ends it.
  int silent = ListenLoopback(&port);
  CRecordingView stalled;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunUpdate(dir.Path(), port, stalled, 1), EUpdateResult::Failed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ::close(silent);
  ASSERT_EQ(stalled.warnings.size(), 1u);
  EXPECT_EQ(stalled.warnings[0], T::kConnectionLost);
}

TEST_F(UpdaterTest, VerifiedDownloadsAreKeptForTheNextRun) {
  // The first run dies at the last entry; what it verified stays in the cache.
  SServerFaults f;
  // The first run is cut off halfway through new.scr.
  f.closeInEntry = "new.scr";
  {
    CFakeUpdateServer server(newRelease, key, f);
    CRecordingView view;
    EXPECT_EQ(RunUpdate(dir.Path(), server.Port(), view), EUpdateResult::Failed);
  }
  CFakeUpdateServer server(newRelease, key);
  CRecordingView view;
  ASSERT_EQ(RunUpdate(dir.Path(), server.Port(), view), EUpdateResult::Success);
  // Only release.sig and the entry that did not arrive were fetched again.
  EXPECT_EQ(server.EntryRequests(), (std::vector<std::string>{"release.sig", "new.scr"}));
  EXPECT_EQ(ReadBytes(P("tessarine")), newRelease.client);
  // After a successful run the cache folder is left empty.
  EXPECT_TRUE(fs::is_empty(P(".ruvane/cache")));
}

TEST_F(UpdaterTest, InstalledEntryThatDiffersFromTheReleaseIsFetched) {
  // keep.tle has the release's stamp but other bytes: hashed, found different, fetched.
  SRelease spoiled = oldRelease;
  // Same stamp as the release, only the letter case of the bytes differs.
  spoiled.entries[3].data = Bytes("KEPT BYTES");
  WriteInstallation(dir.Path(), spoiled, key);
  CFakeUpdateServer server(newRelease, key);
  CRecordingView view;
  ASSERT_EQ(RunUpdate(dir.Path(), server.Port(), view), EUpdateResult::Success);
  auto reqs = server.EntryRequests();
  EXPECT_NE(std::find(reqs.begin(), reqs.end(), "keep.tle"), reqs.end());
  CResFileReader r;
  ASSERT_TRUE(r.Open(P("Resource.dat").c_str()));
  // A negative index means the entry is missing.
  int i = r.Find("keep.tle");
  ASSERT_GE(i, 0);
  // Zeroed so that the shorter entry text stays terminated for EXPECT_STREQ.
  char buf[32] = {};
  r.Read(i, buf, sizeof buf);
  EXPECT_STREQ(buf, "kept bytes");
}

TEST_F(UpdaterTest, CancelLeavesTheInstallationAlone) {
  SServerFaults f;
  // One byte every 2 ms keeps the early answers slow.
  f.piece = 1;
  f.pieceDelayUs = 2000;
  CFakeUpdateServer server(newRelease, key, f);
  SUpdaterSettings s;
  s.port = server.Port();
  s.dir = dir.Path().string();
  CRecordingView view;
  CUpdater u(s, view);
  u.Start();
  // Ticks until the updater reaches kStepIndex, stops, or 2000 rounds pass, then cancels.
  for (int i = 0; i < 2000 && u.Running() && u.Step() < CUpdater::kStepIndex; ++i) {
    u.Tick();
    CPoller::Main().Poll(5);
  }
  u.Cancel();
  EXPECT_EQ(u.Result(), EUpdateResult::Cancelled);
  ASSERT_EQ(view.warnings.size(), 1u);
  EXPECT_EQ(view.warnings[0], T::kCancelled);
  // The client file is unchanged after the cancel.
  EXPECT_EQ(ReadBytes(P("tessarine")), oldRelease.client);
}

}  // namespace
}  // namespace kv::test
