#pragma once

#include <string>

namespace tollaven {

// Detects another running instance of the same installation. The lock is held until the
// object is destroyed or the process ends.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
  // True when this process now holds the installation's lock, false when another holds it.
  virtual bool TryAcquire(const std::string& folder) = 0;
};

}  // namespace tollaven
