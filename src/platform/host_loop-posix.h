#pragma once

#include "platform/host_loop.h"

namespace tollaven {

// One thread waiting on a signalfd and a timerfd. SIGTERM and SIGINT raise Stop in service
// mode and Close in interactive mode; SIGHUP closes the interactive window and is ignored by
// the service. Signals and ticks that arrive while a handler runs wait until it returns; ticks
// that fell due meanwhile are raised once.
class PosixHostLoop : public HostLoop {
 public:
  PosixHostLoop() = default;
  ~PosixHostLoop() override;
  PosixHostLoop(const PosixHostLoop&) = delete;
  PosixHostLoop& operator=(const PosixHostLoop&) = delete;

  void HoldStopRequests() override;
  void EnableTimer(int period_ms) override;
  void Run(HostEvents& events, Mode mode) override;
  void Quit() override { quit_ = true; }

 private:
  void BlockSignals();

  int signal_fd_ = -1;
  int timer_fd_ = -1;
  bool quit_ = false;
};

}  // namespace tollaven
