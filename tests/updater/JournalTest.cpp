// The journaled replacement: completed or undone from every point a kill can leave.
#include <gtest/gtest.h>

#include "common/PendingUpdate.h"
#include "tests/updater/UpdaterFixture.h"

namespace kv::test {
namespace {

// SetUp lays out an old installation next to the .tmp files for the new one. It also fills a
// journal that lists the three files with their new sizes and the new version text.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"Resource.dat", "tessarine", "korvan"}) WriteBytes(dir.Path() / f, Bytes(std::string("old ") + f));
    WriteBytes(dir.Path() / "version", Bytes("1 0 0 0\n1 0 0 0\n"));
    for (const char* f : {"Resource.tmp", "tessarine.tmp", "korvan.tmp"}) WriteBytes(dir.Path() / f, Bytes(std::string("new!! ") + f));
    // Each size is the length of the matching .tmp content. For example, "new!! korvan.tmp" is 6 +
    // 10 = 16 bytes and "new!! Resource.tmp" is 6 + 12 = 18.
    journal.files = {{"Resource.dat", 18}, {"tessarine", 19}, {"korvan", 16}};
    journal.writeVersion = true;
    journal.versionText = "1 0 0 1\n1 0 0 2\n";
  }
  std::string Read(const char* f) {
    auto b = ReadBytes(dir.Path() / f);
    return std::string(b.begin(), b.end());
  }
  // True only when all three files and the version file hold the new content.
  bool AllNew() {
    return Read("Resource.dat") == "new!! Resource.tmp" && Read("tessarine") == "new!! tessarine.tmp" &&
           Read("korvan") == "new!! korvan.tmp" && Read("version") == journal.versionText;
  }
  // True only when all four files still hold the content SetUp wrote.
  bool AllOld() {
    return Read("Resource.dat") == "old Resource.dat" && Read("tessarine") == "old tessarine" &&
           Read("korvan") == "old korvan" && Read("version") == "1 0 0 0\n1 0 0 0\n";
  }
  CTempDir dir;
  SUpdateJournal journal;
};

TEST_F(JournalTest, EncodeDecode) {
  SUpdateJournal back;
  // Decoding the encoded text and encoding it again must give the same text.
  ASSERT_TRUE(SUpdateJournal::Decode(journal.Encode(), &back));
  EXPECT_EQ(back.Encode(), journal.Encode());
  EXPECT_EQ(back.versionText, journal.versionText);
  std::string text = journal.Encode();
  EXPECT_FALSE(SUpdateJournal::Decode(text.substr(0, text.size() - 4), &back));  // no "end"
  // A file name with a path that climbs out of the folder is refused.
  EXPECT_FALSE(SUpdateJournal::Decode("ruvane-journal 1\nfile ../etc/passwd 3\nend\n", &back));
  // The same name listed twice is refused.
  EXPECT_FALSE(SUpdateJournal::Decode("ruvane-journal 1\nfile korvan 3\nfile korvan 3\nend\n", &back));
}

// A probe run on a copy records the label of every step through the callback. Then, for each k, a
// fresh copy is run with a callback that throws at the k-th step, like a kill. FinishPendingUpdate
// must then recover the copy.
TEST_F(JournalTest, EveryStopPointEndsAllOldOrAllNew) {
  // Record the steps of a full run, then stop before each one in turn.
  std::vector<std::string> steps;
  {
    CTempDir probe;
    // Each run works on its own copy, so the fixture's folder stays in its starting state for
    // every k.
    for (const auto& e : fs::directory_iterator(dir.Path())) fs::copy(e.path(), probe.Path() / e.path().filename());
    auto record = [&](const char* s) { steps.push_back(s); };
    ASSERT_TRUE(WriteUpdateJournal(probe.Path(), journal, nullptr, record));
    ASSERT_TRUE(ApplyUpdateJournal(probe.Path(), journal, nullptr, record));
  }
  ASSERT_GE(steps.size(), 8u);
  for (size_t k = 0; k < steps.size(); ++k) {
    CTempDir run;
    for (const auto& e : fs::directory_iterator(dir.Path())) fs::copy(e.path(), run.Path() / e.path().filename());
    struct SStop {};
    size_t seen = 0;
    auto stop = [&](const char*) {
      // seen counts the callback calls, so the throw happens at the call for steps[k], before that
      // step runs.
      if (seen++ == k) throw SStop{};
    };
    try {
      // Apply runs only after Write succeeds, the same order a real update uses.
      if (WriteUpdateJournal(run.Path(), journal, nullptr, stop)) ApplyUpdateJournal(run.Path(), journal, nullptr, stop);
    } catch (SStop&) {
    }
    EPendingUpdate r = FinishPendingUpdate(run.Path().string());
    auto read = [&](const char* f) {
      auto b = ReadBytes(run.Path() / f);
      return std::string(b.begin(), b.end());
    };
    bool allNew = read("Resource.dat") == "new!! Resource.tmp" && read("tessarine") == "new!! tessarine.tmp" &&
                  read("korvan") == "new!! korvan.tmp" && read("version") == journal.versionText;
    bool allOld = read("Resource.dat") == "old Resource.dat" && read("tessarine") == "old tessarine" &&
                  read("korvan") == "old korvan" && read("version") == "1 0 0 0\n1 0 0 0\n";
    EXPECT_TRUE(allNew || allOld) << "stopped before " << steps[k];
    // Once the journal is in place, the update is carried through.
    if (k >= 2) EXPECT_TRUE(allNew) << "stopped before " << steps[k];
    // A stop before "journal-remove" is left out of the Completed check. In that case only the
    // all-new files are required.
    if (k >= 2 && steps[k] != "journal-remove") EXPECT_EQ(r, EPendingUpdate::Completed) << steps[k];
    // Whatever the stop point, recovery leaves neither the journal nor its temporary file behind.
    EXPECT_FALSE(fs::exists(run.Path() / "update.journal"));
    EXPECT_FALSE(fs::exists(run.Path() / "update.journal.tmp"));
  }
}

TEST_F(JournalTest, UndoneWhenANewFileIsGone) {
  ASSERT_TRUE(WriteUpdateJournal(dir.Path().string(), journal, nullptr));
  // The pack was replaced, then the client's temporary vanished: cannot be completed.
  ASSERT_EQ(::link((dir.Path() / "Resource.dat").c_str(), (dir.Path() / "Resource.dat.old").c_str()), 0);
  fs::rename(dir.Path() / "Resource.tmp", dir.Path() / "Resource.dat");
  fs::remove(dir.Path() / "tessarine.tmp");
  // Without tessarine.tmp the update cannot be completed, so it is undone, including the pack that
  // was already swapped.
  EXPECT_EQ(FinishPendingUpdate(dir.Path().string()), EPendingUpdate::Undone);
  EXPECT_TRUE(AllOld());
  EXPECT_FALSE(fs::exists(dir.Path() / "update.journal"));
}

TEST_F(JournalTest, RollbackRestoresTheOldFiles) {
  ASSERT_TRUE(WriteUpdateJournal(dir.Path().string(), journal, nullptr));
  ASSERT_TRUE(ApplyUpdateJournal(dir.Path().string(), journal, nullptr));
  EXPECT_TRUE(AllNew());
  std::vector<std::string> restored;
  // Four names are restored: the three files and the version file.
  ASSERT_TRUE(RollbackInstallation(dir.Path().string(), &restored, nullptr));
  EXPECT_EQ(restored.size(), 4u);
  EXPECT_TRUE(AllOld());
  // The first rollback used up the old copies.
  EXPECT_FALSE(RollbackInstallation(dir.Path().string(), &restored, nullptr));  // nothing left
  // No journal is pending after a rollback.
  EXPECT_EQ(FinishPendingUpdate(dir.Path().string()), EPendingUpdate::None);
}

}  // namespace
}  // namespace kv::test
