#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/guid.h"

namespace tollaven {

// Version-4 GUIDs from the kernel's cryptographic random source. The bytes are fetched a pool
// at a time, so that a GUID per hand-over costs no system call of its own.
class PosixGuidGenerator : public GuidGenerator {
 public:
  int CreateGuid(GuidBytes& bytes) override;

 private:
  static constexpr size_t kPoolSize = 4096;
  uint8_t pool_[kPoolSize] = {};
  size_t used_ = kPoolSize;
};

}  // namespace tollaven
