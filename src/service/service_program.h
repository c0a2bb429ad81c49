#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

namespace tollaven {

// What a process entry of tollavensvc does once it has its arguments and its event log:
// composes the facilities with `compose` (NewPlatformEnv, or a test build's composition around
// it), runs the host window on them with the command-line arguments (without the program name)
// and, once the window has unloaded, tells the service manager that the service stopped.
// Returns the window's exit status. Traps: what fails before the window loads (a facility that
// cannot be made) is reported as the load handler's ("Load") and gives 1. The event log is the
// caller's to install; the facilities live until the stop has been reported.
int RunServiceProgram(const std::function<std::unique_ptr<PlatformEnv>()>& compose,
                      const std::vector<std::string>& arguments);

}  // namespace tollaven
