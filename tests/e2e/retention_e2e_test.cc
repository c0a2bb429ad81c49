// The retention of the backup and reject folders, through the built executable in "--debug":
// a pass removes the capture and reject files older than BackupDays and RejectDays by their
// modification time, and nothing else.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/installation.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;
using testing_support::Installation;

constexpr time_t kDay = 24 * 60 * 60;

class RetentionE2ETest : public testing::Test {
 protected:
  void SetUp() override { inst.MakeDatabase(); }
  void Ini(const std::string& extra) {
    inst.WriteFile("tollavensvc.ini", testing_support::ReadSourceFile("examples/tollavensvc.ini") +
                                          "BackupFolder=backup\nRejectFolder=rejected\n" + extra);
  }
  // A file of the installation, last modified `age` seconds ago.
  void Old(const std::string& relative, time_t age) {
    inst.WriteFile(relative, "x\r\n");
    Age(relative, age);
  }
  // Sets the modification time of the entry itself, a link's own too.
  void Age(const std::string& relative, time_t age) {
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, inst.Path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
        << relative;
  }
  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(inst.Path(folder))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  Installation inst;
};

TEST_F(RetentionE2ETest, APassRemovesTheOldFilesOfItsOwnNamesOnly) {
  Ini("BackupDays=30\nRejectDays=7\n");
  const std::string call = "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n";
  inst.WriteFile("data/7_new.med", call);
  Old("data/backup/7_old.med", 31 * kDay);
  Old("data/backup/7_young.med", 29 * kDay);
  Old("data/backup/notes.txt", 400 * kDay);
  Old("data/backup/7_x.med.partial", 400 * kDay);
  Old("data/rejected/7_20250101000000.rej", 8 * kDay);
  Old("data/rejected/7_a.med.2", 8 * kDay);
  Old("data/rejected/7_20250102000000.rej", 6 * kDay);
  Old("data/rejected/7_20250103000000.rej.tmp", 8 * kDay);
  // An old link named like a capture file, to a file outside: neither goes.
  Old("outside.med", 400 * kDay);
  fs::create_symlink(inst.Path("outside.med"), inst.Path("data/backup/7_link.med"));
  Age("data/backup/7_link.med", 400 * kDay);
  // Capture files written long before their pass: moved into the backup folder, or set aside
  // whole into the reject folder (no record in it), they count their days from there.
  inst.WriteFile("data/9_late.med", call);
  Age("data/9_late.med", 400 * kDay);
  Old("data/9_text.med", 400 * kDay);
  Age("data/7_new.med", 400 * kDay);

  const auto r = inst.Run({"--debug"});
  EXPECT_TRUE(r.out.ends_with(
      ", 0 records set aside, 1 capture file set aside whole (no record matched the "
      "record pattern), 3 old files removed\n"))
      << r.out << r.err;
  EXPECT_EQ(Names("data/backup"),
            (std::vector<std::string>{"7_link.med", "7_new.med", "7_x.med.partial", "7_young.med",
                                      "9_late.med", "notes.txt"}));
  EXPECT_EQ(
      Names("data/rejected"),
      (std::vector<std::string>{"7_20250102000000.rej", "7_20250103000000.rej.tmp", "9_text.med"}));
  EXPECT_TRUE(fs::exists(inst.Path("outside.med")));
  EXPECT_EQ(inst.ReadFile("outside.med"), "x\r\n");
}

TEST_F(RetentionE2ETest, NoDaysKeepEverythingAndTheSummaryStaysAsItWas) {
  Ini("");
  Old("data/backup/7_ancient.med", 4000 * kDay);
  const auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with(", 0 records set aside\n")) << r.out;
  EXPECT_TRUE(fs::exists(inst.Path("data/backup/7_ancient.med")));
}

TEST_F(RetentionE2ETest, DaysThatAreNoWholeNumberFailTheStart) {
  Ini("RejectDays=ninety\n");
  const auto r = inst.Run({"--debug"});
  EXPECT_NE(r.exit_status, 0);
  const auto events = inst.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().id, 109);
  EXPECT_NE(events.back().text.find("RejectDays=ninety: not a whole number of days from 0"),
            std::string::npos)
      << events.back().text;
}

}  // namespace
}  // namespace tollaven
