#include "platform/instance_lock-posix.h"

#include <fcntl.h>
#include <sys/file.h>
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
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return false;
    throw Error("could not lock folder " + folder + ": " + std::strerror(err));
  }
  fds_.emplace(folder, fd);
  return true;
}

}  // namespace tollaven
