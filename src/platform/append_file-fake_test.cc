/*
 * Runs the AppendFilesContract tests against the in-memory files, with /data added first because
 * CreateNew throws when the parent folder is missing.
 */
#include "platform/append_file-fake.h"

#include <gtest/gtest.h>

#include "platform/append_file_contract.h"

namespace tollaven {
namespace {

struct FakeFiles {
  FakeFiles() { fs_.AddFolder("/data"); }
  AppendFiles& files() { return files_; }
  FileSystem& fs() { return fs_; }
  std::string folder() const { return "/data"; }
  FakeFileSystem fs_;
  FakeAppendFiles files_{fs_};
};
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, AppendFilesContract, FakeFiles);

}  // namespace
}  // namespace tollaven
