#include "platform/profile_ini_reader.h"

#include <gtest/gtest.h>

#include "platform/file_system-fake.h"

namespace tollaven {
namespace {

class ProfileIniReaderTest : public testing::Test {
 protected:
  std::string Read(const std::string& content, const std::string& key,
                   const std::string& section = "TollavenSvc") {
    fs.AddFile("/opt/t/tollavensvc.ini", content);
    ProfileIniReader reader(fs);
    reader.SetFile("/opt/t/tollavensvc.ini");
    return reader.Read(section, key, "<default>");
  }
  FakeFileSystem fs;
};

TEST_F(ProfileIniReaderTest, ReadsValuesTheWayProfileFilesAreRead) {
  struct Case {
    const char* content;
    const char* key;
    const char* expected;
  } cases[] = {
      {"[TollavenSvc]\r\nInterval=5\r\n", "Interval", "5"},
      {"[tollavensvc]\nINTERVAL = 5 \n", "interval", "5"},             // names compare without case
      {"[TollavenSvc]\nInterval=5\nInterval=7\n", "Interval", "5"},    // first wins
      {"[TollavenSvc]\n; Interval=9\nInterval=5\n", "Interval", "5"},  // comment line
      {"[TollavenSvc]\n  ;Interval=9\n", "Interval", "<default>"},
      {"[TollavenSvc]\nConnectionString=Database=a.dat;Timeout=1 ; x\n", "ConnectionString",
       "Database=a.dat;Timeout=1 ; x"},                              // no inline comments
      {"[TollavenSvc]\nRegExp1=\"^N .*$\"\n", "RegExp1", "^N .*$"},  // one pair of quotes
      {"[TollavenSvc]\nRegExp1=\"a\"b\"\n", "RegExp1", "a\"b"},
      {"[TollavenSvc]\nRegExp1=\"\n", "RegExp1", "\""},
      {"[TollavenSvc]\nBackupFolder=\n", "BackupFolder", ""},        // present but empty
      {"\xEF\xBB\xBF[TollavenSvc]\nInterval=3\n", "Interval", "3"},  // byte-order mark
      {"[Other]\nInterval=3\n", "Interval", "<default>"},
      {"Interval=3\n[TollavenSvc]\n", "Interval", "<default>"},  // before any section
      {"[TollavenSvc]\nInterval=3", "Interval", "3"},            // no line end at the end
      {"[ TollavenSvc ]\nInterval=3\n", "Interval", "3"},
      {"[TollavenSvc]\nRegExp1=^N (\\d{3}) =x\n", "RegExp1", "^N (\\d{3}) =x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.content, c.key), c.expected) << c.content;
  }
}

// The package's settings file is reached through a link beside the executable; messages name
// the file itself.
TEST_F(ProfileIniReaderTest, NamesTheFileALinkReaches) {
  fs.AddFile("/etc/opt/t/tollavensvc.ini", "[TollavenSvc]\nInterval=4\n");
  fs.aliases["/opt/t/link.ini"] = "/etc/opt/t/tollavensvc.ini";
  ProfileIniReader reader(fs);
  reader.SetFile("/opt/t/link.ini");
  EXPECT_EQ(reader.FilePath(), "/etc/opt/t/tollavensvc.ini");
  EXPECT_EQ(reader.Read("TollavenSvc", "Interval", "1"), "4");
}

// A missing file counts below 1; one that is there but cannot be read says why, so that the
// start does not claim that nothing is there.
TEST_F(ProfileIniReaderTest, CountsBelowOneOnlyForAMissingFile) {
  ProfileIniReader reader(fs);
  reader.SetFile("/opt/t/missing.ini");
  EXPECT_LT(reader.Count(), 1);
  EXPECT_EQ(reader.FilePath(), "/opt/t/missing.ini");
  EXPECT_EQ(reader.Read("TollavenSvc", "Interval", "1"), "1");

  fs.AddFile("/opt/t/empty.ini", "");
  reader.SetFile("/opt/t/empty.ini");
  EXPECT_GE(reader.Count(), 1);

  fs.AddFile("/opt/t/unreadable.ini", "[TollavenSvc]\nInterval=4\n");
  fs.unreadable.insert("/opt/t/unreadable.ini");
  EXPECT_THROW(reader.SetFile("/opt/t/unreadable.ini"), std::exception);

  // A lock that another process holds does not keep the settings from being read.
  fs.AddFile("/opt/t/locked.ini", "[TollavenSvc]\nInterval=4\n");
  fs.in_use.insert("/opt/t/locked.ini");
  reader.SetFile("/opt/t/locked.ini");
  EXPECT_GE(reader.Count(), 1);
  EXPECT_EQ(reader.Read("TollavenSvc", "Interval", "1"), "4");
}

}  // namespace
}  // namespace tollaven
