#include "platform/instance_lock-win32.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/installation.h"

namespace tollaven {
namespace {

TEST(Win32InstanceLockTest, OneHolderPerInstallationFolder) {
  testing_support::TempDir dir;
  testing_support::TempDir other;
  auto first = std::make_unique<Win32InstanceLock>();
  ASSERT_TRUE(first->TryAcquire(dir.path()));
  EXPECT_TRUE(first->TryAcquire(dir.path()));  // it holds it already
  Win32InstanceLock second;
  EXPECT_FALSE(second.TryAcquire(dir.path()));
  EXPECT_FALSE(second.TryAcquire(dir.path() + "\\"));
  Win32InstanceLock elsewhere;
  EXPECT_TRUE(elsewhere.TryAcquire(other.path()));
  first.reset();
  EXPECT_TRUE(second.TryAcquire(dir.path()));
}

TEST(Win32InstanceLockTest, TheNameIsTheSameForEverySpellingOfTheFolder) {
  const std::wstring name = Win32InstanceLock::MutexName("C:\\Tollaven");
  EXPECT_EQ(name.rfind(L"Global\\VantresoTollavenService-", 0), 0u);
  EXPECT_EQ(name.find(L'\\', 7), std::wstring::npos);
  EXPECT_EQ(Win32InstanceLock::MutexName("c:/tollaven/"), name);
  EXPECT_EQ(Win32InstanceLock::MutexName("C:\\TOLLAVEN\\."), name);
  EXPECT_NE(Win32InstanceLock::MutexName("C:\\Tollaven2"), name);
}

}  // namespace
}  // namespace tollaven
