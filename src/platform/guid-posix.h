#pragma once

#include "platform/guid.h"

namespace tollaven {

// Version-4 GUIDs from the kernel's cryptographic random source.
class PosixGuidGenerator : public GuidGenerator {
 public:
  int CreateGuid(GuidBytes& bytes) override;
};

}  // namespace tollaven
