// Whole passes of the built executable in "--debug": capture files in, export files out.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/installation.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;
using testing_support::Installation;

// The year a "14/02" of the records stands for today: this year once 14 February is at most
// one day ahead, otherwise the year before.
std::string YearOf1402() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int year = local.tm_year + 1900;
  const bool ahead = local.tm_mon == 0 || (local.tm_mon == 1 && local.tm_mday < 13);
  return std::to_string(ahead ? year - 1 : year);
}

class ExportE2ETest : public testing::Test {
 protected:
  void SetUp() override {
    inst.MakeDatabase();
    inst.WriteFile("tollavensvc.ini", testing_support::ReadSourceFile("examples/tollavensvc.ini"));
  }
  void CopyExamples() {
    fs::create_directories(inst.Path("data"));
    for (const auto& entry :
         fs::directory_iterator(fs::path(TOLLAVEN_SOURCE_DIR) / "examples/data")) {
      fs::copy_file(entry.path(), inst.Path("data/" + entry.path().filename().string()));
    }
  }
  // The ".dat" files of the data folder by site, each as its lines with CR LF checked and
  // removed, the group identifiers masked and the year of the dates written as YYYY.
  std::map<std::string, std::string> ExportsBySite() const {
    std::map<std::string, std::string> by_site;
    for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".dat")) continue;
      const std::string content = inst.ReadFile("data/" + name);
      std::string masked;
      size_t start = 0;
      while (start < content.size()) {
        const size_t end = content.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << name << ": every line ends with CR LF";
        if (end == std::string::npos) break;
        std::string line = content.substr(start, end - start);
        EXPECT_EQ(line.size(), 175u) << line;
        if (line.substr(2, 36).find_first_not_of(' ') != std::string::npos) {
          line.replace(2, 36, std::string(36, '#'));
        }
        const size_t year = line.find(YearOf1402() + "-02-14");
        if (year != std::string::npos) line.replace(year, 4, "YYYY");
        masked += line + "\n";
        start = end + 2;
      }
      by_site[name.substr(0, name.find('_'))] += masked;
    }
    return by_site;
  }
  // The files directly in the data folder (the backup folder aside).
  std::vector<std::string> DataFiles() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
      const std::string name = entry.path().filename().string();
      // The service's hold on its data folder is not a file of the pass's.
      if (entry.is_regular_file() && name != "tollavensvc.lock") files.push_back(name);
    }
    return files;
  }
  std::vector<std::string> CaptureFilesLeft() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
      if (entry.path().extension() == ".med") left.push_back(entry.path().filename().string());
    }
    return left;
  }
  std::string Staged(const std::string& sql) const {
    inst.WriteFile(".q.sql", sql + ";\n");
    testing_support::Shell("sqlite3 '" + inst.Path("tollaven.dat") + "' < '" + inst.Path(".q.sql") +
                           "' > '" + inst.Path(".q.out") + "'");
    return inst.ReadFile(".q.out");
  }
  Installation inst;
};

TEST_F(ExportE2ETest, ExampleCaptureFilesBecomeTheExpectedExportFiles) {
  CopyExamples();
  const auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Pass: 3 capture files read, 14 records staged, 13 lines exported, 2 export files "
            "written, 14 rows deleted, 0 rows left staged, 0 records set aside\n");
  ASSERT_EQ(inst.Events().size(), 1u);  // the start-up entry and nothing else
  const auto exports = ExportsBySite();
  ASSERT_EQ(exports.size(), 2u);
  EXPECT_EQ(exports.at("7"),
            testing_support::ReadSourceFile("tests/e2e/golden/examples-site7.txt"));
  EXPECT_EQ(exports.at("12"),
            testing_support::ReadSourceFile("tests/e2e/golden/examples-site12.txt"));
  EXPECT_TRUE(CaptureFilesLeft().empty());
  EXPECT_EQ(Staged("SELECT COUNT(*) FROM cdr"), "0\n");

  // The lines of one multi-part call share one identifier, other calls have their own.
  std::set<std::string> ids;
  for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
    if (entry.path().extension() != ".dat") continue;
    const std::string content = inst.ReadFile("data/" + entry.path().filename().string());
    for (size_t at = 0; at < content.size(); at += 177) {
      const std::string id = content.substr(at + 2, 36);
      if (id.find_first_not_of(' ') != std::string::npos) ids.insert(id);
    }
  }
  EXPECT_EQ(ids.size(), 2u);
}

TEST_F(ExportE2ETest, AnEmptyStagingTableGivesNoFile) {
  const auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out,
            "Pass: 0 capture files read, 0 records staged, 0 lines exported, 0 export files "
            "written, 0 rows deleted, 0 rows left staged, 0 records set aside\n");
  EXPECT_TRUE(ExportsBySite().empty());
  EXPECT_TRUE(DataFiles().empty());
}

struct FailedPassCase {
  const char* name;
  const char* regexp1;
  bool empty_database;  // a database file without the table
  const char* error;
  const char* rows_left;
};
void PrintTo(const FailedPassCase& c, std::ostream* os) { *os << c.name; }

class FailedDebugPassTest : public ExportE2ETest,
                            public testing::WithParamInterface<FailedPassCase> {};

// A debug pass that reported an error fails the run, so that a script checking a record pattern
// sees it; the summary says why a count is missing.
TEST_P(FailedDebugPassTest, ExitsWithFailureAndSaysWhyACountIsMissing) {
  const FailedPassCase& c = GetParam();
  inst.WriteFile("tollavensvc.ini", std::string("[TollavenSvc]\r\nRegExp1=") + c.regexp1 + "\r\n");
  if (c.empty_database) {
    fs::remove(inst.Path("tollaven.dat"));
    inst.WriteFile("tollaven.dat", "");
  } else {
    inst.WriteFile("data/7_a.med", "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123\r\n");
  }
  const auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, std::string("Pass: 0 capture files read, 0 records staged, 0 lines exported, "
                               "0 export files written, 0 rows deleted, ") +
                       c.rows_left + ", 0 records set aside\n");
  const auto events = inst.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].text, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedDebugPassTest,
    testing::Values(FailedPassCase{"DatabaseWithoutTheTable", "^N .*$", true,
                                   "site query: no such table: cdr\r\nProcedure: ProcessRecords",
                                   "rows left staged not counted (count: no such table: cdr)"}),
    [](const testing::TestParamInfo<FailedPassCase>& p) { return std::string(p.param.name); });

TEST_F(ExportE2ETest, ASiteWithoutALineLeavesNoFileAndItsOpenCallWaits) {
  inst.WriteFile("data/5_a.med",
                 "X 006 00 DN2012  T000123 14/02 11:02 00:03:00\r\n"
                 "S 006 00 DN2011  T000125 14/02 11:00 00:02:00 0123456789\r\n");
  auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.out,
            "Pass: 1 capture file read, 2 records staged, 0 lines exported, 0 export files "
            "written, 1 row deleted, 1 row left staged, 1 record set aside\n");
  EXPECT_TRUE(DataFiles().empty());
  EXPECT_EQ(Staged("SELECT prefix FROM cdr"), "S\n");

  // The call's last leg arrives; the call goes out whole.
  inst.WriteFile("data/5_b.med", "E 006 00 DN2013  T000125 14/02 11:05 00:01:00\r\n");
  sleep(1);  // a new file name
  r = inst.Run({"--debug"});
  EXPECT_EQ(r.out,
            "Pass: 1 capture file read, 1 record staged, 2 lines exported, 1 export file "
            "written, 2 rows deleted, 0 rows left staged, 0 records set aside\n");
  const auto exports = ExportsBySite();
  ASSERT_EQ(exports.count("5"), 1u);
  EXPECT_EQ(std::count(exports.at("5").begin(), exports.at("5").end(), '\n'), 2);
}

// A data folder on a small file system of its own that fills up during the export.
TEST_F(ExportE2ETest, AFullFileSystemLosesNoCallOnceSpaceIsBack) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  fs::create_directories(inst.Path("data"));
  if (::mount("tollaven-test", inst.Path("data").c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{inst.Path("data")};

  // About 150 KB of records: staged and deleted, they free their room, and their export lines
  // then need about twice as much again.
  std::string capture;
  std::set<std::string> numbers;
  for (int i = 0; i < 1500; ++i) {
    const std::string number = testing_support::CallNumber(i);
    numbers.insert(number);
    capture += "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 " + number +
               "\r\n   00 00012 0000 000\r\n&00:05\r\n";
  }
  inst.WriteFile("data/3_full.med", capture);
  std::string ini = testing_support::ReadSourceFile("examples/tollavensvc.ini");
  ini.replace(ini.find("BackupFolder=backup"), 19, "BackupFolder=");
  inst.WriteFile("tollavensvc.ini", ini);

  auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 1);  // the pass reported the full disk
  bool reported = false;
  for (const auto& e : inst.Events()) {
    if (e.id == 109 && e.text.find("could not be written: No space left on device; the rows of "
                                   "site 3 stay staged") != std::string::npos) {
      reported = true;
    }
  }
  EXPECT_TRUE(reported);
  EXPECT_TRUE(ExportsBySite().empty()) << "no incomplete file gets its .dat name";
  EXPECT_TRUE(DataFiles().empty()) << "the incomplete file is removed";
  EXPECT_EQ(Staged("SELECT COUNT(*) FROM cdr"), "1500\n");

  // Room again: remove the incomplete file and give the file system more space.
  for (const std::string& name : DataFiles()) fs::remove(inst.Path("data/" + name));
  ASSERT_EQ(::mount("tollaven-test", inst.Path("data").c_str(), "tmpfs", MS_REMOUNT, "size=2m"), 0);
  sleep(1);
  r = inst.Run({"--debug"});
  EXPECT_EQ(Staged("SELECT COUNT(*) FROM cdr"), "0\n");
  const auto exports = ExportsBySite();
  ASSERT_EQ(exports.count("3"), 1u);
  std::set<std::string> exported;
  const std::string& lines = exports.at("3");
  for (size_t at = 0; at < lines.size(); at += 176) exported.insert(lines.substr(at + 106, 10));
  EXPECT_EQ(exported, numbers);
}

}  // namespace
}  // namespace tollaven
