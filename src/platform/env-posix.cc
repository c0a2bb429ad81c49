// The composition of the POSIX platform: the real implementation of every interface of Env, for
// the service or for the capture program.

#include <cstdlib>
#include <memory>
#include <string>

#include "capture_unit_template.h"
#include "platform/append_file-posix.h"
#include "platform/clock-posix.h"
#include "platform/env-common.h"
#include "platform/env.h"
#include "platform/event_log-posix.h"
#include "platform/event_loop-posix.h"
#include "platform/file_system-posix.h"
#include "platform/guid-posix.h"
#include "platform/host_loop-posix.h"
#include "platform/instance_lock-posix.h"
#include "platform/network-posix.h"
#include "platform/serial_port-posix.h"
#include "platform/service_host-posix.h"
#include "platform/service_notifier-posix.h"
#include "platform/standard_random.h"
#include "platform/window-posix.h"

namespace tollaven {
namespace {

// The service's own facilities, under systemd.
struct PosixServiceFacilities {
  explicit PosixServiceFacilities(const std::string& executable_path)
      : service_host(executable_path) {}
  PosixClock clock;
  StandardRandom random;
  PosixGuidGenerator guid;
  SystemdServiceHost service_host;
  PosixHostLoop host_loop;
};

// The capture program's own facilities, under systemd, which learns of the stop when the
// process ends.
struct PosixCaptureFacilities {
  // The capture passes its own unit name and template to the host, where the service relies on the
  // one-argument constructor.
  explicit PosixCaptureFacilities(const std::string& executable_path)
      : service_host(executable_path, kCaptureUnitName, kCaptureUnitTemplate) {}
  PosixAppendFiles append_files;
  PosixUtcClock wall_clock;
  // Members are destroyed in reverse order of declaration, so the network and the serial ports go
  // while the loop still exists.
  PosixEventLoop loop;
  PosixNetwork network;
  PosixSerialPorts serial_ports;
  SystemdServiceHost service_host;
  SystemdNotifier notifier;
};

// Owns the facilities and the Env that points into them. A copy of that Env holds the same raw
// pointers, so it too must not be used after this object is gone.
class PosixEnv : public PlatformEnv {
 public:
  explicit PosixEnv(Program program) {
    env_.file_system = &file_system_;
    env_.instance_lock = &instance_lock_;
    env_.window = &window_;
    ComposeCommonMakers(&env_);
    // Read once, ahead of the branch, because the service host of either program is built from it.
    // If it throws, construction fails and the members built so far are destroyed.
    const std::string executable_path = file_system_.ExecutablePath();
    // Only the chosen program's struct is created; the other unique_ptr stays empty and its Env
    // pointers keep their null defaults. For kCapture, for example, clock and host_loop remain
    // null while wall_clock and loop are set.
    if (program == Program::kService) {
      service_ = std::make_unique<PosixServiceFacilities>(executable_path);
      env_.clock = &service_->clock;
      env_.random = &service_->random;
      env_.guid = &service_->guid;
      env_.service_host = &service_->service_host;
      env_.host_loop = &service_->host_loop;
    } else {
      capture_ = std::make_unique<PosixCaptureFacilities>(executable_path);
      env_.append_files = &capture_->append_files;
      env_.wall_clock = &capture_->wall_clock;
      env_.loop = &capture_->loop;
      env_.network = &capture_->network;
      env_.serial_ports = &capture_->serial_ports;
      env_.service_host = &capture_->service_host;
      env_.notifier = &capture_->notifier;
    }
  }
  Env& env() override { return env_; }

 private:
  PosixFileSystem file_system_;
  PosixInstanceLock instance_lock_;
  TerminalWindow window_;
  std::unique_ptr<PosixServiceFacilities> service_;
  std::unique_ptr<PosixCaptureFacilities> capture_;
  // Declared last so that it is destroyed first, before the objects its pointers refer to.
  Env env_;
};

}  // namespace

std::unique_ptr<EventLog> NewPlatformEventLog(Program program, bool echo_to_stderr) {
  const char* json_log = std::getenv("TOLLAVEN_EVENT_LOG");
  // getenv returns null for an unset variable, and a string must not be built from null, so empty
  // text stands in for it. Only the capture then replaces the log's default identifier.
  auto log = std::make_unique<JournalEventLog>(echo_to_stderr, json_log != nullptr ? json_log : "");
  if (program == Program::kCapture) log->set_identifier("VantresoTollavenCapture");
  return log;
}

std::unique_ptr<PlatformEnv> NewPlatformEnv(Program program, const std::string& /*title*/) {
  return std::make_unique<PosixEnv>(program);
}

}  // namespace tollaven
