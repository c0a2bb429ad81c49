/*
 * Drives CaptureFileNames against an in-memory file system with fixed clock times, so every
 * expected name is exact. Within a test the calls build on each other: each Next moves the stamp
 * or counter that the following one starts from. A restart is played by a new object on the same
 * fake file system, which carries over only what the names file holds.
 */
#include "staging/capture_file_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "platform/file_system-fake.h"

namespace tollaven {
namespace {

constexpr const char* kKept = "/var/lib/tollaven/tollavencap.names";
const LocalDateTime kNine{2026, 12, 22, 9, 5, 7};
const LocalDateTime kEight{2026, 12, 22, 8, 0, 0};  // the clock set back by an hour

class CaptureFileNamesTest : public testing::Test {
 protected:
  CaptureFileNamesTest() { fs.AddFolder("/var/lib/tollaven"); }
  FakeFileSystem fs;
};

TEST_F(CaptureFileNamesTest, NamesOfOneStampCountUpAndTheThousandthGoesOnToTheNextSecond) {
  CaptureFileNames names(fs, kKept);
  EXPECT_EQ(names.Next(7, kNine), "7_20261222090507");
  EXPECT_EQ(names.Next(7, kNine), "7_20261222090507_001");
  EXPECT_EQ(names.Next(12, kNine), "12_20261222090507");  // each site counts on its own
  // Names _001 is already out, so these 997 calls take _002 to _998 and leave _999 for the next
  // check.
  for (int i = 2; i < 999; ++i) names.Next(7, kNine);
  EXPECT_EQ(names.Next(7, kNine), "7_20261222090507_999");
  EXPECT_EQ(names.Next(7, kNine), "7_20261222090508");
  EXPECT_EQ(names.Next(7, kNine), "7_20261222090508_001");
  // The clock catches up and passes: its stamps again.
  EXPECT_EQ(names.Next(7, {2026, 12, 22, 9, 5, 8}), "7_20261222090508_002");
  EXPECT_EQ(names.Next(7, {2026, 12, 22, 9, 5, 9}), "7_20261222090509");
}

TEST_F(CaptureFileNamesTest, AClockSetBackGoesOnFromTheLastStampAndARestartAfterIt) {
  std::vector<std::string> given;
  {
    CaptureFileNames names(fs, kKept);
    EXPECT_TRUE(names.Load().empty());
    given.push_back(names.Next(7, kNine));
    given.push_back(names.Next(7, kEight));
    given.push_back(names.Next(7, kEight));
    // Three names were given but one line is kept: the stamp did not change, and the counter is
    // not stored.
    EXPECT_EQ(fs.files.at(kKept), "7 20261222090507\n");
    EXPECT_EQ(fs.synced_folders.back(), "/var/lib/tollaven");
  }
  {
    // A restart within the same second, and one with the clock still an hour behind.
    CaptureFileNames names(fs, kKept);
    EXPECT_TRUE(names.Load().empty());
    // Load cannot know how far the counter got, so it assumes the last one; the same clock second
    // then yields 090508 rather than a name given before.
    given.push_back(names.Next(7, kNine));
    given.push_back(names.Next(7, kNine));
  }
  {
    CaptureFileNames names(fs, kKept);
    names.Load();
    given.push_back(names.Next(7, kEight));
    given.push_back(names.Next(12, kEight));  // a site not kept: the clock's stamp
  }
  EXPECT_EQ(given, (std::vector<std::string>{"7_20261222090507", "7_20261222090507_001",
                                             "7_20261222090507_002", "7_20261222090508",
                                             "7_20261222090508_001", "7_20261222090509",
                                             "12_20261222080000"}));
  EXPECT_EQ(fs.files.at(kKept), "7 20261222090509\n12 20261222080000\n");
}

TEST_F(CaptureFileNamesTest, AStampThatCannotBeKeptGivesNoNameAndIsKeptAtTheNextCall) {
  CaptureFileNames names(fs, kKept);
  // The failed write must leave no trace in memory. If the stamp still counted as kept, the second
  // call would skip the write; if the name counted as given, it would return _001.
  fs.unreplaceable.insert(kKept);
  EXPECT_THROW(names.Next(7, kNine), Error);
  fs.unreplaceable.clear();
  EXPECT_EQ(names.Next(7, kNine), "7_20261222090507");
  EXPECT_EQ(fs.files.at(kKept), "7 20261222090507\n");
}

TEST_F(CaptureFileNamesTest, LinesThatAreNotASiteAndAStampAreSkippedAndNamed) {
  fs.AddFile(kKept, "7 20261222090507\nx 20261222090507\n12 2026\n\n3 20261222090599\n");
  CaptureFileNames names(fs, kKept);
  const std::vector<std::string> problems = names.Load();
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0], std::string(kKept) + " line 2: not a site and a stamp");
  EXPECT_EQ(names.Next(7, kEight), "7_20261222090508");
  EXPECT_EQ(names.Next(12, kEight), "12_20261222080000");
}

}  // namespace
}  // namespace tollaven
