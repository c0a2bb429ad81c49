#include "ingest/retention.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/event_log-fake.h"
#include "platform/file_system-fake.h"
#include "util/report.h"

namespace tollaven {
namespace {

constexpr int64_t kDayMs = 24 * 60 * 60 * 1000;
constexpr int64_t kNow = 1767225600000;  // 2026-01-01 00:00:00 UTC
constexpr const char* kData = "/var/data/";

TEST(RetentionTest, OnlyNamesThePassGivesAreRetained) {
  const struct {
    const char* name;
    bool backup;
    bool reject;
  } cases[] = {
      {"7_20131204.med", true, true},
      {"12_a.med", true, true},
      {"7_20131204.med.2", false, true},       // set aside whole under a free name
      {"7_20131204120000.rej", false, true},   // the export's
      {"7_20131204.med.rej", false, true},     // a capture file's unmatched text
      {"7_20131204.med.3.rej", false, true},   // ... under a free name
      {"7_20131204.med.rej.12", false, true},  // a free name after the suffix
      {"7_20131204120000.rej.tmp", false, false},
      {"7_20131204.med.partial", false, false},
      {"7_20131204.med.staging", false, false},
      {"7_20131204.med.2x", false, false},
      {"7_20131204.med.", false, false},
      {"notes.txt", false, false},
      {"x_1.med", false, false},
      {"7_.med", true, true},  // "?" takes the dot: the pass reads it as a capture file too
      {"7_a.MED", false, false},
      {".rej", false, false},
      {"7.rej", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsRetainedName(RetainedNames::kBackup, c.name), c.backup) << c.name;
    EXPECT_EQ(IsRetainedName(RetainedNames::kReject, c.name), c.reject) << c.name;
  }
}

class RemoveOldFilesTest : public testing::Test {
 protected:
  RemoveOldFilesTest() : installed_(&log_) {
    fs_.AddFolder("/var/backup");
    fs_.AddFolder("/var/data");
  }
  // A file in the folder, last modified `age_ms` before now.
  void File(const std::string& name, int64_t age_ms, EntryKind kind = EntryKind::kFile) {
    const std::string path = "/var/backup/" + name;
    fs_.AddFile(path, "x");
    fs_.modified[path] = kNow - age_ms;
    if (kind != EntryKind::kFile) fs_.kinds[path] = kind;
  }
  bool Kept(const std::string& name) const { return fs_.files.count("/var/backup/" + name) > 0; }

  FakeFileSystem fs_;
  FakeEventLog log_;
  ScopedEventLog installed_;
};

// By the modification time: a file a moment past the days goes, one a moment short of them
// stays; links and FIFOs of a due name, and names the pass does not give, stay whatever their
// age.
TEST_F(RemoveOldFilesTest, RemovesTheRegularFilesOlderThanTheDaysOnly) {
  File("7_old.med", 90 * kDayMs + 1);
  File("7_ancient.med", 4000 * kDayMs);
  File("7_young.med", 90 * kDayMs - 1);
  File("7_now.med", 0);
  File("7_future.med", -kDayMs);  // a clock set back
  File("7_link.med", 400 * kDayMs, EntryKind::kLink);
  File("7_fifo.med", 400 * kDayMs, EntryKind::kOther);
  File("7_x.med.staging", 400 * kDayMs);
  File("7_1.rej", 400 * kDayMs);  // a reject file's name, in the backup folder
  File("notes.txt", 400 * kDayMs);
  EXPECT_EQ(RemoveOldFiles(fs_, "/var/backup/", RetainedNames::kBackup, 90, kData, kNow, "T"), 2);
  EXPECT_FALSE(Kept("7_old.med"));
  EXPECT_FALSE(Kept("7_ancient.med"));
  for (const char* kept : {"7_young.med", "7_now.med", "7_future.med", "7_link.med", "7_fifo.med",
                           "7_x.med.staging", "7_1.rej", "notes.txt"}) {
    EXPECT_TRUE(Kept(kept)) << kept;
  }
  EXPECT_TRUE(log_.entries.empty());
}

TEST_F(RemoveOldFilesTest, TheRejectFolderLosesItsOwnKindsOfFile) {
  File("7_20131204120000.rej", 31 * kDayMs);
  File("7_a.med.2", 31 * kDayMs);
  File("7_a.med.rej", 31 * kDayMs);
  File("7_20131204120000.rej.tmp", 31 * kDayMs);
  File("7_20131205120000.rej", 0);
  EXPECT_EQ(RemoveOldFiles(fs_, "/var/backup/", RetainedNames::kReject, 30, kData, kNow, "T"), 3);
  EXPECT_TRUE(Kept("7_20131204120000.rej.tmp"));
}

TEST_F(RemoveOldFilesTest, NoDaysKeepEverythingAndAMissingFolderIsNoError) {
  File("7_ancient.med", 4000 * kDayMs);
  EXPECT_EQ(RemoveOldFiles(fs_, "/var/backup/", RetainedNames::kBackup, 0, kData, kNow, "T"), 0);
  EXPECT_EQ(RemoveOldFiles(fs_, "/var/backup/", RetainedNames::kBackup, -1, kData, kNow, "T"), 0);
  EXPECT_TRUE(Kept("7_ancient.med"));
  EXPECT_EQ(RemoveOldFiles(fs_, "/var/missing/", RetainedNames::kBackup, 1, kData, kNow, "T"), 0);
  EXPECT_TRUE(log_.entries.empty());
}

// A reject folder "." is the data folder, whose capture files wait for a pass however old.
TEST_F(RemoveOldFilesTest, NeverInTheDataFolder) {
  fs_.AddFile("/var/data/7_waiting.med", "x");
  fs_.modified["/var/data/7_waiting.med"] = kNow - 400 * kDayMs;
  EXPECT_EQ(RemoveOldFiles(fs_, "/var/data/", RetainedNames::kReject, 1, kData, kNow, "T"), 0);
  fs_.AddFolder("/var/link");
  fs_.aliases["/var/link"] = "/var/data";  // a link to the data folder
  EXPECT_EQ(RemoveOldFiles(fs_, "/var/link/", RetainedNames::kReject, 1, kData, kNow, "T"), 0);
  EXPECT_EQ(fs_.files.count("/var/data/7_waiting.med"), 1u);
  EXPECT_TRUE(log_.entries.empty());
}

// One file that cannot be removed is reported with the setting that made it due; the others
// still go.
TEST_F(RemoveOldFilesTest, AFileThatCannotBeRemovedIsReportedAndTheOthersGo) {
  File("7_a.med", 2 * kDayMs);
  File("7_b.med", 2 * kDayMs);
  File("7_c.med", 2 * kDayMs);
  fs_.unremovable.insert("/var/backup/7_b.med");
  EXPECT_EQ(RemoveOldFiles(fs_, "/var/backup/", RetainedNames::kBackup, 1, kData, kNow, "Proc"), 2);
  EXPECT_TRUE(Kept("7_b.med"));
  ASSERT_EQ(log_.entries.size(), 1u);
  EXPECT_EQ(log_.entries[0].id, kEventError);
  EXPECT_NE(log_.entries[0].text.find("/var/backup/7_b.med"), std::string::npos);
  EXPECT_NE(log_.entries[0].text.find("(older than BackupDays=1)\r\nProcedure: Proc"),
            std::string::npos)
      << log_.entries[0].text;
}

}  // namespace
}  // namespace tollaven
