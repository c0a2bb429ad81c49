#pragma once

#include "platform/guid.h"

namespace tollaven {

// GUIDs from CoCreateGuid, in the GUID's storage order.
class Win32GuidGenerator : public GuidGenerator {
 public:
  int CreateGuid(GuidBytes& bytes) override;
};

}  // namespace tollaven
