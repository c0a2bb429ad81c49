#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/service_host.h"

namespace tollaven {

class Win32HostWindow;

inline constexpr const wchar_t* kServiceName = L"VantresoTollavenService";
inline constexpr const wchar_t* kServiceDisplayName = L"Vantreso Tollaven Service";
// The registry key of the event source, under HKEY_LOCAL_MACHINE.
inline constexpr const wchar_t* kEventSourceKey =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\VantresoTollavenService";

// The names a service is registered under.
struct Win32ServiceNames {
  const wchar_t* name = kServiceName;
  const wchar_t* display_name = kServiceDisplayName;
  const wchar_t* event_source_key = kEventSourceKey;  // under HKEY_LOCAL_MACHINE
};

// Where the service control manager's Start and Stop go: `prepare` runs on the thread of
// RunService before the dispatcher starts, `start` on the dispatcher's thread once ServiceMain
// runs, `stop` on the control handler's thread. None may throw but `prepare`.
struct Win32ServiceControls {
  std::function<void()> prepare;
  std::function<void()> start;
  std::function<void()> stop;
};

// The service under the Windows service control manager. "--install" registers it (automatic
// start, the LocalSystem account, the executable's path quoted) and the event source with the
// executable as its message file; "--remove" deletes both.
//
// StartServiceCtrlDispatcher blocks, so it runs on a thread of its own: RunService returns true
// once ServiceMain runs (it posts Start to the host window) and false when the dispatcher fails,
// for example when the process was not started by the service control manager. The control
// handler posts Stop. SERVICE_STOPPED is reported by ReportStopped, after the window unloaded;
// after a failed start it carries a service-specific exit code.
class Win32ServiceHost : public ServiceHost {
 public:
  // tollavensvc: the service VantresoTollavenService, its Start and Stop posted to the window.
  Win32ServiceHost(std::string executable_path, Win32HostWindow& window);
  // Any other service of the installation, with its names and controls.
  Win32ServiceHost(std::string executable_path, Win32ServiceNames names,
                   Win32ServiceControls controls);
  ~Win32ServiceHost() override;
  Win32ServiceHost(const Win32ServiceHost&) = delete;
  Win32ServiceHost& operator=(const Win32ServiceHost&) = delete;

  bool InstallService() override;
  bool RemoveService() override;
  bool RunService() override;
  void ReportStarted(bool success) override;
  std::string FailureReason() const override { return failure_; }
  // The service control manager shows no status text: nothing.
  void ReportStatus(const std::string& line) override;
  // Tells the service control manager that the service stopped, then lets the dispatcher end.
  void ReportStopped() override;

  // The exit code of a service whose start failed.
  static constexpr DWORD kStartFailedExitCode = 1;

 private:
  static void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
  static DWORD WINAPI ControlHandler(DWORD control, DWORD event_type, void* event_data,
                                     void* context);
  void SetStatus(DWORD state, DWORD win32_exit_code = NO_ERROR, DWORD specific_exit_code = 0);
  void JoinDispatcher(DWORD timeout_ms);

  std::string executable_path_;
  Win32ServiceNames names_;
  Win32ServiceControls controls_;
  std::thread dispatcher_;
  HANDLE main_running_ = nullptr;     // set once ServiceMain ran
  HANDLE dispatcher_done_ = nullptr;  // set once StartServiceCtrlDispatcher returned
  std::mutex status_mutex_;
  SERVICE_STATUS_HANDLE status_handle_ = nullptr;
  SERVICE_STATUS status_{};
  bool start_failed_ = false;
  bool stopped_reported_ = false;
  bool detached_ = false;
  std::string failure_;
};

}  // namespace tollaven
