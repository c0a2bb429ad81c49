#pragma once

#include <cstdint>

namespace tollaven {

// The process-wide pseudo-random generator, seeded once at start-up.
class Random {
 public:
  virtual ~Random() = default;
  virtual void Seed(uint64_t seed) = 0;
  // A uniform draw with 0 <= r < 1 in single precision.
  virtual float NextSingle() = 0;
};

}  // namespace tollaven
