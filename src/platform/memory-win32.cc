/*
 * Asks Windows afresh on each call, keeping nothing in between, and turns a failed query into 0.
 */
#include <windows.h>

#include "platform/memory.h"

namespace tollaven {

int64_t PhysicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the structure's size is set first.
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return static_cast<int64_t>(status.ullTotalPhys);
}

int64_t ProcessMemoryLimitBytes() {
  // The job of this process; a process in no job has no limits to tell.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &info, sizeof(info),
                                 nullptr)) {
    return 0;
  }
  int64_t least = 0;
  const auto take = [&](SIZE_T limit) {
    const auto bytes = static_cast<int64_t>(limit);
    // Zero in least means no limit taken yet, so taking 400 and then 300 leaves 300.
    if (bytes > 0 && (least == 0 || bytes < least)) least = bytes;
  };
  const DWORD flags = info.BasicLimitInformation.LimitFlags;
  // Each limit field counts only when its flag is set.
  if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) take(info.ProcessMemoryLimit);
  if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) take(info.JobMemoryLimit);
  return least;
}

}  // namespace tollaven
