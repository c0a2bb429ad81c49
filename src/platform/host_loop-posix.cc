/*
 * Turns stop signals and timer expirations into handler calls on one thread. Both arrive as
 * readable file descriptors, so a single poll in Run can wait for either. HoldStopRequests,
 * EnableTimer and Run each go through BlockSignals first, so the signal descriptor exists
 * whichever of them is called first. Handlers run inside the loop, and the quit flag takes effect
 * once they return.
 */
#include "platform/host_loop-posix.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/error.h"

namespace tollaven {

PosixHostLoop::~PosixHostLoop() {
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (timer_fd_ >= 0) ::close(timer_fd_);
}

void PosixHostLoop::BlockSignals() {
  if (signal_fd_ >= 0) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // Blocking comes before signalfd: an unblocked signal would still take its default action and
  // end the process instead of waiting to be read.
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
    throw Error(std::string("could not block signals: ") + std::strerror(errno));
  }
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (signal_fd_ < 0) throw Error(std::string("could not open signalfd: ") + std::strerror(errno));
}

void PosixHostLoop::HoldStopRequests() { BlockSignals(); }

void PosixHostLoop::EnableTimer(int period_ms) {
  BlockSignals();
  if (timer_fd_ < 0) {
    timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (timer_fd_ < 0) throw Error(std::string("could not create timer: ") + std::strerror(errno));
  }
  itimerspec schedule{};
  schedule.it_interval.tv_sec = period_ms / 1000;
  // The remainder goes into nanoseconds, which must stay below one second: 1500 ms gives 1 s and
  // 500000000 ns.
  schedule.it_interval.tv_nsec = static_cast<long>(period_ms % 1000) * 1000000L;
  // A zero it_value, as a period of 0 gives, disarms the timer.
  schedule.it_value = schedule.it_interval;
  if (::timerfd_settime(timer_fd_, 0, &schedule, nullptr) != 0) {
    throw Error(std::string("could not start timer: ") + std::strerror(errno));
  }
}

void PosixHostLoop::Run(HostEvents& events, Mode mode) {
  BlockSignals();
  quit_ = false;
  if (mode == Mode::kService) {
    bool success = false;
    events.OnStart(success);
  }
  while (!quit_) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {timer_fd_, POLLIN, 0}};
    const nfds_t count = timer_fd_ >= 0 ? 2 : 1;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      throw Error(std::string("could not wait for events: ") + std::strerror(errno));
    }
    if ((fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (::read(signal_fd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
        const auto signo = static_cast<int>(info.ssi_signo);
        if (mode == Mode::kService) {
          // A SIGHUP has been consumed by the read above and is dropped here.
          if (signo == SIGTERM || signo == SIGINT) events.OnStop();
        } else {
          events.OnClose();
        }
        continue;  // a stop is handled before any tick that is also due
      }
    }
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
      // The read returns the expirations since the last one and resets them, so three missed ticks
      // give 3 and one OnTimer.
      uint64_t expirations = 0;
      if (::read(timer_fd_, &expirations, sizeof(expirations)) ==
              static_cast<ssize_t>(sizeof(expirations)) &&
          expirations > 0) {
        events.OnTimer();
      }
    }
  }
}

}  // namespace tollaven
