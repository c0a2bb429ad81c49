#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_events.h"
#include "capture/capture_settings.h"
#include "capture/capture_source.h"
#include "platform/env.h"
#include "staging/capture_file_names.h"
#include "util/report.h"

namespace tollaven {

class ProfileIniReader;

inline constexpr const char* kCaptureTitle = "Vantreso Tollaven Capture";
inline constexpr const char* kCaptureStatusFileName = "tollavencap.status";
// The folder beside the status file whose lock the running program holds.
inline constexpr const char* kCaptureLockFolderName = "tollavencap.lock";
// After the status file's name: the marker of a run that has not stopped, holding the time of
// its last status; a clean stop removes it.
inline constexpr const char* kRunMarkerSuffix = ".running";

// The capture program tollavencap: its command line, its start (settings, leftover files,
// sources), its run on the event loop with the service manager's notifications and the status
// file, and its stop. Every error is reported through the event log (event 123); nothing
// throws out of Main. Each procedure that traps is one TrapWith at its boundary; the helpers
// throw.
class CaptureProgram {
 public:
  // The facilities are the capture program's of `env` (Program::kCapture), the caller's.
  explicit CaptureProgram(Env& env) : env_(env) {}
  ~CaptureProgram();
  CaptureProgram(const CaptureProgram&) = delete;
  CaptureProgram& operator=(const CaptureProgram&) = delete;

  // Acts on the command-line arguments (without the program name) and returns the exit status
  // (util/exit_status.h): 0 on success, 64 for an invalid argument, 78 for settings that fail
  // the start, 69 for a data folder (or the status file's folder) that cannot be used, 75 when
  // another capture runs, --status's 0, 3 or 4, --check's 0 or 78, 1 for any other failure.
  // Traps: an error is reported (event 123) and gives its status. The commands that only print
  // (--help, --version, --status, --check), an invalid argument and a refused second instance
  // write to the terminal only, never to the system log.
  int Main(const std::vector<std::string>& arguments);

 private:
  enum class Mode { kService, kInteractive };
  // Main without its trap: throws an Error (a StartError with its exit status) when the run
  // cannot begin.
  int Act(const std::vector<std::string>& arguments);
  // --help, --version, --status (`status`), --check or an invalid argument; throws what it does
  // not trap.
  int RunPrintingCommand(const std::string& option, bool status);
  // "--check": the settings read as a start reads them, every problem named with its section,
  // key and line, and the folders the start writes in; no lock, nothing written. 0 or 78.
  int RunCheck();
  // Writes `time` into this run's marker; a failure is ignored.
  void MarkRunAlive(const std::string& time);
  int Run(Mode mode);
  // Start, trapped: returns whether the program started. Traps: a failed start is reported
  // (event 123), the sources set up so far are stopped, and the service manager hears of it.
  bool TryStart();
  // Loads the settings, publishes leftover files and sets up every source. Throws an Error
  // when the start fails.
  void Start();
  // Runs the event loop until the program stops; returns the exit status. Traps: an error
  // that leaves the loop is reported (event 123) and stops the program, with status 1.
  int RunLoop();
  void Stop();
  // The settings file, loaded; throws an Error when there is none.
  std::unique_ptr<ProfileIniReader> LoadIni();
  // Reads the settings again (a hang-up): a source whose settings did not change keeps its
  // connection and its file, and one waiting to try again tries now; a changed source is
  // stopped (its file published as at a stop) and started anew, a removed one stopped, a new
  // one started. A change of the writer's limits changes every source. Traps: settings that
  // cannot be read or are not valid are reported (event 123) and those in force stay.
  void Reload();
  // Reload without its trap.
  void ApplySettings(CaptureProgramSettings next);
  // Prints the status (as JSON when `json`): 0 when the program runs, 3 when it does not, 4
  // when that cannot be told. Throws an Error when the settings cannot be read.
  int PrintStatus(bool json);
  // The lock folder that belongs to the status file at `status_path`.
  std::string LockFolder(const std::string& status_path);
  std::string ExecutableFolder();
  // The path of the status file: beside the staging database that the service's
  // ConnectionString names.
  std::string StatusPath(class ProfileIniReader& ini, const std::string& folder);
  void OnSourceChanged();
  void WriteStatus();
  // Traps: a status file that cannot be written is reported once (event 123); the capture
  // goes on.
  void WriteStatusFile();
  std::string StatusLine() const;
  void PingWatchdog();

  Env& env_;
  std::string ini_path_;
  std::string data_folder_;
  std::string status_path_;
  CaptureProgramSettings settings_;
  std::unique_ptr<CaptureFileNames> names_;  // outlives the sources, whose writers use it
  CaptureContext context_;
  std::vector<std::unique_ptr<CaptureSource>> sources_;
  std::string started_at_;
  bool status_dirty_ = false;
  uint64_t status_timer_ = 0;
  uint64_t watchdog_timer_ = 0;
  int64_t watchdog_ms_ = 0;
  bool stopping_ = false;
  bool status_error_reported_ = false;
  // The exit status of a failed start: kExitConfig, kExitUnavailable or kExitFailure.
  int start_exit_status_ = 1;
  // Beside the status file while a run lives (kRunMarkerSuffix), removed at a clean stop.
  std::string run_marker_;
  bool run_marker_written_ = false;
};

// What a process entry of tollavencap does once it has its arguments and its event log:
// composes the facilities with `compose` (NewPlatformEnv for Program::kCapture), runs the program
// on them with the command-line arguments (without the program name) and, once the program has
// ended (every file published) while the facilities still live, tells the service manager that
// the service stopped. Returns the exit status. Traps: a facility that cannot be made, or any
// other error, is reported (event 123) and gives 1. The event log is the caller's to install.
int RunCaptureProgram(const std::function<std::unique_ptr<PlatformEnv>()>& compose,
                      const std::vector<std::string>& arguments);

}  // namespace tollaven
