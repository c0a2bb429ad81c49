#include "platform/rename-posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace tollaven {
namespace {

int SystemRenameAt2(int from_dir, const char* from, int to_dir, const char* to,
                    unsigned int flags) {
  return ::renameat2(from_dir, from, to_dir, to, flags);
}

RenameAt2Function rename_at2 = SystemRenameAt2;

}  // namespace

int RenameWithoutReplacing(int from_dir, const char* from, int to_dir, const char* to) {
  if (rename_at2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // No RENAME_NOREPLACE here. The file must never stay under both names (each would be taken
  // for a file of its own), so a failed unlink of the old name takes the new one away again.
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) return errno;
  if (::unlinkat(from_dir, from, 0) != 0) {
    const int err = errno;
    ::unlinkat(to_dir, to, 0);
    return err;
  }
  return 0;
}

RenameAt2Function SetRenameAt2ForTesting(RenameAt2Function renameat2) {
  const RenameAt2Function previous = rename_at2;
  rename_at2 = renameat2 != nullptr ? renameat2 : SystemRenameAt2;
  return previous;
}

}  // namespace tollaven
