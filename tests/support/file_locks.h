#pragma once

// The two kinds of lock that another process (an editor, the capture process) may hold on a
// file, for the tests that run once with each.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <ostream>
#include <string>

namespace tollaven::testing_support {

enum class FileLock { kFlock, kFcntl };

// Takes an exclusive lock of that kind on the whole of the open file `fd`; false when it could
// not. Closing `fd` lets go of either kind.
inline bool LockWholeFile(int fd, FileLock kind) {
  if (kind == FileLock::kFlock) return ::flock(fd, LOCK_EX) == 0;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_SETLK, &lock) == 0;
}

// The name of a test's case for each kind: "Flock", "Fcntl".
inline std::string FileLockName(const testing::TestParamInfo<FileLock>& info) {
  return info.param == FileLock::kFlock ? "Flock" : "Fcntl";
}
inline void PrintTo(FileLock kind, std::ostream* os) {
  *os << (kind == FileLock::kFlock ? "flock" : "fcntl");
}

}  // namespace tollaven::testing_support
