#pragma once

#include <cstdint>
#include <functional>

#include "platform/byte_channel.h"

namespace tollaven {

// One thread that waits on handles, timers and the stop signals, and runs one callback at a
// time. Nothing is polled: the loop sleeps until a handle is ready, a timer falls due or a
// stop is asked for. Callbacks may add and remove watches and timers, also their own.
class EventLoop {
 public:
  using Callback = std::function<void()>;
  using Id = uint64_t;
  virtual ~EventLoop() = default;

  // Calls `ready` whenever the handle is readable (or at its end, or failed: the callback's
  // read finds out which). Throws an Error when the handle cannot be watched. The waitable
  // must outlive the watch.
  virtual Id WatchReadable(const Waitable& waitable, Callback ready) = 0;
  // Calls `ready` once the handle is writable (a connection being made is complete or failed).
  virtual Id WatchWritable(const Waitable& waitable, Callback ready) = 0;
  // Ends a watch; an unknown or ended id is ignored. Must be called before the handle closes.
  virtual void Unwatch(Id id) = 0;

  // Calls `due` once, `delay_ms` from now on the monotonic clock.
  virtual Id StartTimer(int64_t delay_ms, Callback due) = 0;
  // Cancels a timer; an unknown, fired or cancelled id is ignored.
  virtual void CancelTimer(Id id) = 0;
  // Milliseconds on the monotonic clock.
  virtual int64_t NowMs() const = 0;

  // Runs until Quit. `stop` is called when the process is asked to end (SIGTERM, SIGINT; the
  // service manager's stop on Windows), and on a hang-up when no reload is set. Throws an Error
  // when waiting fails.
  virtual void Run(Callback stop) = 0;
  // Calls `reload` on the loop's thread whenever the process is asked to read its settings
  // again (SIGHUP on POSIX; nothing asks for it on Windows) while Run runs. Empty: a hang-up
  // is a stop.
  virtual void SetReload(Callback reload) = 0;
  // Ends Run once the running callback returns.
  virtual void Quit() = 0;
};

}  // namespace tollaven
