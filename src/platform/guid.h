#pragma once

#include <array>
#include <cstdint>

namespace tollaven {

using GuidBytes = std::array<uint8_t, 16>;

// Fills 16 bytes that no other call is likely to produce again. Returns 0 on success and a
// non-zero failure code otherwise.
class GuidGenerator {
 public:
  virtual ~GuidGenerator() = default;
  virtual int CreateGuid(GuidBytes& bytes) = 0;
};

}  // namespace tollaven
