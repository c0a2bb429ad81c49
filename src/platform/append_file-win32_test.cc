/*
 * Runs the shared AppendFiles contract against the Windows implementation, with Win32Files
 * supplying the files, the Windows file system to read them back and a temporary folder.
 */
#include "platform/append_file-win32.h"

#include <gtest/gtest.h>

#include "platform/append_file_contract.h"
#include "platform/file_system-win32.h"
#include "support/installation.h"

namespace tollaven {
namespace {

struct Win32Files {
  AppendFiles& files() { return files_; }
  FileSystem& fs() { return fs_; }
  std::string folder() const { return dir_.path(); }
  Win32AppendFiles files_;
  Win32FileSystem fs_;
  testing_support::TempDir dir_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, AppendFilesContract, Win32Files);

}  // namespace
}  // namespace tollaven
