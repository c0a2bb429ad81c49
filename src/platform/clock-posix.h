#pragma once

#include "platform/clock.h"

namespace tollaven {

class PosixClock : public Clock {
 public:
  LocalDateTime Now() const override;
};

}  // namespace tollaven
