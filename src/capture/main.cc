// The process entry of tollavencap: the platform's facilities, and the command line handed to
// the capture program.

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/capture_program.h"
#include "capture_unit_template.h"
#include "platform/append_file-posix.h"
#include "platform/clock-posix.h"
#include "platform/event_log-posix.h"
#include "platform/event_loop-posix.h"
#include "platform/file_system-posix.h"
#include "platform/instance_lock-posix.h"
#include "platform/network-posix.h"
#include "platform/serial_port-posix.h"
#include "platform/service_host-posix.h"
#include "platform/service_notifier-posix.h"
#include "platform/window-posix.h"
#include "util/report.h"

namespace tollaven {
namespace {

// The capture program's facilities on Linux, under systemd.
struct PosixCaptureFacilities {
  PosixFileSystem file_system;
  PosixAppendFiles append_files;
  PosixUtcClock wall_clock;
  PosixEventLoop loop;
  PosixNetwork network;
  PosixSerialPorts serial_ports;
  PosixInstanceLock instance_lock;
  SystemdServiceHost service_host{file_system.ExecutablePath(), kCaptureUnitName,
                                  kCaptureUnitTemplate};
  SystemdNotifier notifier;
  TerminalWindow window;
  // systemd learns of the stop when the process ends.
  void Finished() {}
};

}  // namespace
}  // namespace tollaven

int main(int argc, char** argv) {
  using namespace tollaven;
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const char* json_log = std::getenv("TOLLAVEN_EVENT_LOG");
  // Under the service manager the journal is the only place for entries; in every other mode
  // they are also shown on the terminal.
  JournalEventLog event_log(!arguments.empty(), json_log != nullptr ? json_log : "");
  event_log.set_identifier("VantresoTollavenCapture");
  ScopedEventLog installed(&event_log);
  return RunCaptureProgram<PosixCaptureFacilities>(arguments);
}
