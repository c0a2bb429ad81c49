#include "platform/instance_lock-posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace tollaven {

PosixInstanceLock::~PosixInstanceLock() {
  for (const auto& [folder, fd] : fds_) ::close(fd);
}

bool PosixInstanceLock::TryAcquire(const std::string& folder) {
  if (fds_.count(folder) > 0) return true;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    throw Error("could not open folder " + folder + ": " + std::strerror(errno));
  }
  return Lock(fd, folder, "folder " + folder);
}

DataFolderHold PosixInstanceLock::TryAcquireDataFolder(const std::string& folder) {
  const std::string key = folder + "/" + kLockFileName;
  if (fds_.count(key) > 0) return DataFolderHold::kHeld;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    throw Error("could not open folder " + folder + ": " + std::strerror(errno));
  }
  // O_NONBLOCK: a FIFO planted under the name must not hold the start; it is refused below.
  int fd =
      ::openat(dir, kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640);
  int open_err = errno;
  if (fd < 0 && (open_err == EACCES || open_err == EROFS || open_err == EPERM)) {
    // A lock needs no write access: a lock file made by another user, or in a folder that is
    // read-only for now, is locked through a read-only descriptor.
    fd = ::openat(dir, kLockFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      ::close(dir);
      return DataFolderHold::kCannotBeMadeYet;
    }
    if (fd < 0) open_err = errno;
  }
  ::close(dir);
  if (fd < 0) {
    throw Error("could not open the lock file " + key + ": " + std::strerror(open_err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error("could not open the lock file " + key + ": not a regular file");
  }
  return Lock(fd, key, "the lock file " + key) ? DataFolderHold::kHeld
                                               : DataFolderHold::kHeldByAnother;
}

bool PosixInstanceLock::Lock(int fd, const std::string& key, const std::string& what) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return false;
    throw Error("could not lock " + what + ": " + std::strerror(err));
  }
  fds_.emplace(key, fd);
  return true;
}

bool PosixInstanceLock::IsHeld(const std::string& folder) {
  // A folder this object holds meets its own lock below, as another instance's would.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    throw Error("could not open folder " + folder + ": " + std::strerror(errno));
  }
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // and with it the shared lock, if it was granted
  return held;
}

}  // namespace tollaven
