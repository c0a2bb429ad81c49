/*
 * Writes INI texts into a fake file system, runs CheckSettings on them and compares the problems
 * with the exact words expected. The table looks at the first problem of a broken file; the other
 * tests cover good settings, a missing file and several faults at once. The fixture supplies the
 * fakes for the database and the event log, so the tests can also see that the check logs nothing
 * and opens the database read-only.
 */
#include "service/settings_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/regexp-pcre2.h"
#include "service/frm_service_test_support.h"

namespace tollaven {
namespace {

// Has to be the path that CheckSettings builds from the folder "/opt/tollaven", or the file added
// here is not found.
constexpr const char* kIni = "/opt/tollaven/tollavensvc.ini";
// The separator that a configured folder gets at its end: the platform's.
const std::string kSep(1, PathSeparator());

// One broken settings file and the problem the check names first.
struct BrokenCase {
  // Also becomes part of the test's name in GoogleTest, so it may hold letters and digits but no
  // blanks or hyphens.
  const char* name;
  std::string ini;
  std::string problem;  // after "<ini path>"
};
// GoogleTest finds this by argument-dependent lookup and then shows a failing case by its name.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

// Takes parameters, yet also serves the TEST_F tests below, which must not call GetParam.
class SettingsCheckTest : public testing_support::FakeEnvTest,
                          public testing::WithParamInterface<BrokenCase> {
 protected:
  SettingsCheck Check(const std::string& ini) {
    // Without the data folder its own problem could come ahead of the one that a folder case
    // expects first.
    fs.AddFolder("/opt/tollaven/data");
    fs.AddFile(kIni, ini);
    return CheckSettings(env, "/opt/tollaven", engine);
  }
  // A real engine, because the table expects its words and offsets for a pattern that does not
  // compile.
  Pcre2RegExp engine;
};

TEST_F(SettingsCheckTest, GoodSettingsHaveNoProblemAndNothingIsWritten) {
  // BackupFolder is relative and RejectFolder is absent, so both folders are sought below the data
  // folder. Neither exists, which is no problem as long as the data folder does.
  const SettingsCheck check = Check("[TollavenSvc]\nRegExp1=^N .*$\nBackupFolder=keep\n");
  // The message is evaluated only when the expectation fails, so `problems[0]` is not read from an
  // empty vector.
  EXPECT_TRUE(check.problems.empty()) << check.problems[0];
  EXPECT_TRUE(check.pattern_compiles);
  EXPECT_EQ(check.vars.strRecordPattern, "^N .*$");
  EXPECT_EQ(check.vars.strBackupFolder, "/opt/tollaven/data/keep" + kSep);
  // The backup and reject folders are made by the start, not by the check.
  EXPECT_FALSE(fs.FolderExists("/opt/tollaven/data/keep"));
  EXPECT_FALSE(fs.FolderExists("/opt/tollaven/data/rejected"));
  EXPECT_TRUE(log.entries.empty());
  // The database was opened for reading only.
  ASSERT_FALSE(database.calls.empty());
  // With a start position of 0, rfind can match only at the beginning: this asks whether the call
  // starts with these words.
  EXPECT_EQ(database.calls[0].rfind("open read-only ", 0), 0u) << database.calls[0];
}

TEST_P(SettingsCheckTest, NamesEachProblemWithItsSectionKeyAndLine) {
  const BrokenCase& c = GetParam();
  const SettingsCheck check = Check(c.ini);
  ASSERT_FALSE(check.problems.empty());
  EXPECT_EQ(check.problems[0], kIni + c.problem);
  EXPECT_TRUE(log.entries.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsCheckTest,
    testing::Values(
        BrokenCase{"UnknownKey", "[TollavenSvc]\nRegExp1=x\nIntervall=5\n",
                   ":3: [TollavenSvc] Intervall: unknown key; did you mean Interval?"},
        BrokenCase{"RepeatedKey", "[TollavenSvc]\nRegExp1=x\nInterval=5\n\ninterval=2\n",
                   ":5: [TollavenSvc] interval: stands again; the one at line 3 counts and this "
                   "one is ignored"},
        BrokenCase{"IntervalText", "[TollavenSvc]\nInterval=five\nRegExp1=x\n",
                   ":2: [TollavenSvc] Interval: Interval \"five\" is not a number; the start "
                   "fails"},
        BrokenCase{"IntervalBelowOne", "[TollavenSvc]\nRegExp1=x\nInterval=0\n",
                   ":3: [TollavenSvc] Interval: 0 is below 1 and counts as 1"},
        BrokenCase{"NoRegExp1", "[TollavenSvc]\nInterval=2\n",
                   ": [TollavenSvc] RegExp1: required: the record pattern's first line; the "
                   "start fails without it"},
        BrokenCase{"RegExp3WithoutRegExp2", "[TollavenSvc]\nRegExp1=x\nRegExp3=y\n",
                   ":3: [TollavenSvc] RegExp3: ignored, as RegExp2 is empty"},
        BrokenCase{"PatternDoesNotCompile", "[TollavenSvc]\nRegExp1=^N (.*$\n",
                   ":2: [TollavenSvc] RegExp1: The record pattern does not compile: missing "
                   "closing parenthesis at offset 7, in RegExp1 at offset 7; the start fails"},
        BrokenCase{"DateFormatInCapitals", "[TollavenSvc]\nRegExp1=x\nDateFormat=DD/MM\n",
                   ":3: [TollavenSvc] DateFormat: \"DD/MM\" reads dates month first; only dd/mm, "
                   "in lower case, puts the day first (write mm/dd for month first)"},
        BrokenCase{"ConnectionStringWithoutTransactions",
                   "[TollavenSvc]\nRegExp1=x\nConnectionString=Database=a.dat;NoTXN=1\n",
                   ":3: [TollavenSvc] ConnectionString: connection string: NoTXN=1 is not "
                   "supported: the records of a capture file are staged in one transaction"},
        BrokenCase{"BackupParentMissing", "[TollavenSvc]\nRegExp1=x\nBackupFolder=/nope/cdr\n",
                   ":3: [TollavenSvc] BackupFolder: /nope/cdr" + kSep +
                       " is missing, and so is /nope; the start fails"},
        BrokenCase{"WaitHoursNegative", "[TollavenSvc]\nRegExp1=x\nWaitHours=-1\n",
                   ":3: [TollavenSvc] WaitHours: -1 is below 0: 0 (calls wait for good) or a "
                   "number of hours; the start fails"},
        BrokenCase{"MetricsFolderMissing",
                   "[TollavenSvc]\nRegExp1=x\nMetricsFile=/var/nope/t.prom\n",
                   ":3: [TollavenSvc] MetricsFile: the folder /var/nope of /var/nope/t.prom is "
                   "missing"}),
    [](const testing::TestParamInfo<BrokenCase>& p) { return std::string(p.param.name); });

TEST_F(SettingsCheckTest, AMissingFileIsOneProblem) {
  // Does not go through Check, which would add the settings file.
  fs.AddFolder("/opt/tollaven/data");
  const SettingsCheck check = CheckSettings(env, "/opt/tollaven", engine);
  EXPECT_EQ(check.problems,
            std::vector<std::string>{std::string(kIni) + ": not found; the start fails with \"INI "
                                                         "file not found\""});
}

// Every problem is said, not only the first.
TEST_F(SettingsCheckTest, SaysEveryProblem) {
  const SettingsCheck check =
      Check("[TollavenSvc]\nIntervall=5\nRegExp1=(\nBackupFloder=keep\nDateFormat=d/m\n");
  // The two misspelt keys, the unclosed parenthesis and the date format. Interval and BackupFolder
  // count as absent and take their defaults, which add no problem.
  EXPECT_EQ(check.problems.size(), 4u);
}

}  // namespace
}  // namespace tollaven
