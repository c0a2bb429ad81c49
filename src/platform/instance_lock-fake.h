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

  bool TryAcquire(const std::string& folder) override { return Acquire(folder, ""); }
  // The data folder's own hold, apart from TryAcquire's of the same folder; asked as "data:"
  // and the folder in folders_asked.
  DataFolderHold TryAcquireDataFolder(const std::string& folder) override {
    if (data_folder_not_writable) {
      folders_asked.push_back("data:" + folder);
      return DataFolderHold::kCannotBeMadeYet;
    }
    return Acquire(folder, "data:") ? DataFolderHold::kHeld : DataFolderHold::kHeldByAnother;
  }

  bool IsHeld(const std::string& folder) override {
    std::string key = folder;
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return held_elsewhere || held_elsewhere_folders.count(key) > 0 || Held().count(key) > 0;
  }

  // Stands for a data folder that may not be written and has no lock file yet.
  bool data_folder_not_writable = false;

  bool held_elsewhere = false;
  // Folders (without a separator at the end, "data:" before the data folders' holds) that
  // another process holds.
  std::set<std::string> held_elsewhere_folders;
  // The folder asked last, and every folder asked in turn.
  std::string folder_asked;
  std::vector<std::string> folders_asked;

 private:
  bool Acquire(const std::string& folder, const std::string& kind) {
    folder_asked = kind + folder;
    folders_asked.push_back(kind + folder);
    std::string key = folder;
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    key = kind + key;
    if (held_.count(key) > 0) return true;
    if (held_elsewhere || held_elsewhere_folders.count(key) > 0 || !Held().insert(key).second) {
      return false;
    }
    held_.insert(key);
    return true;
  }

  // The folders that some fake lock of this process holds.
  static std::set<std::string>& Held() {
    static std::set<std::string> held;
    return held;
  }
  std::set<std::string> held_;
};

}  // namespace tollaven
