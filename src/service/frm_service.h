#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/database.h"
#include "platform/env.h"
#include "platform/host_loop.h"
#include "platform/ini_reader.h"
#include "platform/regexp.h"
#include "service/command_line.h"
#include "service/module_variables.h"
#include "service/pass_status.h"
#include "util/report.h"

namespace tollaven {

// The host of the whole process: it owns the settings of the run, acts on the command line,
// and handles the service's Start and Stop, the timer and the window's load and unload.
// Every handler runs on the one thread of the host loop.
class frmService : public HostEvents {
 public:
  explicit frmService(Env& env) : env_(env) {}

  // Loads the window with the command-line arguments (without the program name), which acts on
  // them until the command or the run is over, then unloads it; returns the process's exit
  // status.
  int Main(const std::vector<std::string>& arguments);

  // The handlers. Each traps its own errors.
  // The load handler: seeds the generator, refuses to run beside another instance (except for
  // the commands that only print), and runs the mode the command line asks for; returns its
  // exit status (util/exit_status.h). Traps its errors: one is reported under "Load" and gives
  // 1. The commands that only print, an invalid argument and a refused second instance write
  // to the terminal only, never to the system log.
  int Form_Load(const std::vector<std::string>& arguments);
  // Closes the connection and releases the outside objects, each step tried on its own and its
  // failure ignored. Run once, when the mode is over.
  void Form_Unload();
  void oSVC_Start(bool& success);
  // Ends the host loop, after which the window unloads; a failure is ignored.
  void oSVC_Stop();
  void tmrServiceProcess_Timer();

  // HostEvents.
  void OnStart(bool& success) override;
  void OnStop() override;
  void OnClose() override;
  void OnTimer() override;

  const ModuleVariables& variables() const { return vars_; }
  // Passes run so far (each call of the timer handler that got past the tick count).
  int passes_run() const { return passes_run_; }

 private:
  std::string ExecutableFolder();
  void SeedRandom();
  // The commands that only print (--help, --version, --status, an invalid argument); returns
  // the exit status and throws what it does not trap.
  int RunPrintingCommand(Command command);
  // "--check": the settings' problems and the capture files tried; returns the exit status.
  int RunCheck(const std::vector<std::string>& capture_files);
  // The steps of the start; throws what fails it, a StartError with its exit status.
  void StartSteps();
  // One warning entry listing the keys of the service's section that are unknown or repeated;
  // none when there are none. The start goes on.
  void WarnOfIgnoredKeys(const IniReader& ini);
  // The end of a successful start: one warning when the marker of an earlier run says it ended
  // without a stop, then this run's marker. Traps its errors.
  void NoteRunStarted();
  // Writes the time now into this run's marker; a failure is ignored.
  void MarkRunAlive();
  // The local time now, "yyyy-mm-dd hh:nn:ss".
  std::string NowText();
  // One function per mode; each returns the process's exit status and throws what it does not
  // trap itself (to the load handler's trap).
  int PrintHelp(const std::string& folder);
  int PrintVersion();
  // "--refeed FILE": places a reject file in the data folder as a new capture file, which
  // the next pass (of the running service, or of --debug) stages as it stages any; see
  // RefeedRejectFile. Takes no lock, so it runs beside the service.
  int RunRefeed(const std::string& folder, const std::string& reject_file);
  int RunInteractive();
  int RunDebug();
  int RunInstallCommand(bool install, bool silent);
  int RunAsService();
  // Enables the timer and runs the host loop until a handler ends it: 1 when the service's
  // Start failed, otherwise 0.
  int RunLoop(HostLoop::Mode mode);
  // Asks the host loop to end once the running handler returns; a failure is ignored.
  void EndLoop();
  // Holds the data folder for this service, once it can: throws when another service holds it;
  // returns without the hold while the folder may not be written (the next call tries again).
  void HoldDataFolder();
  // One pass over the capture files and the staged rows; none while another service holds the
  // data folder (HoldDataFolder's error).
  void RunPass();
  // Leaves the trace of a pass: the metrics file, the status file and, as the service, the
  // service manager's status line. Each failure is reported and the others still tried; a
  // failure to write the metrics is one of the pass's errors in the status file and the status
  // line, and a failure to write the status file one in the status line and the next metrics.
  void RecordPass(PassRecord& pass);
  // After the first pass of a run that followed one that ended without a stop: one warning entry
  // with what the pass settled, kept for a debug run's summary. Nothing for any other pass.
  void SayWhatTheFirstPassSettled(const PassReport& report);
  // The outside objects, each made on first use through the Env. Throw what the Env throws.
  RegExp& RegExpEngine();
  DatabaseConnection& Database();

  Env& env_;
  ModuleVariables vars_;
  // The file system is the Env's, objFileSystem in the host's terms; these two belong here.
  std::unique_ptr<RegExp> objRegExp;
  std::unique_ptr<DatabaseConnection> cnDatabase;
  int32_t lngTickCount = 0;
  bool run_loop_ = false;
  HostLoop::Mode loop_mode_ = HostLoop::Mode::kService;
  // Set when the service's Start failed, which ends the loop with start_exit_status_.
  bool start_failed_ = false;
  // Whether HoldDataFolder has made the hold.
  bool data_folder_held_ = false;
  // The exit status of the last failed start: kExitConfig, kExitUnavailable or kExitFailure.
  int start_exit_status_ = 1;
  // Beside the status file while a run lives ("<status file>.running"), removed at a clean end.
  std::string run_marker_;
  bool run_marker_written_ = false;
  int passes_run_ = 0;
  // What the last pass did; printed after the pass of a debug run, with what it settled when it
  // was the first after a run that ended without a stop.
  std::string last_pass_summary_;
  std::vector<std::string> last_pass_settled_;
  // Whether the previous run ended without a stop, until the first pass has said what it
  // settled.
  bool unclean_end_ = false;
  // The errors that the last call of the timer handler trapped, its pass's among them: a debug
  // run's exit status.
  TrapReport tick_errors_;
  // Where each pass leaves its status, and the counters since the start.
  std::string status_path_;
  PassMetrics metrics_;
  // Whether metrics_ took the counters of earlier runs from the status file yet.
  bool totals_restored_ = false;
};

}  // namespace tollaven
