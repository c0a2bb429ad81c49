// libFuzzer entry: whole passes over arbitrary capture files.
#include <cstddef>
#include <cstdint>

#include "whole_pass_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tollaven::RunWholePassInput(data, size);
}
