#pragma once

#include <map>
#include <string>

#include "platform/instance_lock.h"

namespace tollaven {

// An exclusive advisory lock (flock) on each folder, opened read-only as a directory: the lock
// is on the folder itself, whichever path opened it. It needs no extra file and no write
// access, and the kernel releases it when the process ends.
class PosixInstanceLock : public InstanceLock {
 public:
  PosixInstanceLock() = default;
  ~PosixInstanceLock() override;
  PosixInstanceLock(const PosixInstanceLock&) = delete;
  PosixInstanceLock& operator=(const PosixInstanceLock&) = delete;
  bool TryAcquire(const std::string& folder) override;
  bool IsHeld(const std::string& folder) override;
  // The lock file kLockFileName inside the folder, created when missing and locked the same
  // way (read-only where it exists and may not be written). It is opened relative to the folder
  // without following a link and must be a regular file: an entry planted in its place fails
  // the hold instead of being written through.
  DataFolderHold TryAcquireDataFolder(const std::string& folder) override;

  static constexpr const char* kLockFileName = "tollavensvc.lock";

 private:
  // Locks an open descriptor without waiting; keeps it in fds_ under `key` when locked.
  bool Lock(int fd, const std::string& key, const std::string& what);

  // The folders (and data folders' lock files) held, by the path they were asked by, and their
  // descriptors.
  std::map<std::string, int> fds_;
};

}  // namespace tollaven
