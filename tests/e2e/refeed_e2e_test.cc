// Reject files fed back with "--refeed", through the built executable: the records come back
// as they were staged and give the export lines the original records give; unmatched text
// goes through the (mended) record pattern.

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

// A record of every kind, as a PBX prints it: lines 2 and 3 indented where the pattern wants
// them so, and one with a ring time but no pulse line (staged as its line 2).
const std::vector<std::vector<std::string>> kRecords = {
    {"N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789", "   00 00012 0000 000", "&00:05"},
    {"A 003 00 DN2011  T000123 14/02 09:20 4711"},
    {"N 002 00 DN2011  T000123 14/02 09:25 00:00:30 0123456789", "&00:07"},
    {"S 006 00 DN2011  T000124 14/02 11:00 00:02:00 0123456789",
     "   00 00003 0000 000 0049301234567890"},
    {"X 006 00 DN2012  T000124 14/02 11:02 00:03:00"},
    {"E 006 00 DN2013  T000124 14/02 11:05 00:01:00"},
    {"L 004 00 DN2013  DN2014  14/02 10:00 00:00:45"},
    {"B 005 00 T000125 DN2015  14/02 10:05 00:00:00"},
};

std::string CaptureText(const std::vector<std::vector<std::string>>& records) {
  std::string text;
  for (const auto& record : records) {
    for (const std::string& line : record) {
      if (!line.empty()) text += line + "\r\n";
    }
  }
  return text;
}

// The records as a reject file holds them: a header, then the staged lines (blanks at the
// ends trimmed).
std::string RejectText(const std::vector<std::vector<std::string>>& records) {
  std::string text;
  int row = 1;
  for (const auto& record : records) {
    text += "; row " + std::to_string(row++) + " trunk 000123: mended by hand\r\n";
    for (size_t i = 0; i < record.size(); ++i) {
      const std::string& line = record[i];
      const size_t first = line.find_first_not_of(' ');
      text += (first == std::string::npos ? std::string() : line.substr(first)) + "\r\n";
    }
  }
  return text;
}

class RefeedE2ETest : public testing::Test {
 protected:
  static void Setup(Installation& at, const std::string& extra = "") {
    at.MakeDatabase();
    at.WriteFile("tollavensvc.ini",
                 testing_support::ReadSourceFile("examples/tollavensvc.ini") + extra);
  }
  // The export lines of the installation, with the group identifiers (random) blanked, in
  // order of their files and lines.
  static std::vector<std::string> Lines(const Installation& at) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(at.Path("data"))) {
      if (entry.path().extension() == ".dat") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> lines;
    for (const std::string& name : names) {
      const std::string text = at.ReadFile("data/" + name);
      for (size_t at_line = 0; at_line < text.size();) {
        const size_t end = text.find("\r\n", at_line);
        std::string line = text.substr(at_line, end - at_line);
        if (line.size() > 38 && line.substr(2, 36).find_first_not_of(' ') != std::string::npos) {
          line.replace(2, 36, "<id>");
        }
        lines.push_back(line);
        at_line = end + 2;
      }
    }
    return lines;
  }
};

TEST_F(RefeedE2ETest, RecordsOfEveryKindComeBackAsTheOriginalsWouldHave) {
  Installation original;
  Setup(original);
  original.WriteFile("data/7_a.med", CaptureText(kRecords));
  ASSERT_EQ(original.Run({"--debug"}).exit_status, 0);
  const std::vector<std::string> expected = Lines(original);
  ASSERT_EQ(expected.size(), 7u);

  Installation refed;
  Setup(refed);
  refed.WriteFile("7_20140214100000.rej", RejectText(kRecords));
  const auto placed = refed.Run({"--refeed", refed.Path("7_20140214100000.rej")});
  ASSERT_EQ(placed.exit_status, 0) << placed.err;
  EXPECT_TRUE(placed.out.starts_with("Re-fed ")) << placed.out;
  EXPECT_FALSE(refed.Exists("7_20140214100000.rej"));
  EXPECT_TRUE(refed.Exists("7_20140214100000.rej.refed"));
  const auto r = refed.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Pass: 1 capture file read, 8 records staged, 7 lines exported, 1 export file "
            "written, 8 rows deleted, 0 rows left staged, 0 records set aside\n");
  EXPECT_EQ(Lines(refed), expected);

  // Fed back once only: the reject file is no longer there to feed.
  EXPECT_EQ(refed.Run({"--refeed", refed.Path("7_20140214100000.rej")}).exit_status, 1);
}

// The unmatched text of a pattern that missed the "N" records: once the pattern is mended,
// the reject file fed back gives the lines the records would have given at once.
TEST_F(RefeedE2ETest, UnmatchedTextGoesThroughTheMendedPattern) {
  // Without the "A", whose account code would go to the first call after it.
  std::vector<std::vector<std::string>> records = kRecords;
  records.erase(records.begin() + 1);
  Installation original;
  Setup(original);
  original.WriteFile("data/7_a.med", CaptureText(records));
  ASSERT_EQ(original.Run({"--debug"}).exit_status, 0);
  std::vector<std::string> expected = Lines(original);

  Installation refed;
  std::string ini = testing_support::ReadSourceFile("examples/tollavensvc.ini");
  const std::string letters = "RegExp1=^[NSXELBA]";
  ini.replace(ini.find(letters), letters.size(), "RegExp1=^[SXELBA]");
  refed.MakeDatabase();
  refed.WriteFile("tollavensvc.ini", ini);
  refed.WriteFile("data/7_a.med", CaptureText(records));
  auto r = refed.Run({"--debug"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find(", 5 lines not matched by the record pattern set aside"), std::string::npos)
      << r.out;

  // The pattern mended, the unmatched text fed back.
  refed.WriteFile("tollavensvc.ini", testing_support::ReadSourceFile("examples/tollavensvc.ini"));
  r = refed.Run({"--refeed", refed.Path("data/rejected/7_a.med.rej")});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  r = refed.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Pass: 1 capture file read, 2 records staged, 2 lines exported, 1 export file "
            "written, 2 rows deleted, 0 rows left staged, 0 records set aside\n");
  std::vector<std::string> lines = Lines(refed);
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

// A record set aside by the export, fed back from the reject file the export wrote: staged
// again with the same lines, and set aside again for the same reason.
TEST_F(RefeedE2ETest, ARecordSetAsideComesBackWithItsLines) {
  Installation at;
  Setup(at);
  const std::string leg = "X 006 00 DN2012  T000123 14/02 11:02 00:03:00";
  at.WriteFile("data/7_a.med", leg + "\r\n&00:05\r\n");
  ASSERT_EQ(at.Run({"--debug"}).exit_status, 0);
  std::vector<std::string> rejected;
  for (const auto& entry : fs::directory_iterator(at.Path("data/rejected"))) {
    rejected.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(rejected.size(), 1u);
  const std::string text = at.ReadFile("data/rejected/" + rejected[0]);
  EXPECT_EQ(text, "; row 1 trunk 000123: leg without an open call\r\n" + leg + "\r\n&00:05\r\n");

  ASSERT_EQ(at.Run({"--refeed", at.Path("data/rejected/" + rejected[0])}).exit_status, 0);
  const auto r = at.Run({"--debug"});
  EXPECT_TRUE(r.out.ends_with(", 1 record set aside\n")) << r.out;
  std::string again;
  for (const auto& entry : fs::directory_iterator(at.Path("data/rejected"))) {
    if (entry.path().extension() == ".rej") {
      again = at.ReadFile("data/rejected/" + entry.path().filename().string());
    }
  }
  EXPECT_EQ(again, text) << "the same rowid: the table was empty";
}

TEST_F(RefeedE2ETest, AFileThatIsNoRejectFileIsRefusedAndLeftAsItIs) {
  Installation at;
  Setup(at);
  at.WriteFile("7_x.rej", "N 001 00 DN2011  T000123 14/02 09:05 00:01:30\r\n");
  const auto r = at.Run({"--refeed", at.Path("7_x.rej")});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(at.Exists("7_x.rej"));
  const auto events = at.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().text.find("is not a reject file"), std::string::npos)
      << events.back().text;
}

}  // namespace
}  // namespace tollaven
