/*
 * Derives the machine's physical memory from its page count and page size.
 */
#include <unistd.h>

#include "platform/memory.h"

namespace tollaven {

int64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  // Widened before multiplying, since the product can exceed a 32-bit long.
  return static_cast<int64_t>(pages) * page_size;
}

}  // namespace tollaven
