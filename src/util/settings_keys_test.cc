/*
 * Checks the key suggestions, the section check and the wording of problems. The suggestions run
 * as a table against a fixed list of known keys; the section check reads a small file through the
 * real ini reader on a fake file system, so its line numbers come from parsed text.
 */
#include "util/settings_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system-fake.h"
#include "platform/profile_ini_reader.h"
#include "support/case_printing.h"

namespace tollaven {
namespace {

using testing_support::Quoted;

// Order matters: RegExp1 must precede RegExp2 and RegExp3, because "Regexp" is equally close to
// all three and the first one wins.
const std::vector<std::string> kKnown = {"Interval",   "RegExp1",      "RegExp2", "RegExp3",
                                         "DateFormat", "BackupFolder", "Site"};

struct CloseCase {
  const char* typed;
  const char* suggested;  // "" for none
};
void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << Quoted(c.typed) << " suggests " << Quoted(c.suggested);
}

class ClosestKeyTest : public testing::TestWithParam<CloseCase> {};

TEST_P(ClosestKeyTest, SuggestsOnlyWhatATypingErrorExplains) {
  EXPECT_EQ(ClosestKey(GetParam().typed, kKnown), GetParam().suggested);
}

// Key length sets the limit: "Sit" may differ by one edit and reaches Site, while "DateFmt" may
// differ by two but lacks three letters of DateFormat.
INSTANTIATE_TEST_SUITE_P(Cases, ClosestKeyTest,
                         testing::Values(CloseCase{"Intervall", "Interval"},         // one added
                                         CloseCase{"interval", "Interval"},          // case only
                                         CloseCase{"BackupFloder", "BackupFolder"},  // swapped
                                         CloseCase{"Regexp", "RegExp1"},             // one left out
                                         CloseCase{"DateFmt", ""},  // three edits: no typing error
                                         CloseCase{"Sit", "Site"}, CloseCase{"Port", ""},
                                         CloseCase{"Colour", ""}));

TEST(CheckSectionKeysTest, NamesUnknownAndRepeatedKeysWithTheirLines) {
  FakeFileSystem fs;
  fs.AddFile("/x.ini",
             "; settings\r\n[TollavenSvc]\r\nIntervall=5\r\nRegExp1=^N.*$\r\n\r\n"
             "[Other]\r\nColour=red\r\n[tollavensvc]\r\nregexp1=^X.*$\r\nPort=1\r\n");
  ProfileIniReader ini(fs);
  ini.SetFile("/x.ini");
  const std::vector<SettingProblem> problems = CheckSectionKeys(ini, "TollavenSvc", kKnown);
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(ProblemText("/x.ini", problems[0]),
            "/x.ini:3: [TollavenSvc] Intervall: unknown key; did you mean Interval?");
  EXPECT_EQ(ProblemText("/x.ini", problems[1]),
            "/x.ini:9: [TollavenSvc] regexp1: stands again; the one at line 4 counts and this "
            "one is ignored");
  EXPECT_EQ(ProblemText("/x.ini", problems[2]), "/x.ini:10: [TollavenSvc] Port: unknown key");
  EXPECT_EQ(ini.Read("TollavenSvc", "RegExp1", ""), "^N.*$");  // the first counts
}

TEST(ProblemTextTest, LeavesOutWhatIsNotKnown) {
  EXPECT_EQ(ProblemText("/x.ini", {"TollavenSvc", "RegExp1", 0, "required"}),
            "/x.ini: [TollavenSvc] RegExp1: required");
  EXPECT_EQ(ProblemText("/x.ini", {"", "", 0, "not found"}), "/x.ini: not found");
}

}  // namespace
}  // namespace tollaven
