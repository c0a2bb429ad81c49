#include "platform/append_file-posix.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tollaven
