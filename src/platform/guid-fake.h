#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/guid.h"

namespace tollaven {

// Gives fixed bytes, or fails with the given code.
class FakeGuidGenerator : public GuidGenerator {
 public:
  FakeGuidGenerator() {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  }
  int CreateGuid(GuidBytes& out) override {
    ++calls;
    if (failure != 0) return failure;
    out = bytes;
    return 0;
  }
  GuidBytes bytes{};
  int failure = 0;
  int calls = 0;
};

}  // namespace tollaven
