#pragma once

#include <random>

#include "platform/random.h"

namespace tollaven {

// A Mersenne twister; portable, so the same file serves every platform.
class StandardRandom : public Random {
 public:
  void Seed(uint64_t seed) override { engine_.seed(seed); }
  float NextSingle() override;

 private:
  std::mt19937_64 engine_{0};
};

}  // namespace tollaven
