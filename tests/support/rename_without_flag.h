#pragma once

#include <cerrno>

#include "platform/rename-posix.h"

namespace tollaven::testing_support {

// While it lives, every rename that is not to replace meets a file system without
// RENAME_NOREPLACE: renameat2 refuses the flag with `error` (EINVAL, as FUSE file systems and
// some network file systems give it, or ENOSYS), so the link and unlink stand in for it.
// Counts the refusals. One at a time.
class RenameWithoutFlag {
 public:
  explicit RenameWithoutFlag(int error = EINVAL) {
    error_ = error;
    refused_ = 0;
    previous_ = SetRenameAt2ForTesting(&Refuse);
  }
  ~RenameWithoutFlag() { SetRenameAt2ForTesting(previous_); }
  RenameWithoutFlag(const RenameWithoutFlag&) = delete;
  RenameWithoutFlag& operator=(const RenameWithoutFlag&) = delete;

  int refused() const { return refused_; }

 private:
  static int Refuse(int, const char*, int, const char*, unsigned int) {
    ++refused_;
    errno = error_;
    return -1;
  }

  static inline int error_ = EINVAL;
  static inline int refused_ = 0;
  RenameAt2Function previous_;
};

}  // namespace tollaven::testing_support
