#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>

#include "platform/event_loop.h"

namespace tollaven {

// The timers of an event loop, by due time in milliseconds on the loop's clock; the id breaks
// ties in the order the timers were started. The POSIX and the Windows loops keep theirs in
// one each and differ only in how they wait for the earliest.
class EventLoopTimers {
 public:
  using Callback = EventLoop::Callback;
  using Id = EventLoop::Id;

  // Adds the timer `id`, due `delay_ms` after `now_ms` (a negative delay is none).
  void Start(Id id, int64_t now_ms, int64_t delay_ms, Callback due);
  // Removes a timer; an unknown, fired or cancelled id is ignored.
  void Cancel(Id id);
  bool empty() const { return timers_.empty(); }
  // The earliest due time; only when there is a timer.
  int64_t earliest() const { return timers_.begin()->first.first; }
  // Runs and removes the timers due at `now_ms`, the earliest first. One that a callback starts
  // runs at the earliest on the next call, one that it cancels not at all; the round ends after
  // the callback that sets `quit`. A callback's exception leaves the rest for the next call.
  void RunDue(int64_t now_ms, const bool& quit);

 private:
  std::map<std::pair<int64_t, Id>, Callback> timers_;
  std::unordered_map<Id, int64_t> due_;
};

}  // namespace tollaven
