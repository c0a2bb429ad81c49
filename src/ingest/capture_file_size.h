#pragma once

#include <cstdint>

namespace tollaven {

// The largest capture file the service reads on this machine: MaxCaptureFileSize
// (ingest/capture_pass.h) of the machine's memory and of the limit that binds this process. The
// one reckoning for the service's passes and for the capture program, whose files must all be
// ones the service reads (the capture knows its own limit only: the two units should bind
// alike).
int64_t MaxCaptureFileSizeHere();

}  // namespace tollaven
