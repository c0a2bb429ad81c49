/*
 * Runs callbacks for ready handles, due timers and signals from one epoll set, on the thread that
 * calls Run. A single timerfd serves all timers and is armed for the earliest in timers_, while
 * SIGTERM, SIGINT and SIGHUP arrive through a signalfd. Watches and timers draw their ids from
 * next_id_, and a watch's id is also its epoll tag, by which Run finds it in watches_. Setting
 * quit_ ends Run after the current callback.
 */
#include "platform/event_loop-posix.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"

namespace tollaven {
namespace {

// The ids of the loop's own descriptors in epoll's data field; watches count from 1.
constexpr uint64_t kTimerTag = 0;
constexpr uint64_t kSignalTag = ~uint64_t{0};

// Call it directly after the failed call, since the message is taken from errno.
[[noreturn]] void Fail(const char* what) {
  throw Error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

PosixEventLoop::PosixEventLoop() {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) Fail("could not create the event loop");
  timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timer_fd_ < 0) Fail("could not create a timer");
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // Blocked signals wait to be read from the signalfd; unblocked, SIGTERM would by default end the
  // process before stop could run. Threads inherit the mask from the one that starts them, so
  // build the loop before starting others.
  if (sigprocmask(SIG_BLOCK, &set, &previous_mask_) != 0) Fail("could not block signals");
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd_ < 0) Fail("could not open signalfd");
  epoll_event timer_event{};
  timer_event.events = EPOLLIN;
  timer_event.data.u64 = kTimerTag;
  epoll_event signal_event{};
  signal_event.events = EPOLLIN;
  signal_event.data.u64 = kSignalTag;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, timer_fd_, &timer_event) != 0 ||
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, signal_fd_, &signal_event) != 0) {
    Fail("could not watch the timer");
  }
}

PosixEventLoop::~PosixEventLoop() {
  if (signal_fd_ >= 0) {
    ::close(signal_fd_);
    // A signal still pending is delivered once the old mask unblocks it, with its ordinary effect.
    sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
  }
  if (timer_fd_ >= 0) ::close(timer_fd_);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

EventLoop::Id PosixEventLoop::Add(const Waitable& waitable, uint32_t events, bool once,
                                  Callback ready) {
  const Id id = next_id_++;
  const int fd = static_cast<int>(waitable.Handle());
  epoll_event event{};
  event.events = events;
  event.data.u64 = id;
  // Epoll accepts a descriptor only once per set, so a second watch on the same handle throws
  // until the first is removed. The throw comes before watches_ gains an entry.
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) Fail("could not watch a handle");
  watches_[id] = Watch{fd, once, std::make_shared<Callback>(std::move(ready))};
  return id;
}

EventLoop::Id PosixEventLoop::WatchReadable(const Waitable& waitable, Callback ready) {
  // EPOLLRDHUP also wakes the watch when the peer shuts down its sending side. Readiness is
  // level-triggered, so a callback that leaves data unread is called again.
  return Add(waitable, EPOLLIN | EPOLLRDHUP, false, std::move(ready));
}

EventLoop::Id PosixEventLoop::WatchWritable(const Waitable& waitable, Callback ready) {
  // One-shot, because a socket with room to send stays writable and would wake the loop without
  // pause.
  return Add(waitable, EPOLLOUT, true, std::move(ready));
}

// Unknown ids are ignored, such as that of a one-shot watch that has fired. Unwatch before closing
// the handle: if its descriptor number were reused, the removal would hit the newer watch.
void PosixEventLoop::Unwatch(Id id) {
  const auto it = watches_.find(id);
  if (it == watches_.end()) return;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
  watches_.erase(it);
}

int64_t PosixEventLoop::NowMs() const {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

EventLoop::Id PosixEventLoop::StartTimer(int64_t delay_ms, Callback due) {
  const Id id = next_id_++;
  timers_.Start(id, NowMs(), delay_ms, std::move(due));
  // The new timer may be due before the one the timerfd is armed for.
  ArmTimerFd();
  return id;
}

void PosixEventLoop::CancelTimer(Id id) {
  timers_.Cancel(id);
  // The timerfd may stay armed for the cancelled time; it then wakes the loop once for nothing.
}

void PosixEventLoop::ArmTimerFd() {
  // Left all zero when no timer remains, which disarms the timerfd.
  itimerspec schedule{};
  if (!timers_.empty()) {
    const int64_t at = timers_.earliest();
    // An absolute time on the monotonic clock; 0 would disarm, so a past time becomes 1 ns.
    schedule.it_value.tv_sec = at / 1000;
    // For at = 1234567 this sets 1234 s and 567000000 ns.
    schedule.it_value.tv_nsec = static_cast<long>(at % 1000) * 1000000L;
    if (schedule.it_value.tv_sec == 0 && schedule.it_value.tv_nsec == 0) {
      schedule.it_value.tv_nsec = 1;
    }
  }
  if (::timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &schedule, nullptr) != 0) {
    Fail("could not arm a timer");
  }
}

void PosixEventLoop::RunDueTimers() {
  uint64_t expirations = 0;
  // Reading clears the expiry; left unread, it would keep the descriptor ready and the loop awake.
  // The descriptor is non-blocking, so the read ends the loop once nothing is left.
  while (::read(timer_fd_, &expirations, sizeof(expirations)) > 0) {
  }
  timers_.RunDue(NowMs(), quit_);
  ArmTimerFd();
}

void PosixEventLoop::Run(Callback stop) {
  // A quit requested before Run starts is therefore forgotten.
  quit_ = false;
  constexpr int kMaxEvents = 32;
  epoll_event events[kMaxEvents];
  while (!quit_) {
    const int n = ::epoll_wait(epoll_fd_, events, kMaxEvents, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("could not wait for events");
    }
    // Watches first, in the order the kernel gave them, then the due timers.
    bool timer_ready = false;
    // Events left over when quit_ is set are not lost: while their handles stay ready, the next
    // Run gets them again.
    for (int i = 0; i < n && !quit_; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == kTimerTag) {
        timer_ready = true;
      } else if (tag == kSignalTag) {
        // Each signal that waits, in turn: a hang-up asks for a reload, the others for a stop.
        signalfd_siginfo info{};
        // All waiting signals are drained first, so several lead to one callback, and a stop
        // outranks a reload. SIGHUP counts as a stop when no reload_ is set.
        bool stop_asked = false;
        bool reload_asked = false;
        while (::read(signal_fd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
          if (info.ssi_signo == SIGHUP && reload_) {
            reload_asked = true;
          } else {
            stop_asked = true;
          }
        }
        if (stop_asked) {
          if (stop) stop();
        } else if (reload_asked) {
          reload_();
        }
      } else {
        const auto it = watches_.find(tag);
        if (it == watches_.end()) continue;  // removed by an earlier callback of this round
        // Held here: the callback may remove its own watch.
        const std::shared_ptr<Callback> callback = it->second.ready;
        // Removed before the call, so that the callback can watch the same handle again.
        if (it->second.once) Unwatch(tag);
        (*callback)();
      }
    }
    // Timers wait until the watches have run, so a watch callback can still cancel one that is
    // due.
    if (timer_ready && !quit_) RunDueTimers();
  }
}

}  // namespace tollaven
