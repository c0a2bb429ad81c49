#pragma once

#include <vector>

#include "platform/host_loop.h"

namespace tollaven {

// Raises Start in service mode, then a scripted series of events until a handler calls Quit,
// then ends as if the window had been closed.
class FakeHostLoop : public HostLoop {
 public:
  enum class Event { kStop, kClose, kTimer };

  void HoldStopRequests() override { held = true; }
  void EnableTimer(int period_ms) override { timer_period_ms = period_ms; }
  void Run(HostEvents& events, Mode mode) override {
    ran = true;
    ran_mode = mode;
    quit = false;
    if (mode == Mode::kService) {
      bool success = false;
      events.OnStart(success);
    }
    for (const Event e : script) {
      if (quit) break;
      switch (e) {
        case Event::kStop:
          events.OnStop();
          break;
        case Event::kClose:
          events.OnClose();
          break;
        case Event::kTimer:
          events.OnTimer();
          break;
      }
    }
  }
  void Quit() override {
    quit = true;
    ++quits;
  }

  std::vector<Event> script;
  int timer_period_ms = 0;  // 0 while the timer is disabled
  bool held = false;        // HoldStopRequests was called
  bool ran = false;
  Mode ran_mode = Mode::kService;
  bool quit = false;
  int quits = 0;
};

}  // namespace tollaven
