/*
 * Runs the shared lock contract on real named mutexes, then checks the name they are found by. One
 * folder is reached by changed case, other separators, a trailing dot and other drive letters, and
 * each path must give the same name, while a second folder gives a different one and a missing
 * folder throws.
 */
#include "platform/instance_lock-win32.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "platform/instance_lock_contract.h"
#include "platform/wide-win32.h"
#include "support/installation.h"

namespace tollaven {
namespace {

struct Win32Locks {
  std::string folder(int i) const { return dirs[i].path(); }
  std::string spelled_otherwise(int i) const { return dirs[i].path() + "\\"; }
  std::unique_ptr<InstanceLock> New() { return std::make_unique<Win32InstanceLock>(); }
  testing_support::TempDir dirs[2];
};
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, InstanceLockContract, Win32Locks);

TEST(Win32InstanceLockTest, TheNameIsTheSameForEveryPathThatReachesTheFolder) {
  testing_support::TempDir dir;
  testing_support::TempDir other;
  const std::string folder = dir.path();
  const std::wstring name = Win32InstanceLock::MutexName(folder);
  EXPECT_EQ(name.rfind(L"Global\\VantresoTollavenService-", 0), 0u);
  // "Global\" takes up positions 0 to 6, so the search from 7 finds any further backslash. Windows
  // allows none in a mutex name after the namespace prefix.
  EXPECT_EQ(name.find(L'\\', 7), std::wstring::npos);
  std::string upper = folder;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string slashes = folder + "/";
  for (char& c : slashes) {
    if (c == '\\') c = '/';
  }
  EXPECT_EQ(Win32InstanceLock::MutexName(upper), name);
  EXPECT_EQ(Win32InstanceLock::MutexName(slashes), name);
  EXPECT_EQ(Win32InstanceLock::MutexName(folder + "\\."), name);
  // Another drive letter for the same folder: a drive mapped onto its parent where the system
  // allows it, and under Wine the drive Z:, which reaches every folder through the Unix root.
  const size_t cut = folder.find_last_of('\\');
  int other_drives = 0;
  wchar_t drive[] = L"T:";
  // Maps T: onto the parent folder. The part from the last backslash on is then appended: with
  // C:\a\b, T: stands for C:\a and the mapped path is T:\b.
  if (DefineDosDeviceW(0, drive, WidePath(folder.substr(0, cut)).c_str())) {
    const std::string mapped = "T:" + folder.substr(cut);
    // The mapping can be accepted without the folder being reachable through it, so that is
    // checked before names are compared.
    if (GetFileAttributesW(WidePath(mapped).c_str()) != INVALID_FILE_ATTRIBUTES) {
      EXPECT_EQ(Win32InstanceLock::MutexName(mapped), name);
      ++other_drives;
    }
    // The definition would outlast this process, so it is taken back. A failed EXPECT above does
    // not return, so this line is still reached.
    DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive, nullptr);
  }
  using UnixFileName = char*(__cdecl*)(const wchar_t*);
  // Wine's kernel32 exports this function and Windows' own does not; there the pointer is null and
  // the step is skipped.
  const auto unix_file_name = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_file_name != nullptr) {
    if (char* unix_path = unix_file_name(WidePath(folder).c_str())) {
      std::string through_root = std::string("Z:") + unix_path;
      // The name was allocated on the process heap and is freed there, after it was copied.
      HeapFree(GetProcessHeap(), 0, unix_path);
      for (char& c : through_root) {
        if (c == '/') c = '\\';
      }
      EXPECT_EQ(Win32InstanceLock::MutexName(through_root), name) << through_root;
      ++other_drives;
    }
  }
  // Keeps the test from passing when neither way to another drive letter could be tried.
  EXPECT_GT(other_drives, 0) << "no other drive letter reaches the folder here";
  EXPECT_NE(Win32InstanceLock::MutexName(other.path()), name);
  EXPECT_THROW(Win32InstanceLock::MutexName(folder + "\\missing"), Error);
}

}  // namespace
}  // namespace tollaven
