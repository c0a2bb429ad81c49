// The project's INI reader on Windows gives what GetPrivateProfileString gives, case by case.

#include <gtest/gtest.h>

#include <string>

#include "platform/file_system-win32.h"
#include "platform/profile_ini_reader.h"
#include "platform/wide-win32.h"
#include "support/case_printing.h"
#include "support/installation.h"

namespace tollaven {
namespace {

using testing_support::Quoted;

// Asks Windows itself for the value, converting the arguments to wide text and the answer back, so
// that the test can hold both readers to the same string.
std::string ProfileString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& default_value) {
  wchar_t value[4096] = {};
  const DWORD n = GetPrivateProfileStringW(WideText(section).c_str(), WideText(key).c_str(),
                                           WideText(default_value).c_str(), value, 4096,
                                           WidePath(path).c_str());
  // The count leaves out the terminating null: "5" gives 1 and an empty value gives 0. The buffer
  // holds at most 4095 characters, and a longer value would come back cut.
  return NarrowPath(std::wstring(value, n));
}

struct IniCase {
  const char* content;
  const char* section;
  const char* key;
  const char* default_value;
  const char* expected;
};
// Without this, gtest would print a failing case as raw bytes.
void PrintTo(const IniCase& c, std::ostream* os) {
  *os << "[" << c.section << "] " << c.key << " reads as " << Quoted(c.expected);
}

class IniReaderLikeWindowsTest : public testing::TestWithParam<IniCase> {};

// Compares each reader with the same literal rather than with the other, so a failure shows which
// of the two departs from it.
TEST_P(IniReaderLikeWindowsTest, GivesWhatGetPrivateProfileStringGives) {
  const IniCase& c = GetParam();
  testing_support::TempDir dir;
  Win32FileSystem fs;
  const std::string path = fs.BuildPath(dir.path(), "tollavensvc.ini");
  {
    auto stream = fs.CreateTextFile(path);
    // WriteLine ends the last line only, so a row carries its own "\r\n" between lines.
    stream->WriteLine(c.content);
    stream->Close();
  }
  ProfileIniReader reader(fs);
  reader.SetFile(path);
  // Rows that expect the default could otherwise pass without anything having been read from the
  // file.
  ASSERT_GE(reader.Count(), 1);
  EXPECT_EQ(ProfileString(path, c.section, c.key, c.default_value), c.expected) << c.content;
  EXPECT_EQ(reader.Read(c.section, c.key, c.default_value), c.expected) << c.content;
}

// Defaults are chosen to tell outcomes apart. For the doubled DateFormat the default equals the
// second line, dd/mm, so mm/dd can come only from the first. An empty Interval expects "" and not
// the default "1", since a key without a value still counts as present. The ConnectionString row
// splits at the first "=" and keeps the later ones in the value.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniReaderLikeWindowsTest,
    testing::Values(IniCase{"[TollavenSvc]\r\nInterval=5", "TollavenSvc", "Interval", "1", "5"},
                    // Names without case, blanks around names and values.
                    IniCase{"[tollavensvc]\r\n  INTERVAL  =  7  ", "TollavenSvc", "Interval", "1",
                            "7"},
                    IniCase{"[TollavenSvc]\r\nOther=5", "TollavenSvc", "Interval", "1", "1"},
                    IniCase{"[Other]\r\nInterval=5", "TollavenSvc", "Interval", "1", "1"},
                    IniCase{"[TollavenSvc]\r\nInterval=", "TollavenSvc", "Interval", "1", ""},
                    // The first of two keys, one pair of quotes, ";" inside a value.
                    IniCase{"[TollavenSvc]\r\nDateFormat=mm/dd\r\nDateFormat=dd/mm", "TollavenSvc",
                            "DateFormat", "dd/mm", "mm/dd"},
                    IniCase{"[TollavenSvc]\r\nBackupFolder=\"D:\\cdr backup\"", "TollavenSvc",
                            "BackupFolder", "", "D:\\cdr backup"},
                    IniCase{"[TollavenSvc]\r\nConnectionString=Database=x.dat;Timeout=5;",
                            "TollavenSvc", "ConnectionString", "", "Database=x.dat;Timeout=5;"},
                    // A comment line is no key.
                    IniCase{"[TollavenSvc]\r\n;Interval=5", "TollavenSvc", "Interval", "1", "1"},
                    // A record pattern as the example file has it.
                    IniCase{"[TollavenSvc]\r\nRegExp1=^[NSXELBA] \\d{3} \\d{2} .*(?:",
                            "TollavenSvc", "RegExp1", "", "^[NSXELBA] \\d{3} \\d{2} .*(?:"},
                    IniCase{"[TollavenSvc]\r\nRegExp2=[ ]+\\d\\d \\d{5}.*)?(?:", "TollavenSvc",
                            "RegExp2", "", "[ ]+\\d\\d \\d{5}.*)?(?:"}));

}  // namespace
}  // namespace tollaven
