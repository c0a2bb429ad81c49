#include "platform/instance_lock-win32.h"

#include <cstdint>
#include <cwchar>

#include "base/error.h"
#include "platform/wide-win32.h"

namespace tollaven {

Win32InstanceLock::~Win32InstanceLock() {
  for (const auto& [name, mutex] : mutexes_) CloseHandle(mutex);
}

std::wstring Win32InstanceLock::MutexName(const std::string& folder, const wchar_t* kind) {
  // The folder's identity, not its spelling: its volume's serial number and its file index are
  // the same through every drive letter, link, junction or case that reaches it.
  Handle handle(CreateFileW(WidePath(folder).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info)) {
    throw Error("could not identify the folder " + folder + ": " + ErrorText(GetLastError()));
  }
  wchar_t name[96];
  std::swprintf(name, 96, L"Global\\VantresoTollavenService-%ls%08lx-%08lx%08lx", kind,
                static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  return name;
}

bool Win32InstanceLock::TryAcquire(const std::string& folder) {
  return Acquire(MutexName(folder), folder);
}

DataFolderHold Win32InstanceLock::TryAcquireDataFolder(const std::string& folder) {
  return Acquire(MutexName(folder, L"data-"), folder) ? DataFolderHold::kHeld
                                                      : DataFolderHold::kHeldByAnother;
}

bool Win32InstanceLock::Acquire(const std::wstring& name, const std::string& folder) {
  if (mutexes_.count(name) > 0) return true;
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) {
    const DWORD code = GetLastError();
    // A mutex of that name made by another account that this one may not open is held too.
    if (code == ERROR_ACCESS_DENIED) return false;
    throw Error("could not create the instance mutex for " + folder + ": " + ErrorText(code));
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  mutexes_.emplace(name, mutex);
  return true;
}

bool Win32InstanceLock::IsHeld(const std::string& folder) {
  const std::wstring name = MutexName(folder);
  if (mutexes_.count(name) > 0) return true;
  const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  if (mutex != nullptr) {
    CloseHandle(mutex);
    return true;
  }
  // Made by another account that this one may not open: held all the same.
  return GetLastError() == ERROR_ACCESS_DENIED;
}

}  // namespace tollaven
