/*
 * Registers, removes and runs the process as a Windows service and keeps the service control
 * manager told of its state. RunService starts a dispatcher thread and waits for one of two
 * events: ServiceMain has run, or the dispatcher has returned. ServiceMain finds the object
 * through a global pointer and hands it to the control handler as context. State reports from
 * these callbacks and from the owner all pass through SetStatus, under one mutex. ReportStarted
 * must come before ReportStopped, which picks the exit code from the start's outcome and then
 * waits for the dispatcher to end.
 */
#include "platform/service_host-win32.h"

#include "platform/host_window-win32.h"
#include "platform/wide-win32.h"

namespace tollaven {
namespace {

// The one service of the process, for the callbacks of the service control manager.
Win32ServiceHost* g_service_host = nullptr;

// Sent with pending states only: how long the manager may wait for the next report before it takes
// the service for hung.
constexpr DWORD kPendingWaitHintMs = 30000;

// A service control manager handle that closes itself.
class ScHandle {
 public:
  // Takes ownership, null included, so a caller can wrap the result of an open call first and test
  // get() afterwards.
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  ~ScHandle() {
    if (h_ != nullptr) CloseServiceHandle(h_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

// The event source's registry key; false with the reason set when it could not be written.
bool AddEventSource(const wchar_t* source_key, const std::wstring& message_file,
                    std::string& failure) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, source_key, 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    failure = "could not register the event source: " + ErrorText(static_cast<DWORD>(status));
    return false;
  }
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  // The registry wants bytes with the terminating null: a path of 10 characters gives (10 + 1) * 2
  // = 22.
  const auto bytes = static_cast<DWORD>((message_file.size() + 1) * sizeof(wchar_t));
  status = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(message_file.c_str()), bytes);
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&types), sizeof(types));
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    failure = "could not register the event source: " + ErrorText(static_cast<DWORD>(status));
    return false;
  }
  return true;
}

// Reads the thread's last error, so call it straight after the failed call, before another one
// replaces the code.
std::string LastErrorOf(const std::string& what) { return what + ": " + ErrorText(GetLastError()); }

}  // namespace

Win32ServiceHost::Win32ServiceHost(std::string executable_path, Win32HostWindow& window)
    : Win32ServiceHost(
          std::move(executable_path), Win32ServiceNames{},
          Win32ServiceControls{[&window] { window.Create(); }, [&window] { window.PostStart(); },
                               [&window] { window.PostStop(); }}) {}

Win32ServiceHost::Win32ServiceHost(std::string executable_path, Win32ServiceNames names,
                                   Win32ServiceControls controls)
    : executable_path_(std::move(executable_path)), names_(names), controls_(std::move(controls)) {}

Win32ServiceHost::~Win32ServiceHost() {
  // A zero timeout only tests whether the dispatcher has ended. Either way the thread is no longer
  // joinable afterwards; destroying a joinable std::thread would terminate the process.
  JoinDispatcher(0);
  if (g_service_host == this) g_service_host = nullptr;
  // A dispatcher still running (detached) may yet set its event; the process's end closes it.
  if (detached_) return;
  if (main_running_ != nullptr) CloseHandle(main_running_);
  if (dispatcher_done_ != nullptr) CloseHandle(dispatcher_done_);
}

bool Win32ServiceHost::InstallService() {
  failure_.clear();
  const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (manager.get() == nullptr) {
    failure_ = LastErrorOf("could not open the service control manager");
    return false;
  }
  const std::wstring executable = WidePath(executable_path_);
  // Unquoted, a path like C:\Program Files\a.exe could be read as C:\Program with an argument.
  const std::wstring command = L"\"" + executable + L"\"";
  const ScHandle service(CreateServiceW(manager.get(), names_.name, names_.display_name,
                                        SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                        SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                        nullptr, nullptr, nullptr, nullptr, nullptr));
  if (service.get() == nullptr) {
    failure_ = LastErrorOf("could not create the service");
    return false;
  }
  if (!AddEventSource(names_.event_source_key, executable, failure_)) {
    // Half an installation is none: the service goes again.
    DeleteService(service.get());
    return false;
  }
  return true;
}

bool Win32ServiceHost::RemoveService() {
  failure_.clear();
  const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) {
    failure_ = LastErrorOf("could not open the service control manager");
    return false;
  }
  const ScHandle service(OpenServiceW(manager.get(), names_.name, DELETE));
  if (service.get() == nullptr) {
    failure_ = LastErrorOf("could not open the service");
    return false;
  }
  if (DeleteService(service.get()) == 0) {
    failure_ = LastErrorOf("could not delete the service");
    return false;
  }
  // The result is ignored: the service is already deleted, so a missing key does not fail the
  // removal.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, names_.event_source_key);
  return true;
}

bool Win32ServiceHost::RunService() {
  // For tollavensvc: ServiceMain posts Start to the window from the dispatcher's thread.
  if (controls_.prepare) controls_.prepare();
  // Set before the thread starts, as ServiceMain gets no context argument and reads this pointer.
  g_service_host = this;
  // Both events are manual-reset, so dispatcher_done_ stays set after the wait below and
  // JoinDispatcher can wait on it again.
  main_running_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  dispatcher_done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (main_running_ == nullptr || dispatcher_done_ == nullptr) return false;
  dispatcher_ = std::thread([this] {
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(names_.name), &ServiceMain},
                                    {nullptr, nullptr}};
    // Blocks while the service runs; returns at once when the service control manager did not
    // start the process.
    StartServiceCtrlDispatcherW(table);
    SetEvent(dispatcher_done_);
  });
  const HANDLE events[] = {main_running_, dispatcher_done_};
  // When both events are set the lower index wins, so a service that ran and ended quickly still
  // counts as having run.
  const DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
  if (which == WAIT_OBJECT_0) {
    std::lock_guard<std::mutex> lock(status_mutex_);
    // ServiceMain sets its event even when it could not register the handler, so the handle
    // decides the result.
    return status_handle_ != nullptr;
  }
  JoinDispatcher(INFINITE);
  return false;
}

void WINAPI Win32ServiceHost::ServiceMain(DWORD /*argc*/, LPWSTR* /*argv*/) {
  Win32ServiceHost* self = g_service_host;
  if (self == nullptr) return;
  const SERVICE_STATUS_HANDLE handle =
      RegisterServiceCtrlHandlerExW(self->names_.name, &ControlHandler, self);
  {
    std::lock_guard<std::mutex> lock(self->status_mutex_);
    self->status_handle_ = handle;
  }
  if (handle != nullptr) {
    // Reported before start is posted; otherwise a quick start could report SERVICE_RUNNING first
    // and have it overwritten by the pending state.
    self->SetStatus(SERVICE_START_PENDING);
    if (self->controls_.start) self->controls_.start();
  }
  // Comes last and on failure too: RunService then finds the handle stored and does not wait for a
  // start that never comes.
  SetEvent(self->main_running_);
}

DWORD WINAPI Win32ServiceHost::ControlHandler(DWORD control, DWORD /*event_type*/,
                                              void* /*event_data*/, void* context) {
  auto* self = static_cast<Win32ServiceHost*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      self->SetStatus(SERVICE_STOP_PENDING);
      if (self->controls_.stop) self->controls_.stop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      // Nothing to send: the manager already holds the last reported status.
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void Win32ServiceHost::SetStatus(DWORD state, DWORD win32_exit_code, DWORD specific_exit_code) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  // Without a handle the process does not run as the service, and after SERVICE_STOPPED the handle
  // must not be used again, so late reports are dropped.
  if (status_handle_ == nullptr || stopped_reported_) return;
  status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status_.dwCurrentState = state;
  status_.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status_.dwWin32ExitCode = win32_exit_code;
  status_.dwServiceSpecificExitCode = specific_exit_code;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  // Counts successive pending reports as progress and restarts after any other state: start
  // pending 1, running 0, stop pending 1, stopped 0.
  status_.dwCheckPoint = pending ? status_.dwCheckPoint + 1 : 0;
  status_.dwWaitHint = pending ? kPendingWaitHintMs : 0;
  SetServiceStatus(status_handle_, &status_);
  if (state == SERVICE_STOPPED) stopped_reported_ = true;
}

void Win32ServiceHost::ReportStatus(const std::string&) {}

void Win32ServiceHost::ReportStarted(bool success) {
  if (success) {
    SetStatus(SERVICE_RUNNING);
  } else {
    start_failed_ = true;  // SERVICE_STOPPED follows once the window unloaded
  }
}

void Win32ServiceHost::ReportStopped() {
  if (start_failed_) {
    // The manager reads the specific code only when the Win32 code is
    // ERROR_SERVICE_SPECIFIC_ERROR.
    SetStatus(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, kStartFailedExitCode);
  } else {
    SetStatus(SERVICE_STOPPED);
  }
  JoinDispatcher(10000);
}

void Win32ServiceHost::JoinDispatcher(DWORD timeout_ms) {
  // Makes repeated calls harmless: after a join or a detach, or when RunService never started the
  // thread, there is nothing to wait for.
  if (!dispatcher_.joinable()) return;
  if (WaitForSingleObject(dispatcher_done_, timeout_ms) == WAIT_OBJECT_0) {
    dispatcher_.join();
  } else {
    dispatcher_.detach();  // the process ends without waiting for the dispatcher
    detached_ = true;
  }
}

}  // namespace tollaven
