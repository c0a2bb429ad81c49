/*
 * Checks the folder comparison on a fake file system where one path is an alias of the data
 * folder, with a table of paths that do and do not reach it, and then the message text.
 */
#include "staging/data_folder.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "platform/file_system-fake.h"

namespace tollaven {
namespace {

TEST(IsTheDataFolderTest, IsTheSameFolderByAnyPathThatReachesIt) {
  FakeFileSystem fs;
  fs.AddFolder("/srv/data");
  fs.AddFolder("/srv/data/backup");
  fs.AddFolder("/srv/elsewhere");
  fs.AddFolder("/srv/link");
  fs.aliases["/srv/link"] = "/srv/data";
  const struct {
    const char* name;
    const char* folder;
    bool data_folder;
  } cases[] = {
      {"the same path", "/srv/data/", true},
      {"without the separator", "/srv/data", true},
      {"a link to it", "/srv/link/", true},
      {"a folder below it", "/srv/data/backup/", false},
      {"another folder", "/srv/elsewhere/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsTheDataFolder(fs, c.folder, "/srv/data/"), c.data_folder) << c.name;
  }
  // A missing folder has to throw: an answer of false would pass it off as a different folder.
  EXPECT_THROW(IsTheDataFolder(fs, "/srv/missing/", "/srv/data/"), Error);
  EXPECT_EQ(BackupFolderIsDataFolder("/srv/link/", "/srv/data/"),
            "The backup folder /srv/link/ is the data folder /srv/data/");
}

}  // namespace
}  // namespace tollaven
