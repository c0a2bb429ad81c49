#pragma once

#include <cstdint>

namespace tollaven {

// The physical memory of the machine in bytes; 0 when it cannot be told.
int64_t PhysicalMemoryBytes();

// The most memory this process may use, in bytes: the least of the limits that bind it, on
// Linux the memory.max of its cgroup and of every cgroup above it (cgroup v2, as systemd's
// MemoryMax= sets it) or their memory.limit_in_bytes (cgroup v1), and RLIMIT_AS; on Windows
// the process and job memory limits of the job the process runs in. 0 when none binds or none
// can be read.
int64_t ProcessMemoryLimitBytes();

}  // namespace tollaven
