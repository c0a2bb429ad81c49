// The composition of the Windows platform: the real implementation of every interface of Env.

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/clock-win32.h"
#include "platform/env-common.h"
#include "platform/env.h"
#include "platform/event_log-win32.h"
#include "platform/file_system-win32.h"
#include "platform/guid-win32.h"
#include "platform/host_window-win32.h"
#include "platform/instance_lock-win32.h"
#include "platform/service_host-win32.h"
#include "platform/standard_random.h"
#include "platform/wide-win32.h"

namespace tollaven {
namespace {

// The host window is both the host loop and the window; the service host posts Start and Stop
// to it.
class Win32Env : public PlatformEnv {
 public:
  explicit Win32Env(const std::string& window_title)
      : window_(window_title), service_host_(file_system_.ExecutablePath(), window_) {
    env_.file_system = &file_system_;
    ComposeCommonMakers(&env_);
    env_.clock = &clock_;
    env_.random = &random_;
    env_.guid = &guid_;
    env_.instance_lock = &instance_lock_;
    env_.service_host = &service_host_;
    env_.host_loop = &window_;
    env_.window = &window_;
  }
  Env& env() override { return env_; }

 private:
  Win32FileSystem file_system_;
  Win32Clock clock_;
  StandardRandom random_;
  Win32GuidGenerator guid_;
  Win32InstanceLock instance_lock_;
  Win32HostWindow window_;
  Win32ServiceHost service_host_;
  Env env_;
};

}  // namespace

std::unique_ptr<EventLog> NewPlatformEventLog(bool echo_to_stderr) {
  const wchar_t* json_log = _wgetenv(L"TOLLAVEN_EVENT_LOG");
  return std::make_unique<Win32EventLog>(echo_to_stderr,
                                         json_log != nullptr ? NarrowPath(json_log) : "");
}

std::unique_ptr<PlatformEnv> NewPlatformEnv(const std::string& window_title) {
  return std::make_unique<Win32Env>(window_title);
}

}  // namespace tollaven
