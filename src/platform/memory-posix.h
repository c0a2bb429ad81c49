#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tollaven {

// The least memory limit of the cgroups that `proc_self_cgroup` (the text of /proc/self/cgroup)
// names, read below `root` (where the cgroup file systems are mounted, /sys/fs/cgroup): for the
// v2 line ("0::/path") the memory.max of the cgroup and of each one above it, for a v1 line
// whose controllers include "memory" the memory.limit_in_bytes below "<root>/memory" the same
// way. A limit of "max", a v1 limit of 2^62 bytes or more (the kernel's "none"), a file that is
// not there or cannot be read count as no limit. 0 when none binds. Throws nothing.
int64_t CgroupMemoryLimitBytes(std::string_view proc_self_cgroup, const std::string& root);

}  // namespace tollaven
