// Events about a record, through the built executable in "--debug": they say where the record
// is (site, row, capture file, line 1), and a record whose date cannot be read is set aside
// rather than exported with a date it does not have.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/installation.h"
#include "support/staging_database.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;
using testing_support::Installation;

class RecordOriginE2ETest : public testing::Test {
 protected:
  void SetUp() override {
    inst.MakeDatabase();
    inst.WriteFile("tollavensvc.ini", testing_support::ReadSourceFile("examples/tollavensvc.ini"));
  }
  std::string RejectFile() const {
    for (const auto& entry : fs::directory_iterator(inst.Path("data/rejected"))) {
      if (entry.path().extension() == ".rej")
        return inst.ReadFile("data/rejected/" + entry.path().filename().string());
    }
    return "";
  }
  Installation inst;
};

TEST_F(RecordOriginE2ETest, ADateThatCannotBeReadSetsTheRecordAside) {
  inst.WriteFile("data/7_0214.med",
                 "N 001 00 DN2011  T000123 ab/02 09:05 00:01:30 0123456789\r\n"
                 "N 002 00 DN2011  T000123 14/02 09:06 00:01:30 0123456789\r\n");
  const auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Pass: 1 capture file read, 2 records staged, 1 line exported, 1 export file "
            "written, 2 rows deleted, 0 rows left staged, 1 record set aside\n");
  EXPECT_EQ(RejectFile(),
            "; row 1 trunk 000123: stopped: its date \"ab/02\" cannot be read (Type mismatch: "
            "day \"ab\" is not a number)\r\n"
            "N 001 00 DN2011  T000123 ab/02 09:05 00:01:30 0123456789\r\n");
  const auto events = inst.Events();
  ASSERT_EQ(events.size(), 2u) << "no error event of its own";
  EXPECT_EQ(events[1].id, 111);
  EXPECT_NE(events[1].text.find("\r\nrow 1 trunk 000123 from 7_0214.med: stopped: its date "
                                "\"ab/02\" cannot be read"),
            std::string::npos)
      << events[1].text;
}

// A record that fails its interpretation is reported with its site and capture file, and its
// set-aside event quotes its line 1, escaped.
TEST_F(RecordOriginE2ETest, AFailingRecordIsReportedWithItsSiteAndFile) {
  inst.WriteFile("data/7_0214.med", "B 001 01 DN\"\xE9 DN2012 XXX 14/02\r\n");
  const auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 1) << "the failure is an error of the pass";
  const auto events = inst.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].id, 109);
  EXPECT_TRUE(
      events[1].text.starts_with("record 1 (B) of site 7 from 7_0214.med: token 7 "
                                 "missing in line 1 | B 001 01 DN\"\xE9"))
      << events[1].text;
  EXPECT_EQ(events[2].id, 111);
  EXPECT_TRUE(events[2].text.ends_with("\r\nline 1: \"B 001 01 DN\\\"\\xE9 DN2012 XXX 14/02\""))
      << events[2].text;
}

// An "A" record and the call it carries the account code for, in two files taken by two
// passes, give the same export line as in one file: the "A" row waits, staged, for its call.
TEST_F(RecordOriginE2ETest, AnAccountCodeReachesItsCallInALaterPass) {
  const std::string account = "A 003 00 DN2011  T000123 14/02 09:20 4711\r\n";
  const std::string call = "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n";
  const auto exported = [](const Installation& at) {
    std::string text;
    for (const auto& entry : fs::directory_iterator(at.Path("data"))) {
      if (entry.path().extension() == ".dat") {
        text += at.ReadFile("data/" + entry.path().filename().string());
      }
    }
    return text;
  };

  inst.WriteFile("data/7_a.med", account + call);
  ASSERT_EQ(inst.Run({"--debug"}).exit_status, 0);
  const std::string together = exported(inst);
  ASSERT_NE(together.find("4711"), std::string::npos) << together;

  Installation apart;
  apart.MakeDatabase();
  apart.WriteFile("tollavensvc.ini", testing_support::ReadSourceFile("examples/tollavensvc.ini"));
  apart.WriteFile("data/7_a.med", account);
  auto r = apart.Run({"--debug"});
  EXPECT_EQ(r.out,
            "Pass: 1 capture file read, 1 record staged, 0 lines exported, 0 export files "
            "written, 0 rows deleted, 1 row left staged, 0 records set aside\n");
  apart.WriteFile("data/7_b.med", call);
  r = apart.Run({"--debug"});
  EXPECT_EQ(r.out,
            "Pass: 1 capture file read, 1 record staged, 1 line exported, 1 export file "
            "written, 2 rows deleted, 0 rows left staged, 0 records set aside\n");
  EXPECT_EQ(exported(apart), together);
}

// A call whose last leg never comes is set aside once it has waited WaitHours (72 by default)
// since its capture file was staged; the time it was staged is kept in the database, so a new
// process counts on from it. (The time is moved back here instead of waiting three days.)
TEST_F(RecordOriginE2ETest, ACallThatNeverCompletesIsSetAsideAfterWaitHours) {
  inst.WriteFile("data/7_a.med", "S 006 00 DN2011  T000123 14/02 11:00 00:02:00 0123456789\r\n");
  auto r = inst.Run({"--debug"});
  EXPECT_TRUE(r.out.find(", 1 row left staged, 0 records set aside") != std::string::npos) << r.out;
  testing_support::ExecuteSql(inst.Path("tollaven.dat"),
                              "UPDATE staged_files SET staged_unix_ms = staged_unix_ms - "
                              "71 * 3600 * 1000");
  r = inst.Run({"--debug"});
  EXPECT_TRUE(r.out.find(", 1 row left staged, 0 records set aside") != std::string::npos) << r.out;
  testing_support::ExecuteSql(inst.Path("tollaven.dat"),
                              "UPDATE staged_files SET staged_unix_ms = staged_unix_ms - "
                              "3600 * 1000");
  r = inst.Run({"--debug"});
  EXPECT_TRUE(r.out.find(", 1 row deleted, 0 rows left staged, 1 record set aside") !=
              std::string::npos)
      << r.out;
  EXPECT_EQ(RejectFile(),
            "; row 1 trunk 000123: its call did not complete within WaitHours\r\n"
            "S 006 00 DN2011  T000123 14/02 11:00 00:02:00 0123456789\r\n");
}

// A DateFormat that does not fit the PBX (dd/mm against one that prints mm/dd) makes months
// out of range; more than a few of them in a pass give one warning, with an example and its
// capture file. A few do not.
TEST_F(RecordOriginE2ETest, ADateFormatThatDoesNotFitIsWarnedOfOncePerPass) {
  const auto calls = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
      text += "N 00" + std::to_string(i) + " 00 DN2011  T000123 01/13 09:0" + std::to_string(i) +
              " 00:01:30 0123456789\r\n";
    }
    return text;
  };
  inst.WriteFile("data/7_a.med", calls(3));
  ASSERT_EQ(inst.Run({"--debug"}).exit_status, 0);
  EXPECT_EQ(inst.Events().size(), 1u) << "a few: no warning";

  inst.WriteFile("data/7_0113.med", calls(4));
  ASSERT_EQ(inst.Run({"--debug"}).exit_status, 0);
  const auto events = inst.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].id, 112);
  EXPECT_EQ(events[2].type, 2);
  EXPECT_TRUE(events[2].text.starts_with("DateFormat=dd/mm gives 20"));
  EXPECT_NE(events[2].text.find("-01-01 for \"01/13\" in 7_0113.med; check DateFormat\r\n4 dates "
                                "of this pass have a day or month out of its range"),
            std::string::npos)
      << events[2].text;
}

}  // namespace
}  // namespace tollaven
