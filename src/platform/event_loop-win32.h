#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/event_loop-timers.h"
#include "platform/event_loop.h"

namespace tollaven {

// The event loop on WaitForMultipleObjects. Every waitable's handle is an event object (a
// socket's WSAEventSelect event, an overlapped read's event) that the object itself resets when
// it is read, accepted or finished; the loop only waits on it. The earliest timer is the wait's
// timeout, on the performance counter's clock, so an idle loop sleeps until a handle, a timer or
// a stop. One wait takes at most 63 handles (the system's limit of 64, less the stop event):
// a watch beyond them throws an Error.
//
// Stop: RequestStop (from any thread; the service's control handler calls it), and Ctrl-C,
// Ctrl-Break and the console window's closing while the loop exists, each make Run call its
// `stop` callback on the loop's thread. For the console's closing the system ends the process
// when the handler returns: it waits up to 4 s for Run to end first.
class Win32EventLoop : public EventLoop {
 public:
  // Throws an Error when the stop event cannot be made.
  Win32EventLoop();
  ~Win32EventLoop() override;
  Win32EventLoop(const Win32EventLoop&) = delete;
  Win32EventLoop& operator=(const Win32EventLoop&) = delete;

  Id WatchReadable(const Waitable& waitable, Callback ready) override;
  Id WatchWritable(const Waitable& waitable, Callback ready) override;
  void Unwatch(Id id) override;
  Id StartTimer(int64_t delay_ms, Callback due) override;
  void CancelTimer(Id id) override;
  int64_t NowMs() const override;
  // Throws an Error when waiting fails (a handle closed while it was watched).
  void Run(Callback stop) override;
  void Quit() override { quit_ = true; }
  void SetReload(Callback reload) override { reload_ = std::move(reload); }

  // From any thread, also before Run: the next (or running) Run calls its stop callback.
  // Never throws.
  void RequestStop();

 private:
  struct Watch {
    HANDLE handle = nullptr;
    bool once = false;
    std::shared_ptr<Callback> ready;  // shared, so a round copies no callback
  };
  Id Add(const Waitable& waitable, bool once, Callback ready);
  static BOOL WINAPI ConsoleHandler(DWORD control);

  HANDLE stop_event_ = nullptr;  // auto-reset: one request, one stop callback
  HANDLE done_event_ = nullptr;  // manual-reset: set when Run has ended
  bool quit_ = false;
  Callback reload_;
  Id next_id_ = 1;
  int64_t frequency_ = 1;
  std::map<Id, Watch> watches_;  // in the order they were made
  EventLoopTimers timers_;
};

}  // namespace tollaven
