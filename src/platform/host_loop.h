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
//
// Every implementation (and the fake) raises the events in this order:
//   - In service mode Start comes first, before any tick and any Stop. Where it comes from is
//     the platform's affair: the POSIX loop raises it as Run begins; on Windows the service
//     manager's thread posts it before RunService returns. Interactive mode has no Start.
//   - Then the ticks of the timer once it is enabled, and Stop (service mode) or Close
//     (interactive mode) when the service manager or the user asks; a Stop or Close that falls
//     due together with a tick is raised before it.
//   - The handler that calls Quit is the last one raised: Run returns once it returned.
class HostLoop {
 public:
  enum class Mode { kService, kInteractive };
  virtual ~HostLoop() = default;
  // From now on a request to stop or close (on POSIX SIGTERM, SIGINT and SIGHUP) waits until Run
  // raises it instead of ending the process at once, so that one that comes during a start made
  // before Run (interactive mode) is raised as Run begins. Run holds them itself; nothing
  // releases them.
  virtual void HoldStopRequests() = 0;
  // Starts the timer: the first tick a full period from now, then on a fixed schedule.
  virtual void EnableTimer(int period_ms) = 0;
  // Runs the handlers in the order above until Quit.
  virtual void Run(HostEvents& events, Mode mode) = 0;
  // Ends Run once the handler that called it returns.
  virtual void Quit() = 0;
};

}  // namespace tollaven
