#include "platform/instance_lock-posix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/installation.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;

// The lock goes by the folder itself, not by how its path is written: a link to the
// installation folder reaches the same lock.
TEST(PosixInstanceLockTest, OneHolderPerInstallationFolderHoweverItIsReached) {
  testing_support::TempDir dir;
  fs::create_directories(dir.path() + "/install");
  fs::create_directories(dir.path() + "/other");
  fs::create_directory_symlink("install", dir.path() + "/link");
  auto first = std::make_unique<PosixInstanceLock>();
  ASSERT_TRUE(first->TryAcquire(dir.path() + "/install"));
  EXPECT_TRUE(first->TryAcquire(dir.path() + "/install"));  // it holds it already
  PosixInstanceLock second;
  EXPECT_FALSE(second.TryAcquire(dir.path() + "/link"));
  EXPECT_FALSE(second.TryAcquire(dir.path() + "/install/."));
  PosixInstanceLock elsewhere;
  EXPECT_TRUE(elsewhere.TryAcquire(dir.path() + "/other"));
  first.reset();
  EXPECT_TRUE(second.TryAcquire(dir.path() + "/link"));
}

}  // namespace
}  // namespace tollaven
