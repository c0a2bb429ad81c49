/*
 * Turns two memory figures into a file size bound.
 */
#include "ingest/capture_file_size.h"

#include "ingest/capture_pass.h"
#include "platform/memory.h"

namespace tollaven {

int64_t MaxCaptureFileSizeHere() {
  // 8 GiB of memory under a 2 GiB limit gives 256 MiB.
  return MaxCaptureFileSize(PhysicalMemoryBytes(), ProcessMemoryLimitBytes());
}

}  // namespace tollaven
