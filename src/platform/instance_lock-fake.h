#pragma once

#include <set>
#include <string>

#include "platform/instance_lock.h"

namespace tollaven {

// Locks of the folders named, held in this process until the lock goes, as the real locks are
// held in the system: a second fake lock of a folder does not get it. `held_elsewhere` stands
// for another process that holds every folder.
class FakeInstanceLock : public InstanceLock {
 public:
  FakeInstanceLock() = default;
  ~FakeInstanceLock() override {
    if (!held_.empty()) Held().erase(held_);
  }
  FakeInstanceLock(const FakeInstanceLock&) = delete;
  FakeInstanceLock& operator=(const FakeInstanceLock&) = delete;

  bool TryAcquire(const std::string& folder) override {
    folder_asked = folder;
    if (!held_.empty()) return true;
    std::string key = folder;
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    if (held_elsewhere || !Held().insert(key).second) return false;
    held_ = key;
    return true;
  }

  bool held_elsewhere = false;
  std::string folder_asked;

 private:
  // The folders that some fake lock of this process holds.
  static std::set<std::string>& Held() {
    static std::set<std::string> held;
    return held;
  }
  std::string held_;
};

}  // namespace tollaven
