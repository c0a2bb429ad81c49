// The composition of the Windows platform: the real implementation of every interface of Env, for
// the service or for the capture program.

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/append_file-win32.h"
#include "platform/clock-win32.h"
#include "platform/env-common.h"
#include "platform/env.h"
#include "platform/event_log-win32.h"
#include "platform/event_loop-win32.h"
#include "platform/file_system-win32.h"
#include "platform/guid-win32.h"
#include "platform/host_window-win32.h"
#include "platform/instance_lock-win32.h"
#include "platform/network-win32.h"
#include "platform/serial_port-win32.h"
#include "platform/service_host-win32.h"
#include "platform/service_notifier-win32.h"
#include "platform/standard_random.h"
#include "platform/wide-win32.h"
#include "platform/window-win32.h"

namespace tollaven {
namespace {

constexpr const wchar_t* kCaptureServiceName = L"VantresoTollavenCapture";

Win32ServiceNames CaptureServiceNames() {
  Win32ServiceNames names;
  names.name = kCaptureServiceName;
  names.display_name = L"Vantreso Tollaven Capture";
  names.event_source_key =
      L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\VantresoTollavenCapture";
  return names;
}

// The service's own facilities: the host window is both the host loop and the window, and the
// service host posts Start and Stop to it.
struct Win32ServiceFacilities {
  Win32ServiceFacilities(const std::string& executable_path, const std::string& title)
      : window(title), service_host(executable_path, window) {}
  Win32Clock clock;
  StandardRandom random;
  Win32GuidGenerator guid;
  Win32HostWindow window;
  Win32ServiceHost service_host;
};

// The capture program's service as its process entry sees it: only when the process entry
// reports the stop, with every file published, does the service control manager learn that the
// service stopped, and a run that never got ready failed to start. Every other call goes to
// the host as it is.
class CaptureServiceHost : public ServiceHost {
 public:
  CaptureServiceHost(Win32ServiceHost& host, const Win32ServiceNotifier& notifier)
      : host_(host), notifier_(notifier) {}
  bool InstallService() override { return host_.InstallService(); }
  bool RemoveService() override { return host_.RemoveService(); }
  bool RunService() override { return host_.RunService(); }
  void ReportStarted(bool success) override { host_.ReportStarted(success); }
  void ReportStopped() override {
    if (!notifier_.ready()) host_.ReportStarted(false);
    host_.ReportStopped();
  }
  std::string FailureReason() const override { return host_.FailureReason(); }
  void ReportStatus(const std::string& line) override { host_.ReportStatus(line); }

 private:
  Win32ServiceHost& host_;
  const Win32ServiceNotifier& notifier_;
};

// The capture program's own facilities, under the service control manager: the program starts
// itself once RunService returns, and the manager's stop ends its event loop. A console
// program: its window is the console.
struct Win32CaptureFacilities {
  explicit Win32CaptureFacilities(const std::string& executable_path)
      : service_host(executable_path, CaptureServiceNames(),
                     Win32ServiceControls{nullptr, nullptr, [this] { loop.RequestStop(); }}) {}
  Win32AppendFiles append_files;
  Win32UtcClock wall_clock;
  Win32EventLoop loop;
  Win32Network network;
  Win32SerialPorts serial_ports;
  Win32ServiceHost service_host;
  Win32ServiceNotifier notifier{service_host};
  CaptureServiceHost reporting_host{service_host, notifier};
  ConsoleWindow window;
};

class Win32Env : public PlatformEnv {
 public:
  Win32Env(Program program, const std::string& title) {
    env_.file_system = &file_system_;
    env_.instance_lock = &instance_lock_;
    ComposeCommonMakers(&env_);
    const std::string executable_path = file_system_.ExecutablePath();
    if (program == Program::kService) {
      service_ = std::make_unique<Win32ServiceFacilities>(executable_path, title);
      env_.clock = &service_->clock;
      env_.random = &service_->random;
      env_.guid = &service_->guid;
      env_.service_host = &service_->service_host;
      env_.host_loop = &service_->window;
      env_.window = &service_->window;
    } else {
      capture_ = std::make_unique<Win32CaptureFacilities>(executable_path);
      env_.append_files = &capture_->append_files;
      env_.wall_clock = &capture_->wall_clock;
      env_.loop = &capture_->loop;
      env_.network = &capture_->network;
      env_.serial_ports = &capture_->serial_ports;
      env_.service_host = &capture_->reporting_host;
      env_.notifier = &capture_->notifier;
      env_.window = &capture_->window;
    }
  }
  Env& env() override { return env_; }

 private:
  Win32FileSystem file_system_;
  Win32InstanceLock instance_lock_;
  std::unique_ptr<Win32ServiceFacilities> service_;
  std::unique_ptr<Win32CaptureFacilities> capture_;
  Env env_;
};

}  // namespace

std::unique_ptr<EventLog> NewPlatformEventLog(Program program, bool echo_to_stderr) {
  const wchar_t* json_log = _wgetenv(L"TOLLAVEN_EVENT_LOG");
  auto log = std::make_unique<Win32EventLog>(echo_to_stderr,
                                             json_log != nullptr ? NarrowPath(json_log) : "");
  if (program == Program::kCapture) log->set_source(kCaptureServiceName);
  return log;
}

std::unique_ptr<PlatformEnv> NewPlatformEnv(Program program, const std::string& title) {
  return std::make_unique<Win32Env>(program, title);
}

}  // namespace tollaven
