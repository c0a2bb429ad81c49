#pragma once

#include "platform/clock.h"

namespace tollaven {

class Win32Clock : public Clock {
 public:
  LocalDateTime Now() const override;
  int64_t UnixTimeMs() const override;
};

}  // namespace tollaven
