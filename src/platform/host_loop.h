#pragma once

namespace tollaven {

// The handlers the host loop raises, one at a time on the one thread.
class HostEvents {
 public:
  virtual ~HostEvents() = default;
  // The service's Start event; the handler sets `success` to true when the service may run.
  virtual void OnStart(bool& success) = 0;
  // The service manager asked the service to stop.
  virtual void OnStop() = 0;
  // The user closed the interactive window.
  virtual void OnClose() = 0;
  // A tick of the timer. Ticks that fell due while a handler ran are raised once.
  virtual void OnTimer() = 0;
};

// The loop of the host window: the one thread that runs every handler, and its timer.
class HostLoop {
 public:
  enum class Mode { kService, kInteractive };
  virtual ~HostLoop() = default;
  // Starts the timer: the first tick a full period from now, then on a fixed schedule.
  virtual void EnableTimer(int period_ms) = 0;
  // Runs until Quit. In service mode it raises Start first.
  virtual void Run(HostEvents& events, Mode mode) = 0;
  // Ends Run once the handler that called it returns.
  virtual void Quit() = 0;
};

}  // namespace tollaven
