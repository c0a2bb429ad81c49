// Text of the capture files that the record pattern does not match, through the built
// executable in "--debug": it is kept in the reject folder with a reason, never lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/installation.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;
using testing_support::Installation;

// A printout as a PBX of this kind gives it, written for the test: a call of three lines, a
// "C" record and two "&" lines that the shipped pattern does not know, and a call whose
// second line has lost its indent, so that the pattern leaves it out of the record.
constexpr const char* kPrintout =
    "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n"
    "   00 00012 0000 000\r\n"
    "&00:05\r\n"
    "C 040 00 T000123 14/02 09:06\r\n"
    "& 0000 0000\r\n"
    "\r\n"
    "& 0000 0000\r\n"
    "N 002 00 T000123 DN2012  14/02 09:10 00:02:00\r\n"
    "00 00003 0000 000\r\n";

class UnmatchedTextE2ETest : public testing::Test {
 protected:
  void SetUp() override {
    inst.MakeDatabase();
    inst.WriteFile("tollavensvc.ini", testing_support::ReadSourceFile("examples/tollavensvc.ini"));
  }
  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> names;
    if (!fs::exists(inst.Path(folder))) return names;
    for (const auto& entry : fs::directory_iterator(inst.Path(folder))) {
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  Installation inst;
};

TEST_F(UnmatchedTextE2ETest, LinesBetweenTheRecordsGoToTheRejectFolderWithTheirCount) {
  inst.WriteFile("data/7_0214.med", kPrintout);
  const auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Pass: 1 capture file read, 2 records staged, 2 lines exported, 1 export file "
            "written, 2 rows deleted, 0 rows left staged, 0 records set aside, 4 lines not "
            "matched by the record pattern set aside\n");
  EXPECT_EQ(inst.ReadFile("data/rejected/7_0214.med.rej"),
            "; 7_0214.med: 4 lines not matched by the record pattern\r\n"
            "C 040 00 T000123 14/02 09:06\r\n"
            "& 0000 0000\r\n"
            "& 0000 0000\r\n"
            "00 00003 0000 000\r\n");
  EXPECT_EQ(inst.ReadFile("data/backup/7_0214.med"), kPrintout);
  const auto events = inst.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], (LoggedEvent{2, 111,
                                    "4 lines of 7_0214.med were not matched by the record pattern "
                                    "and were set aside in " +
                                        inst.Path("data/rejected/7_0214.med.rej")}));
  const std::string status = inst.ReadFile("tollaven.status");
  EXPECT_NE(status.find("\"unmatched_lines\": 4,"), std::string::npos) << status;
}

// A pattern that matches nothing (a wrong RegExp1, a PBX whose format changed): the file is
// neither deleted nor only backed up, but set aside whole, and the summary and --status say so.
TEST_F(UnmatchedTextE2ETest, AFileThePatternMatchesNothingInIsSetAsideWhole) {
  std::string ini = testing_support::ReadSourceFile("examples/tollavensvc.ini");
  ini.replace(ini.find("RegExp1=^[NSXELBA]"), 18, "RegExp1=^[Q]");
  ini.replace(ini.find("BackupFolder=backup"), 19, "BackupFolder=");
  inst.WriteFile("tollavensvc.ini", ini);
  inst.WriteFile("data/7_0214.med", kPrintout);
  inst.WriteFile("data/rejected/7_0214.med", "an earlier file of that name");
  const auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Pass: 1 capture file read, 0 records staged, 0 lines exported, 0 export files "
            "written, 0 rows deleted, 0 rows left staged, 0 records set aside, 1 capture file "
            "set aside whole (no record matched the record pattern)\n");
  // Only the service's hold of its data folder stays there.
  EXPECT_EQ(Names("data"), std::vector<std::string>{"tollavensvc.lock"});
  EXPECT_EQ(inst.ReadFile("data/rejected/7_0214.med.2"), kPrintout);
  EXPECT_EQ(inst.ReadFile("data/rejected/7_0214.med"), "an earlier file of that name");
  const auto events = inst.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1],
            (LoggedEvent{2, 111,
                         "no record of 7_0214.med matched the record pattern; it was set aside "
                         "whole\r\nin " +
                             inst.Path("data/rejected/7_0214.med.2")}));

  const auto status = inst.Run({"--status"});
  EXPECT_NE(status.out.find("0 records set aside, 1 capture file set aside whole (no record "
                            "matched the record pattern), no error"),
            std::string::npos)
      << status.out;
}

// A pattern that does not compile fails the start, with the compiler's message and where it
// is; no capture file is touched.
TEST_F(UnmatchedTextE2ETest, APatternThatDoesNotCompileFailsTheStart) {
  inst.WriteFile("tollavensvc.ini",
                 "[TollavenSvc]\r\nRegExp1=^[NSXELBA] .*(?:\r\n"
                 "RegExp2=[ ]+\\d{5,1}.*)?\r\n");
  inst.WriteFile("data/7_0214.med", kPrintout);
  for (const char* mode : {"--debug", "--interactive"}) {
    EXPECT_EQ(inst.Run({mode}).exit_status, 78) << mode;  // a setting that is wrong
  }
  const auto events = inst.Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1], (LoggedEvent{1, 109,
                                    "The record pattern does not compile: numbers out of order "
                                    "in {} quantifier at offset 28, in RegExp2 at offset 10\r\n"
                                    "Procedure: oSVC_Start"}));
  EXPECT_EQ(inst.ReadFile("data/7_0214.med"), kPrintout);
}

// "RegExp1=... ; comment": the comment belongs to the value, so the second and third lines no
// longer match. The start warns of it, and the lines the pattern leaves out are kept, not lost.
TEST_F(UnmatchedTextE2ETest, ACommentAfterAPatternValueIsWarnedOfAndItsLinesKept) {
  std::string ini = testing_support::ReadSourceFile("examples/tollavensvc.ini");
  const std::string regexp1 = "RegExp1=^[NSXELBA] \\d{3} \\d{2} .*(?:";
  ini.replace(ini.find(regexp1), regexp1.size(), regexp1 + " ; the first line");
  inst.WriteFile("tollavensvc.ini", ini);
  inst.WriteFile("data/7_0214.med",
                 "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n"
                 "   00 00012 0000 000\r\n"
                 "&00:05\r\n");
  const auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const auto events = inst.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1], (LoggedEvent{2, 112,
                                    "RegExp1 contains \"; the first line\"; a ; inside a value "
                                    "belongs to the value"}));
  EXPECT_EQ(inst.ReadFile("data/rejected/7_0214.med.rej"),
            "; 7_0214.med: 2 lines not matched by the record pattern\r\n"
            "   00 00012 0000 000\r\n&00:05\r\n");
}

}  // namespace
}  // namespace tollaven
