// The process entry of tollavencap.exe on Windows: the platform's facilities, and the command
// line handed to the capture program. A console program: "--interactive" runs in its console
// until Ctrl-C, and the service control manager starts it without one.

#include <windows.h>

#include <string>
#include <vector>

#include "capture/capture_program.h"
#include "platform/append_file-win32.h"
#include "platform/clock-win32.h"
#include "platform/event_log-win32.h"
#include "platform/event_loop-win32.h"
#include "platform/file_system-win32.h"
#include "platform/instance_lock-win32.h"
#include "platform/network-win32.h"
#include "platform/serial_port-win32.h"
#include "platform/service_host-win32.h"
#include "platform/service_notifier-win32.h"
#include "platform/wide-win32.h"
#include "platform/window-win32.h"
#include "util/report.h"

namespace tollaven {
namespace {

Win32ServiceNames CaptureServiceNames() {
  Win32ServiceNames names;
  names.name = L"VantresoTollavenCapture";
  names.display_name = L"Vantreso Tollaven Capture";
  names.event_source_key =
      L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\VantresoTollavenCapture";
  return names;
}

// The capture program's facilities on Windows, under the service control manager.
struct Win32CaptureFacilities {
  Win32FileSystem file_system;
  Win32AppendFiles append_files;
  Win32UtcClock wall_clock;
  Win32EventLoop loop;
  Win32Network network;
  Win32SerialPorts serial_ports;
  Win32InstanceLock instance_lock;
  // The program starts itself once RunService returns; the control manager's stop ends its
  // event loop.
  Win32ServiceHost service_host{
      file_system.ExecutablePath(), CaptureServiceNames(),
      Win32ServiceControls{nullptr, nullptr, [this] { loop.RequestStop(); }}};
  Win32ServiceNotifier notifier{service_host};
  ConsoleWindow window;
  // Only now, with every file published, does the service control manager learn that the
  // service stopped; a run that never got ready failed to start.
  void Finished() {
    if (!notifier.ready()) service_host.ReportStarted(false);
    service_host.ReportStopped();
  }
};

}  // namespace
}  // namespace tollaven

int wmain(int argc, wchar_t** argv) {
  using namespace tollaven;

  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(NarrowPath(argv[i]));
  const wchar_t* json_log = _wgetenv(L"TOLLAVEN_EVENT_LOG");
  // Under the service control manager the event log is the only place for entries; in every
  // other mode they are also written to standard error.
  Win32EventLog event_log(!arguments.empty(), json_log != nullptr ? NarrowPath(json_log) : "");
  event_log.set_source(L"VantresoTollavenCapture");
  ScopedEventLog installed(&event_log);
  return RunCaptureProgram<Win32CaptureFacilities>(arguments);
}
