#include "platform/append_file-posix.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/append_file_contract.h"
#include "platform/file_system-posix.h"
#include "support/installation.h"
#include "support/rename_without_flag.h"

namespace tollaven {
namespace {

struct PosixFiles {
  AppendFiles& files() { return files_; }
  FileSystem& fs() { return fs_; }
  std::string folder() const { return dir_.path(); }
  PosixAppendFiles files_;
  PosixFileSystem fs_;
  testing_support::TempDir dir_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Posix, AppendFilesContract, PosixFiles);

// The same on a file system without RENAME_NOREPLACE: a link and an unlink stand in for it.
struct PosixFilesWithoutNoReplace : PosixFiles {
  testing_support::RenameWithoutFlag without_flag;
};
INSTANTIATE_TYPED_TEST_SUITE_P(PosixWithoutNoReplace, AppendFilesContract,
                               PosixFilesWithoutNoReplace);

// A file that takes megabytes between its syncs is flushed ahead of them on the factory's
// thread, which holds the file's descriptor meanwhile: every byte still lands once and in
// order, whether the file syncs or is closed first, and whether the factory or the file goes
// first.
TEST(PosixAppendFilesTest, AFileFlushedAheadOfItsSyncsKeepsEveryByteInOrder) {
  struct Case {
    const char* name;
    bool sync_between;  // a sync after every megabyte, as the writer's timer would do
    bool sync_at_end;
    bool factory_goes_first;
  };
  const Case cases[] = {
      {"synced at the end", false, true, false},
      {"synced along the way and at the end", true, true, false},
      {"closed without a sync", false, false, false},
      {"the factory destroyed before the file", false, true, true},
      {"the factory destroyed, the file closed without a sync", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    PosixFileSystem fs;
    const std::string path = fs.BuildPath(dir.path(), "7_1.med.part");
    auto files = std::make_unique<PosixAppendFiles>();
    std::unique_ptr<AppendFile> file = files->CreateNew(path);
    ASSERT_NE(file, nullptr);
    // 6 MiB in blocks of 64 KiB, each block's bytes telling its place.
    std::string expected;
    for (int block = 0; block < 96; ++block) {
      const std::string bytes(64 * 1024, static_cast<char>('A' + block % 26));
      file->Append(bytes);
      expected += bytes;
      if (c.sync_between && block % 16 == 15) file->Sync();
      if (c.factory_goes_first && block == 48) files.reset();
    }
    if (c.sync_at_end) file->Sync();
    EXPECT_EQ(file->Size(), static_cast<int64_t>(expected.size()));
    file.reset();
    files.reset();
    EXPECT_TRUE(fs.ReadAll(path) == expected);
  }
}

}  // namespace
}  // namespace tollaven
