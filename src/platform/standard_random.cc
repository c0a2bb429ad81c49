#include "platform/standard_random.h"

#include <cstdint>

namespace tollaven {

float StandardRandom::NextSingle() {
  // 24 random bits over 2^24: exactly representable, always below 1.
  const uint64_t bits = engine_() >> 40;
  return static_cast<float>(bits) / static_cast<float>(uint64_t{1} << 24);
}

}  // namespace tollaven
