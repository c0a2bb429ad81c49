/*
 * Runs the shared lock contract on the fake lock, then checks the switch that stands for another
 * process.
 */
#include "platform/instance_lock-fake.h"

#include <memory>
#include <string>

#include "platform/instance_lock_contract.h"

namespace tollaven {
namespace {

struct FakeLocks {
  std::string folder(int i) const { return i == 0 ? "/opt/tollaven" : "/opt/other"; }
  // The fake strips the trailing slash, so both spellings share one key.
  std::string spelled_otherwise(int i) const { return folder(i) + "/"; }
  std::unique_ptr<InstanceLock> New() { return std::make_unique<FakeInstanceLock>(); }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, InstanceLockContract, FakeLocks);

TEST(FakeInstanceLockTest, AnotherProcessCanHoldTheLock) {
  FakeInstanceLock lock;
  lock.held_elsewhere = true;
  EXPECT_FALSE(lock.TryAcquire("/opt/tollaven"));
  // The folder is recorded even when the lock is refused.
  EXPECT_EQ(lock.folder_asked, "/opt/tollaven");
  lock.held_elsewhere = false;
  EXPECT_TRUE(lock.TryAcquire("/opt/tollaven"));
}

}  // namespace
}  // namespace tollaven
