#pragma once

#include <string>

#include "platform/instance_lock.h"

namespace tollaven {

class FakeInstanceLock : public InstanceLock {
 public:
  bool TryAcquire(const std::string& folder) override {
    folder_asked = folder;
    return !held_elsewhere;
  }
  bool held_elsewhere = false;
  std::string folder_asked;
};

}  // namespace tollaven
