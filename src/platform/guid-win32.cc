/*
 * Asks COM for a GUID and copies its 16 bytes as they lie in memory; on failure the caller's array
 * stays untouched.
 */
#include "platform/guid-win32.h"

#include <objbase.h>
#include <windows.h>

#include <cstring>

namespace tollaven {

int Win32GuidGenerator::CreateGuid(GuidBytes& bytes) {
  GUID guid{};
  const HRESULT hr = CoCreateGuid(&guid);
  if (FAILED(hr)) return hr != 0 ? static_cast<int>(hr) : -1;
  static_assert(sizeof(guid) == sizeof(bytes));
  std::memcpy(bytes.data(), &guid, sizeof(guid));
  return 0;
}

}  // namespace tollaven
