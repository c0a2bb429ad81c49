#include "platform/event_loop-win32.h"

#include <atomic>
#include <string>

#include "base/error.h"
#include "platform/wide-win32.h"

namespace tollaven {
namespace {

// The loop that the console's handler stops: the one made last and not yet destroyed.
std::atomic<Win32EventLoop*> g_console_loop{nullptr};

constexpr DWORD kMaxWatches = MAXIMUM_WAIT_OBJECTS - 1;

[[noreturn]] void FailLast(const std::string& what) {
  throw Error(what + ": " + ErrorText(GetLastError()));
}

}  // namespace

Win32EventLoop::Win32EventLoop() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  frequency_ = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
  stop_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  done_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_event_ == nullptr || done_event_ == nullptr) {
    const DWORD error = GetLastError();
    if (stop_event_ != nullptr) CloseHandle(stop_event_);
    if (done_event_ != nullptr) CloseHandle(done_event_);
    throw Error("could not create the event loop: " + ErrorText(error));
  }
  g_console_loop = this;
  // A process without a console has no such events; the handler is then never called.
  SetConsoleCtrlHandler(&ConsoleHandler, TRUE);
}

Win32EventLoop::~Win32EventLoop() {
  Win32EventLoop* self = this;
  g_console_loop.compare_exchange_strong(self, nullptr);
  SetConsoleCtrlHandler(&ConsoleHandler, FALSE);
  CloseHandle(stop_event_);
  CloseHandle(done_event_);
}

BOOL WINAPI Win32EventLoop::ConsoleHandler(DWORD control) {
  switch (control) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      Win32EventLoop* loop = g_console_loop.load();
      if (loop == nullptr) return FALSE;
      loop->RequestStop();
      // The system ends the process once this returns from the closing of the console: the
      // files are published first, as far as the few seconds allow.
      if (control == CTRL_CLOSE_EVENT) WaitForSingleObject(loop->done_event_, 4000);
      return TRUE;
    }
    default:
      // A log-off or shutdown reaches a service through its service control manager.
      return FALSE;
  }
}

void Win32EventLoop::RequestStop() { SetEvent(stop_event_); }

EventLoop::Id Win32EventLoop::Add(const Waitable& waitable, bool once, Callback ready) {
  if (watches_.size() >= kMaxWatches) {
    throw Error("could not watch a handle: at most " + std::to_string(kMaxWatches) +
                " handles can be waited on");
  }
  const Id id = next_id_++;
  watches_[id] = Watch{reinterpret_cast<HANDLE>(waitable.Handle()), once,
                       std::make_shared<Callback>(std::move(ready))};
  return id;
}

EventLoop::Id Win32EventLoop::WatchReadable(const Waitable& waitable, Callback ready) {
  return Add(waitable, false, std::move(ready));
}

EventLoop::Id Win32EventLoop::WatchWritable(const Waitable& waitable, Callback ready) {
  return Add(waitable, true, std::move(ready));
}

void Win32EventLoop::Unwatch(Id id) { watches_.erase(id); }

int64_t Win32EventLoop::NowMs() const {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart / frequency_ * 1000 + now.QuadPart % frequency_ * 1000 / frequency_;
}

EventLoop::Id Win32EventLoop::StartTimer(int64_t delay_ms, Callback due) {
  const Id id = next_id_++;
  timers_.Start(id, NowMs(), delay_ms, std::move(due));
  return id;
}

void Win32EventLoop::CancelTimer(Id id) { timers_.Cancel(id); }

void Win32EventLoop::Run(Callback stop) {
  quit_ = false;
  ResetEvent(done_event_);
  std::vector<HANDLE> handles;
  std::vector<Id> ids;
  try {
    while (!quit_) {
      handles.assign(1, stop_event_);
      ids.assign(1, 0);
      for (const auto& [id, watch] : watches_) {
        handles.push_back(watch.handle);
        ids.push_back(id);
      }
      DWORD timeout = INFINITE;
      if (!timers_.empty()) {
        const int64_t wait = timers_.earliest() - NowMs();
        // Rounded up by a millisecond: a wait that ends early would only wait again.
        timeout = wait <= 0                       ? 0
                  : wait >= int64_t{INFINITE - 1} ? INFINITE - 1
                                                  : static_cast<DWORD>(wait + 1);
      }
      const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                  handles.data(), FALSE, timeout);
      if (result == WAIT_FAILED) FailLast("could not wait for events");
      if (result == WAIT_OBJECT_0) {
        if (stop) stop();
        continue;
      }
      if (result != WAIT_TIMEOUT) {
        // The system names the first ready handle; every other one ready now is served in the
        // same round, in the order of the watches, so that a busy source cannot starve the rest.
        const DWORD first = result - WAIT_OBJECT_0;
        for (size_t i = 1; i < handles.size() && !quit_; ++i) {
          const auto it = watches_.find(ids[i]);
          if (it == watches_.end()) continue;  // removed by an earlier callback of this round
          if (i != first && WaitForSingleObject(handles[i], 0) != WAIT_OBJECT_0) continue;
          const std::shared_ptr<Callback> callback = it->second.ready;
          if (it->second.once) watches_.erase(it);
          (*callback)();
        }
      }
      if (!quit_ && !timers_.empty() && timers_.earliest() <= NowMs()) {
        timers_.RunDue(NowMs(), quit_);
      }
    }
  } catch (...) {
    SetEvent(done_event_);
    throw;
  }
  SetEvent(done_event_);
}

}  // namespace tollaven
