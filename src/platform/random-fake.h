#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/random.h"

namespace tollaven {

// Returns the given draws in turn, starting again after the last.
class FakeRandom : public Random {
 public:
  FakeRandom() = default;
  explicit FakeRandom(std::vector<float> draws) : draws_(std::move(draws)) {}
  void Seed(uint64_t seed) override {
    seeded = true;
    last_seed = seed;
  }
  float NextSingle() override {
    if (draws_.empty()) return 0.0f;
    const float r = draws_[next_ % draws_.size()];
    ++next_;
    return r;
  }
  bool seeded = false;
  uint64_t last_seed = 0;

 private:
  std::vector<float> draws_;
  size_t next_ = 0;
};

}  // namespace tollaven
