// libFuzzer entry: random byte streams in random chunks, times and losses through the capture
// file writer.
#include <cstddef>
#include <cstdint>

#include "capture_writer_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tollaven::RunCaptureWriterInput(data, size);
}
