#include "platform/event_loop-timers.h"

#include <vector>

namespace tollaven {

void EventLoopTimers::Start(Id id, int64_t now_ms, int64_t delay_ms, Callback due) {
  const int64_t at = now_ms + (delay_ms < 0 ? 0 : delay_ms);
  timers_.emplace(std::make_pair(at, id), std::move(due));
  due_[id] = at;
}

void EventLoopTimers::Cancel(Id id) {
  const auto it = due_.find(id);
  if (it == due_.end()) return;
  timers_.erase({it->second, id});
  due_.erase(it);
}

void EventLoopTimers::RunDue(int64_t now_ms, const bool& quit) {
  // Only the timers due now; one started by a callback runs at the earliest on the next round.
  std::vector<Id> due;
  for (const auto& [key, callback] : timers_) {
    if (key.first > now_ms) break;
    due.push_back(key.second);
  }
  for (const Id id : due) {
    const auto it = due_.find(id);
    if (it == due_.end()) continue;  // cancelled by an earlier callback
    const auto node = timers_.find({it->second, id});
    Callback callback = std::move(node->second);
    timers_.erase(node);
    due_.erase(it);
    callback();
    if (quit) break;
  }
}

}  // namespace tollaven
