#include "platform/instance_lock-win32.h"

#include <cstdint>
#include <cwchar>

#include "platform/wide-win32.h"
#include "util/error.h"

namespace tollaven {

Win32InstanceLock::~Win32InstanceLock() {
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

std::wstring Win32InstanceLock::MutexName(const std::string& folder) {
  std::wstring wide = WidePath(folder);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                     nullptr);
    if (n == 0) {
      full = wide;
      break;
    }
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  for (wchar_t& c : full) {
    if (c == L'/') c = L'\\';
  }
  while (full.size() > 1 && full.back() == L'\\') full.pop_back();
  if (!full.empty()) {
    CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  }
  // A mutex name may not hold "\" after its namespace: the folder enters as a hash.
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (const wchar_t c : full) {
    hash ^= static_cast<uint16_t>(c);
    hash *= 1099511628211ull;
  }
  wchar_t name[64];
  std::swprintf(name, 64, L"Global\\VantresoTollavenService-%016llx",
                static_cast<unsigned long long>(hash));
  return name;
}

bool Win32InstanceLock::TryAcquire(const std::string& folder) {
  if (mutex_ != nullptr) return true;
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, MutexName(folder).c_str());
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
  mutex_ = mutex;
  return true;
}

}  // namespace tollaven
