// The composition of the POSIX platform: the real implementation of every interface of Env.

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/clock-posix.h"
#include "platform/env-common.h"
#include "platform/env.h"
#include "platform/event_log-posix.h"
#include "platform/file_system-posix.h"
#include "platform/guid-posix.h"
#include "platform/host_loop-posix.h"
#include "platform/instance_lock-posix.h"
#include "platform/service_host-posix.h"
#include "platform/standard_random.h"
#include "platform/window-posix.h"

namespace tollaven {
namespace {

class PosixEnv : public PlatformEnv {
 public:
  PosixEnv() : service_host_(file_system_.ExecutablePath()) {
    env_.file_system = &file_system_;
    ComposeCommonMakers(&env_);
    env_.clock = &clock_;
    env_.random = &random_;
    env_.guid = &guid_;
    env_.instance_lock = &instance_lock_;
    env_.service_host = &service_host_;
    env_.host_loop = &host_loop_;
    env_.window = &window_;
  }
  Env& env() override { return env_; }

 private:
  PosixFileSystem file_system_;
  PosixClock clock_;
  StandardRandom random_;
  PosixGuidGenerator guid_;
  PosixInstanceLock instance_lock_;
  SystemdServiceHost service_host_;
  PosixHostLoop host_loop_;
  TerminalWindow window_;
  Env env_;
};

}  // namespace

std::unique_ptr<EventLog> NewPlatformEventLog(bool echo_to_stderr) {
  const char* json_log = std::getenv("TOLLAVEN_EVENT_LOG");
  return std::make_unique<JournalEventLog>(echo_to_stderr, json_log != nullptr ? json_log : "");
}

std::unique_ptr<PlatformEnv> NewPlatformEnv(const std::string& /*window_title*/) {
  return std::make_unique<PosixEnv>();
}

}  // namespace tollaven
