#pragma once

#include <cstdint>

namespace tollaven {

// The physical memory of the machine in bytes; 0 when it cannot be told.
int64_t PhysicalMemoryBytes();

}  // namespace tollaven
