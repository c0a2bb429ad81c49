/*
 * Checks MoveIntoRejectFolder against a fake file system, so no real folder is touched. The
 * fixture is built anew for each test with one capture file in the data folder. The tests then
 * compare the returned path and the contents left at source and target.
 */
#include "export/reject_file.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "platform/file_system-fake.h"

namespace tollaven {
namespace {

class MoveIntoRejectFolderTest : public testing::Test {
 protected:
  MoveIntoRejectFolderTest() { fs_.AddFile("/srv/data/1x_a.med", "N 001\r\n"); }
  FakeFileSystem fs_;
};

TEST_F(MoveIntoRejectFolderTest, KeepsTheNameAndMakesTheFolder) {
  EXPECT_EQ(MoveIntoRejectFolder(fs_, "/srv/data/1x_a.med", "1x_a.med", "/srv/data/rejected/"),
            "/srv/data/rejected/1x_a.med");
  EXPECT_EQ(fs_.files.at("/srv/data/rejected/1x_a.med"), "N 001\r\n");
  EXPECT_FALSE(fs_.FileExists("/srv/data/1x_a.med"));
}

// The file may come under another name than it has (a claimed file goes under its own name).
TEST_F(MoveIntoRejectFolderTest, TakesTheFirstFreeNameAndReplacesNothing) {
  fs_.AddFile("/srv/rejected/1x_a.med", "older");
  fs_.AddFile("/srv/rejected/1x_a.med.2", "older still");
  fs_.AddFile("/srv/data/1x_a.med.staging", "N 002\r\n");
  // The plain name and ".2" are taken, so the search from 2 stops at ".3".
  EXPECT_EQ(MoveIntoRejectFolder(fs_, "/srv/data/1x_a.med", "1x_a.med", "/srv/rejected/"),
            "/srv/rejected/1x_a.med.3");
  // Depends on the move before it: that one took ".3", so the same wanted name now gets ".4".
  EXPECT_EQ(MoveIntoRejectFolder(fs_, "/srv/data/1x_a.med.staging", "1x_a.med", "/srv/rejected/"),
            "/srv/rejected/1x_a.med.4");
  EXPECT_EQ(fs_.files.at("/srv/rejected/1x_a.med"), "older");
  EXPECT_EQ(fs_.files.at("/srv/rejected/1x_a.med.2"), "older still");
  EXPECT_EQ(fs_.files.at("/srv/rejected/1x_a.med.3"), "N 001\r\n");
  EXPECT_EQ(fs_.files.at("/srv/rejected/1x_a.med.4"), "N 002\r\n");
}

// Where the file cannot go, it stays where it is.
TEST_F(MoveIntoRejectFolderTest, FailsWithoutAFolderOfItsOwnAndLeavesTheFile) {
  const struct {
    const char* name;
    std::string folder;
  } cases[] = {
      {"no reject folder", ""},
      {"the data folder", "/srv/data/"},
      {"the data folder by another path", "/srv/alias/"},
      {"a folder that cannot be made", "/srv/nowhere/"},
  };
  // The alias makes the two folder paths differ as text, so comparing strings alone would not
  // reveal the file's own folder.
  fs_.aliases["/srv/alias"] = "/srv/data";
  fs_.uncreatable.insert("/srv/nowhere");
  for (const auto& c : cases) {
    EXPECT_THROW(MoveIntoRejectFolder(fs_, "/srv/data/1x_a.med", "1x_a.med", c.folder), Error)
        << c.name;
    // The cases share one file system, so each also relies on the file having survived the case
    // before.
    EXPECT_EQ(fs_.files.at("/srv/data/1x_a.med"), "N 001\r\n") << c.name;
  }
}

}  // namespace
}  // namespace tollaven
