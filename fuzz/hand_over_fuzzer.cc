// libFuzzer entry: arbitrary hand-overs through the record parser.
#include <cstddef>
#include <cstdint>

#include "hand_over_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tollaven::RunHandOverInput(data, size);
}
