#pragma once

#include "platform/instance_lock.h"

namespace tollaven {

// An exclusive advisory lock on the installation's folder, opened read-only as a directory.
// It needs no extra file and no write access, and the kernel releases it when the process ends.
class PosixInstanceLock : public InstanceLock {
 public:
  PosixInstanceLock() = default;
  ~PosixInstanceLock() override;
  PosixInstanceLock(const PosixInstanceLock&) = delete;
  PosixInstanceLock& operator=(const PosixInstanceLock&) = delete;
  bool TryAcquire(const std::string& folder) override;

 private:
  int fd_ = -1;
};

}  // namespace tollaven
