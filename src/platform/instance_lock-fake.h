#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/instance_lock.h"

namespace tollaven {

// Locks of the folders named, held in this process until the lock goes, as the real locks are
// held in the system: a second fake lock of a folder does not get it. `held_elsewhere` stands
// for another process that holds every folder.
class FakeInstanceLock : public InstanceLock {
 public:
  FakeInstanceLock() = default;
  ~FakeInstanceLock() override {
    for (const std::string& key : held_) Held().erase(key);
  }
  FakeInstanceLock(const FakeInstanceLock&) = delete;
  FakeInstanceLock& operator=(const FakeInstanceLock&) = delete;

  bool TryAcquire(const std::string& folder) override {
    folder_asked = folder;
    folders_asked.push_back(folder);
    std::string key = folder;
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    if (held_.count(key) > 0) return true;
    if (held_elsewhere || held_elsewhere_folders.count(key) > 0 || !Held().insert(key).second) {
      return false;
    }
    held_.insert(key);
    return true;
  }

  bool held_elsewhere = false;
  // Folders (without a separator at the end) that another process holds.
  std::set<std::string> held_elsewhere_folders;
  // The folder asked last, and every folder asked in turn.
  std::string folder_asked;
  std::vector<std::string> folders_asked;

 private:
  // The folders that some fake lock of this process holds.
  static std::set<std::string>& Held() {
    static std::set<std::string> held;
    return held;
  }
  std::set<std::string> held_;
};

}  // namespace tollaven
