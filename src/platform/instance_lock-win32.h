#pragma once

#include <map>
#include <string>

#include "platform/instance_lock.h"

namespace tollaven {

// A named mutex per folder in the Global namespace, so that it counts across sessions (a service
// runs in its own). Its name is derived from the identity of the folder (volume serial
// number and file index), so one instance runs per installation however the folder is reached.
// The system releases it when the process ends.
class Win32InstanceLock : public InstanceLock {
 public:
  Win32InstanceLock() = default;
  ~Win32InstanceLock() override;
  Win32InstanceLock(const Win32InstanceLock&) = delete;
  Win32InstanceLock& operator=(const Win32InstanceLock&) = delete;
  bool TryAcquire(const std::string& folder) override;
  bool IsHeld(const std::string& folder) override;
  // A mutex of its own for the same folder identity ("-data-" in its name).
  DataFolderHold TryAcquireDataFolder(const std::string& folder) override;

  // The mutex's name for a folder: the same for every path that reaches the folder (case,
  // separators, another drive letter, a link). `kind` sets one holder's lock apart from
  // another's of the same folder. Throws when the folder cannot be opened.
  static std::wstring MutexName(const std::string& folder, const wchar_t* kind = L"");

 private:
  bool Acquire(const std::wstring& name, const std::string& folder);

  // The mutexes held, by their names.
  std::map<std::wstring, void*> mutexes_;
};

}  // namespace tollaven
