#pragma once

// The contract of InstanceLock, written once and run against every implementation. Each
// implementation's test file instantiates it with a type that holds the folders and makes the
// locks:
//
//   struct Impl {
//     std::string folder(int i) const;              // two different existing folders, 0 and 1
//     std::string spelled_otherwise(int i) const;   // another path of the same folder
//     std::unique_ptr<InstanceLock> New();          // a lock, as another instance would make it
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, InstanceLockContract, Impl);
//
// Two locks of one process stand for two instances: the lock counts across processes, and so
// within one too.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/instance_lock.h"

namespace tollaven {

template <typename Impl>
class InstanceLockContract : public testing::Test {
 protected:
  Impl impl_;
};

TYPED_TEST_SUITE_P(InstanceLockContract);

TYPED_TEST_P(InstanceLockContract, OneHolderPerInstallationFolderUntilItGoes) {
  auto first = this->impl_.New();
  ASSERT_TRUE(first->TryAcquire(this->impl_.folder(0)));
  EXPECT_TRUE(first->TryAcquire(this->impl_.folder(0)));  // it holds it already
  auto second = this->impl_.New();
  EXPECT_FALSE(second->TryAcquire(this->impl_.folder(0)));
  EXPECT_FALSE(second->TryAcquire(this->impl_.spelled_otherwise(0)));
  auto elsewhere = this->impl_.New();
  EXPECT_TRUE(elsewhere->TryAcquire(this->impl_.folder(1)));
  first.reset();
  EXPECT_TRUE(second->TryAcquire(this->impl_.folder(0)));
}

// The service holds its installation's folder and its data folder: one holder holds both, and
// another instance is refused each, however it spells the folder.
TYPED_TEST_P(InstanceLockContract, OneHolderHoldsSeveralFolders) {
  auto first = this->impl_.New();
  ASSERT_TRUE(first->TryAcquire(this->impl_.folder(0)));
  ASSERT_TRUE(first->TryAcquire(this->impl_.folder(1)));
  auto second = this->impl_.New();
  EXPECT_FALSE(second->TryAcquire(this->impl_.spelled_otherwise(1)));
  EXPECT_FALSE(second->TryAcquire(this->impl_.folder(0)));
  first.reset();
  EXPECT_TRUE(second->TryAcquire(this->impl_.folder(1)));
}

// The capture program holds its data folder and the service holds the same folder as its data
// folder: the two holds are apart, and each has one holder however the folder is spelled.
TYPED_TEST_P(InstanceLockContract, TheDataFolderHoldIsApartFromTheFolderLock) {
  auto capture = this->impl_.New();
  ASSERT_TRUE(capture->TryAcquire(this->impl_.folder(0)));
  auto service = this->impl_.New();
  ASSERT_EQ(service->TryAcquireDataFolder(this->impl_.folder(0)), DataFolderHold::kHeld);
  // It holds it already.
  EXPECT_EQ(service->TryAcquireDataFolder(this->impl_.folder(0)), DataFolderHold::kHeld);
  auto other_service = this->impl_.New();
  EXPECT_EQ(other_service->TryAcquireDataFolder(this->impl_.spelled_otherwise(0)),
            DataFolderHold::kHeldByAnother);
  EXPECT_EQ(other_service->TryAcquireDataFolder(this->impl_.folder(1)), DataFolderHold::kHeld);
  service.reset();
  EXPECT_EQ(other_service->TryAcquireDataFolder(this->impl_.folder(0)), DataFolderHold::kHeld);
  EXPECT_FALSE(this->impl_.New()->TryAcquire(this->impl_.folder(0)));  // the capture's still
}

TYPED_TEST_P(InstanceLockContract, IsHeldTellsWithoutTakingTheLock) {
  auto probe = this->impl_.New();
  EXPECT_FALSE(probe->IsHeld(this->impl_.folder(0)));
  auto holder = this->impl_.New();
  ASSERT_TRUE(holder->TryAcquire(this->impl_.folder(0)));  // the probe left nothing behind
  EXPECT_TRUE(probe->IsHeld(this->impl_.folder(0)));
  EXPECT_TRUE(probe->IsHeld(this->impl_.spelled_otherwise(0)));
  EXPECT_TRUE(holder->IsHeld(this->impl_.folder(0)));
  EXPECT_FALSE(probe->IsHeld(this->impl_.folder(1)));
  holder.reset();
  EXPECT_FALSE(probe->IsHeld(this->impl_.folder(0)));
  EXPECT_TRUE(probe->TryAcquire(this->impl_.folder(0)));
}

REGISTER_TYPED_TEST_SUITE_P(InstanceLockContract, OneHolderPerInstallationFolderUntilItGoes,
                            OneHolderHoldsSeveralFolders, TheDataFolderHoldIsApartFromTheFolderLock,
                            IsHeldTellsWithoutTakingTheLock);

}  // namespace tollaven
