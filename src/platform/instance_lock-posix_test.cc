#include "platform/instance_lock-posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/instance_lock_contract.h"
#include "support/installation.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;

struct PosixLocks {
  std::string folder(int i) const { return dirs[i].path(); }
  std::string spelled_otherwise(int i) const { return dirs[i].path() + "/./"; }
  std::unique_ptr<InstanceLock> New() { return std::make_unique<PosixInstanceLock>(); }
  // Members of the test fixture, so the folders outlast the locks, which are local to the test's
  // body.
  testing_support::TempDir dirs[2];
};
INSTANTIATE_TYPED_TEST_SUITE_P(Posix, InstanceLockContract, PosixLocks);

TEST(PosixInstanceLockTest, AMissingFolderCannotBeLocked) {
  testing_support::TempDir dir;
  PosixInstanceLock lock;
  // It throws instead of returning false, because false means that another holder has the folder.
  EXPECT_THROW(lock.TryAcquire(dir.path() + "/missing"), Error);
}

// The lock goes by the folder itself, not by how its path is written: a link to the
// installation folder reaches the same lock.
TEST(PosixInstanceLockTest, OneHolderPerInstallationFolderHoweverItIsReached) {
  testing_support::TempDir dir;
  fs::create_directories(dir.path() + "/install");
  fs::create_directories(dir.path() + "/other");
  // The target is relative to the link's own folder, so "link" leads to "install" beside it.
  fs::create_directory_symlink("install", dir.path() + "/link");
  // Held by pointer so that reset() can release the lock in the middle of the test.
  auto first = std::make_unique<PosixInstanceLock>();
  ASSERT_TRUE(first->TryAcquire(dir.path() + "/install"));
  EXPECT_TRUE(first->TryAcquire(dir.path() + "/install"));  // it holds it already
  PosixInstanceLock second;
  EXPECT_FALSE(second.TryAcquire(dir.path() + "/link"));
  EXPECT_FALSE(second.TryAcquire(dir.path() + "/install/."));
  PosixInstanceLock elsewhere;
  EXPECT_TRUE(elsewhere.TryAcquire(dir.path() + "/other"));
  first.reset();
  // The refused attempts left no descriptor in this lock, so the same object can try again.
  EXPECT_TRUE(second.TryAcquire(dir.path() + "/link"));
}

// The data folder is shared: an entry planted at the lock file's name is refused, never written
// through or blocked on, and what a link points at stays as it was.
TEST(PosixInstanceLockTest, AnEntryPlantedAtTheDataFolderLockIsRefused) {
  struct Case {
    const char* name;
    void (*plant)(const std::string& at, const std::string& outside);
  };
  const Case cases[] = {
      {"a link to a file outside",
       [](const std::string& at, const std::string& outside) { fs::create_symlink(outside, at); }},
      {"a dangling link",
       [](const std::string& at, const std::string& outside) {
         fs::create_symlink(outside + ".missing", at);
       }},
      {"a FIFO", [](const std::string& at, const std::string&) { ::mkfifo(at.c_str(), 0600); }},
      {"a folder", [](const std::string& at, const std::string&) { fs::create_directory(at); }},
  };
  for (const Case& c : cases) {
    testing_support::TempDir dir;
    fs::create_directories(dir.path() + "/data");
    const std::string outside = dir.path() + "/outside";
    std::ofstream(outside) << "keep";
    c.plant(dir.path() + "/data/" + PosixInstanceLock::kLockFileName, outside);
    PosixInstanceLock lock;
    EXPECT_THROW(lock.TryAcquireDataFolder(dir.path() + "/data"), Error) << c.name;
    EXPECT_FALSE(fs::exists(outside + ".missing")) << c.name;
    std::ifstream in(outside);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep") << c.name;
  }
}

}  // namespace
}  // namespace tollaven
