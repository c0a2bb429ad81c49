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

 private:
  // The folders held, by the path they were asked by, and their descriptors.
  std::map<std::string, int> fds_;
};

}  // namespace tollaven
