#include "platform/rename-posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tollaven {
namespace {

int SystemRenameAt2(int from_dir, const char* from, int to_dir, const char* to,
                    unsigned int flags) {
  return ::renameat2(from_dir, from, to_dir, to, flags);
}

RenameAt2Function rename_at2 = SystemRenameAt2;
RenameStepObserver step_observer = nullptr;

void Observe(const char* step, int from_dir, const char* from, int to_dir, const char* to) {
  if (step_observer != nullptr) step_observer(step, from_dir, from, to_dir, to);
}

// Syncs the folder that holds `name` (relative to `dir`, or AT_FDCWD). Returns 0 or -1 with
// errno set.
int SyncFolderOf(int dir, const char* name) {
  const char* slash = std::strrchr(name, '/');
  const std::string folder = slash == nullptr ? "."
                             : slash == name  ? "/"
                                              : std::string(name, slash);
  const int fd = ::openat(dir, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  errno = err;
  return rc;
}

}  // namespace

int RenameWithoutReplacing(int from_dir, const char* from, int to_dir, const char* to) {
  if (rename_at2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // No RENAME_NOREPLACE here. The file must never stay under both names (each would be taken
  // for a file of its own), so a failed unlink of the old name takes the new one away again.
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) return errno;
  Observe("link", from_dir, from, to_dir, to);
  // The new name must be durable before the old one goes: a power cut could otherwise keep the
  // unlink and undo the link, and the file would be under neither name.
  if (SyncFolderOf(to_dir, to) != 0) {
    const int err = errno;
    ::unlinkat(to_dir, to, 0);
    return err;
  }
  Observe("sync", from_dir, from, to_dir, to);
  if (::unlinkat(from_dir, from, 0) != 0) {
    const int err = errno;
    ::unlinkat(to_dir, to, 0);
    return err;
  }
  Observe("unlink", from_dir, from, to_dir, to);
  return 0;
}

RenameStepObserver SetRenameStepObserverForTesting(RenameStepObserver observer) {
  const RenameStepObserver previous = step_observer;
  step_observer = observer;
  return previous;
}

RenameAt2Function SetRenameAt2ForTesting(RenameAt2Function renameat2) {
  const RenameAt2Function previous = rename_at2;
  rename_at2 = renameat2 != nullptr ? renameat2 : SystemRenameAt2;
  return previous;
}

}  // namespace tollaven
