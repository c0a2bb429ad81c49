#pragma once

#include "platform/host_loop.h"

namespace tollaven::testing_support {

// A host loop whose timer ticks every `period_ms` whatever period the service asks for, so
// that a test sees passes in a fraction of a second; every other call goes to the target,
// which must outlive it.
class TickingHostLoop : public HostLoop {
 public:
  TickingHostLoop(HostLoop& target, int period_ms) : target_(target), period_ms_(period_ms) {}

  void HoldStopRequests() override { target_.HoldStopRequests(); }
  void EnableTimer(int /*period_ms*/) override { target_.EnableTimer(period_ms_); }
  void Run(HostEvents& events, Mode mode) override { target_.Run(events, mode); }
  void Quit() override { target_.Quit(); }

 private:
  HostLoop& target_;
  int period_ms_;
};

}  // namespace tollaven::testing_support
