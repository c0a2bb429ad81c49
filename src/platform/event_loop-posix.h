#pragma once

#include <signal.h>

#include <memory>
#include <unordered_map>

#include "platform/event_loop-timers.h"
#include "platform/event_loop.h"

namespace tollaven {

// The event loop on epoll, with one timerfd armed for the earliest timer and a signalfd for
// SIGTERM, SIGINT and SIGHUP (which it blocks while it exists, and unblocks again when it is
// destroyed). Throws an Error from the constructor when any of them cannot be made.
class PosixEventLoop : public EventLoop {
 public:
  PosixEventLoop();
  ~PosixEventLoop() override;
  PosixEventLoop(const PosixEventLoop&) = delete;
  PosixEventLoop& operator=(const PosixEventLoop&) = delete;

  Id WatchReadable(const Waitable& waitable, Callback ready) override;
  Id WatchWritable(const Waitable& waitable, Callback ready) override;
  void Unwatch(Id id) override;
  Id StartTimer(int64_t delay_ms, Callback due) override;
  void CancelTimer(Id id) override;
  int64_t NowMs() const override;
  void Run(Callback stop) override;
  void Quit() override { quit_ = true; }
  void SetReload(Callback reload) override { reload_ = std::move(reload); }

 private:
  struct Watch {
    int fd = -1;
    bool once = false;
    std::shared_ptr<Callback> ready;  // shared, so a round copies no callback
  };
  Id Add(const Waitable& waitable, uint32_t events, bool once, Callback ready);
  void ArmTimerFd();
  void RunDueTimers();

  int epoll_fd_ = -1;
  int timer_fd_ = -1;
  int signal_fd_ = -1;
  sigset_t previous_mask_{};
  bool quit_ = false;
  Callback reload_;
  Id next_id_ = 1;
  std::unordered_map<Id, Watch> watches_;
  EventLoopTimers timers_;
};

}  // namespace tollaven
