/*
 * Reads the machine's physical memory from the system's memory status.
 */
#include <windows.h>

#include "platform/memory.h"

namespace tollaven {

int64_t PhysicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  // The call fails unless this field holds the structure's size.
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return static_cast<int64_t>(status.ullTotalPhys);
}

}  // namespace tollaven
