#include "service/frm_service.h"

#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "export/process_records.h"
#include "ingest/capture_file_size.h"
#include "ingest/capture_pass.h"
#include "pass/pass.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/ini_reader.h"
#include "platform/instance_lock.h"
#include "platform/path.h"
#include "platform/random.h"
#include "platform/service_host.h"
#include "platform/window.h"
#include "service/capture_check.h"
#include "service/command_line.h"
#include "service/record_pattern.h"
#include "service/settings.h"
#include "service/settings_check.h"
#include "service/status_report.h"
#include "staging/data_folder.h"
#include "staging/file_names.h"
#include "util/exit_status.h"
#include "util/installation.h"
#include "util/json_text.h"
#include "util/number.h"
#include "util/report.h"
#include "util/settings_keys.h"
#include "util/start_error.h"
#include "util/terminal_event_log.h"

namespace tollaven {
namespace {

// The timer handler's name, under which a pass reports its errors.
constexpr const char* kTimerProcedure = "tmrServiceProcess_Timer";

// The host loop's timer ticks once a minute; a pass runs every Interval ticks.
constexpr int kTimerPeriodMs = 60000;

constexpr const char* kInteractiveLabel =
    "Service running in interactive mode. Use this mode only for debugging purposes.";

// The usage that "--help" prints, line by line.
std::vector<std::string> HelpLines(const std::string& folder) {
  return {
      "Usage: tollavensvc [OPTION]",
      "Vantreso Tollaven Service " + VersionText() +
          ": PBX call-detail records into export files for billing.",
      "The whole command line is one option; case and surrounding blanks do not matter.",
      "",
      "  (none)           run as the service, started by the service manager",
      "  --interactive    run in the foreground with the timer until it is ended",
      "  --debug          load the settings, run one pass at once, print its summary, end",
      "  --install        register the service and enable it (--silentinstall: no message)",
      "  --remove         disable the service and unregister it (--silentremove: no message)",
      "  --help           print this help and end",
      "  --version        print the version and end",
      "  --check          check the settings as a start reads them, without a lock and",
      "                   writing nothing; exit status 0 when all is well, 78 otherwise",
      "  --check FILE...  the same, and try each capture FILE in a pass in memory: its",
      "                   records, their export lines and what it would set aside (65)",
      "  --status         print what waits in the staging table and the folders, and the",
      "                   last pass; --status --json: the same as one JSON object",
      "  --refeed FILE    put a (mended) reject file back into the data folder, for the",
      "                   next pass to stage; takes no lock",
      "",
      "Files beside the executable, in " + folder + ":",
      "  " + std::string(kIniFileName) + "  the settings, section [" + kIniSection + "]",
      "  data/            capture files in (N_...." + std::string(kCaptureSuffix) +
          "), export files out (" + std::string(kExportSuffix) + ")",
      "  tollaven.dat     the staging database, unless ConnectionString names another",
      "",
      "Every report goes to the system log under VantresoTollavenService (on Linux",
      "journalctl -t VantresoTollavenService). More in the manual page tollavensvc(8) and",
      "the README.",
  };
}

// What the first pass after a run that ended without a stop settled, as the lines of its entry
// and of a debug run's summary: a line that says so, then one line per file (at most
// kMostSettledLines, then how many more).
std::vector<std::string> SettledLines(const PassReport& report) {
  constexpr size_t kMostSettledLines = 20;
  if (report.settled.empty()) {
    return {
        "The first pass after the run that ended without a stop found nothing of it "
        "unfinished"};
  }
  std::vector<std::string> lines = {
      "The first pass after the run that ended without a stop settled what it left:"};
  for (size_t i = 0; i < report.settled.size() && i < kMostSettledLines; ++i) {
    lines.push_back(report.settled[i]);
  }
  if (report.settled.size() > kMostSettledLines) {
    lines.push_back("and " + std::to_string(report.settled.size() - kMostSettledLines) +
                    " files more");
  }
  return lines;
}

}  // namespace

// The exit status is fixed before the unload, so trouble while releasing objects cannot change it.
int frmService::Main(const std::vector<std::string>& arguments) {
  const int exit_status = Form_Load(arguments);
  Form_Unload();
  return exit_status;
}

std::string frmService::ExecutableFolder() {
  return env_.file_system->ParentFolder(env_.file_system->ExecutablePath());
}

int frmService::Form_Load(const std::vector<std::string>& arguments) {
  const Command command = ParseCommandLine(arguments);
  switch (command) {
    case Command::kHelp:
    case Command::kVersion:
    case Command::kStatus:
    case Command::kStatusJson:
    case Command::kCheck:
    case Command::kInvalid: {
      // These only print: they take no lock, so they also run beside a running instance, and
      // what they report is the terminal's, not the service's log.
      TerminalEventLog terminal(*env_.window);
      ScopedEventLog installed(&terminal);
      const int fallback =
          command == Command::kStatus || command == Command::kStatusJson ? kStatusUnknown : 1;
      return Trap("Load", fallback, [&] {
        SeedRandom();
        if (command == Command::kCheck) {
          return RunCheck(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
        }
        return RunPrintingCommand(command);
      });
    }
    default:
      break;
  }
  return Trap("Load", kExitFailure, [&] {
    SeedRandom();
    const std::string folder = ExecutableFolder();
    // Takes no lock either: it hands a file to the running service's next pass.
    if (command == Command::kRefeed) return RunRefeed(folder, arguments[1]);
    if (!env_.instance_lock->TryAcquire(folder)) {
      // The running instance's log is not this process's to write in.
      env_.window->PrintErrorLine("Service already running.");
      return kExitAlreadyRunning;
    }

    vars_.strDataFolder = env_.file_system->BuildPath(folder, "data/");
    switch (command) {
      case Command::kInteractive:
        return RunInteractive();
      case Command::kDebug:
        return RunDebug();
      case Command::kInstall:
      case Command::kRemove:
        return RunInstallCommand(command == Command::kInstall, false);
      case Command::kSilentInstall:
      case Command::kSilentRemove:
        return RunInstallCommand(command == Command::kSilentInstall, true);
      default:
        return RunAsService();
    }
  });
}

void frmService::SeedRandom() {
  const LocalDateTime now = env_.clock->Now();
  env_.random->Seed(static_cast<uint64_t>(now.hour * 3600 + now.minute * 60 + now.second));
}

int frmService::RunPrintingCommand(Command command) {
  const std::string folder = ExecutableFolder();
  switch (command) {
    case Command::kHelp:
      return PrintHelp(folder);
    case Command::kVersion:
      return PrintVersion();
    case Command::kStatus:
    case Command::kStatusJson:
      return PrintStatus(env_, folder, env_.file_system->BuildPath(folder, "data/"),
                         command == Command::kStatusJson);
    default:
      env_.window->PrintErrorLine("Invalid command-line argument");
      env_.window->PrintErrorLine("Try 'tollavensvc --help' for the options.");
      return kExitUsage;
  }
}

int frmService::RunCheck(const std::vector<std::string>& capture_files) {
  const std::string folder = ExecutableFolder();
  const SettingsCheck check = CheckSettings(env_, folder, RegExpEngine());
  for (const std::string& problem : check.problems) env_.window->PrintLine(problem);
  const std::string ini_path = env_.file_system->BuildPath(folder, kIniFileName);
  const size_t n = check.problems.size();
  env_.window->PrintLine("Settings of " + ini_path + ": " +
                         (n == 0   ? std::string("no problem found")
                          : n == 1 ? std::string("1 problem")
                                   : std::to_string(n) + " problems"));
  const int settings_status = n > 0 ? kExitConfig : kExitSuccess;
  if (capture_files.empty()) return settings_status;
  if (!check.pattern_compiles) {
    env_.window->PrintLine("The capture files are not tried: there is no record pattern to try");
    return kExitConfig;
  }
  const int tried = TryCaptureFiles(env_, check, RegExpEngine(), capture_files);
  // A command line to mend comes first, then a setting: the files' verdict may change with it.
  if (tried == kExitUsage) return tried;
  return settings_status == kExitConfig ? kExitConfig : tried;
}

int frmService::PrintHelp(const std::string& folder) {
  for (const std::string& line : HelpLines(folder)) env_.window->PrintLine(line);
  return 0;
}

int frmService::RunRefeed(const std::string& folder, const std::string& reject_file) {
  FileSystem& fs = *env_.file_system;
  const std::string data_folder = fs.BuildPath(folder, "data/");
  if (!fs.FolderExists(data_folder)) fs.CreateFolder(data_folder);
  const std::string placed =
      RefeedRejectFile(fs, reject_file, data_folder, FormatStamp(env_.clock->Now()));
  env_.window->PrintLine("Re-fed " + reject_file + " as " + placed +
                         "; the next pass stages its records (" + reject_file + " is now named " +
                         RefedName(reject_file) + ")");
  return 0;
}

int frmService::PrintVersion() {
  env_.window->PrintLine("tollavensvc " + VersionText());
  return 0;
}

int frmService::RunInteractive() {
  // A Ctrl-C or a stop during the start then ends the run cleanly once it has started.
  env_.host_loop->HoldStopRequests();
  env_.window->ShowInteractive(kServiceTitle, kInteractiveLabel);
  bool success = false;
  oSVC_Start(success);
  if (!success) return start_exit_status_;
  return RunLoop(HostLoop::Mode::kInteractive);
}

int frmService::RunDebug() {
  bool success = false;
  oSVC_Start(success);
  if (!success) return start_exit_status_;
  vars_.lngInterval = -1;
  tmrServiceProcess_Timer();
  if (!last_pass_summary_.empty()) env_.window->PrintLine(last_pass_summary_);
  for (const std::string& line : last_pass_settled_) env_.window->PrintLine(line);
  // A pass that reported an error fails the run, so that a script checking a record pattern
  // sees it.
  return tick_errors_.empty() ? kExitSuccess : kExitFailure;
}

int frmService::RunInstallCommand(bool install, bool silent) {
  return InstallOrRemoveService(*env_.service_host, *env_.window, install, silent, kServiceTitle)
             ? 0
             : 1;
}

// No settings are loaded here: the service start arrives as OnStart, which calls oSVC_Start and
// reports the result to the host.
int frmService::RunAsService() {
  if (!env_.service_host->RunService()) return 1;
  return RunLoop(HostLoop::Mode::kService);
}

int frmService::RunLoop(HostLoop::Mode mode) {
  env_.host_loop->EnableTimer(kTimerPeriodMs);
  loop_mode_ = mode;
  run_loop_ = true;
  env_.host_loop->Run(*this, mode);
  return start_failed_ ? start_exit_status_ : kExitSuccess;
}

void frmService::Form_Unload() {
  // Each step on its own; a failure of one does not keep the others from running.
  const auto attempt = [](auto&& step) {
    try {
      step();
    } catch (...) {
      // The process is ending: what a step could not release goes with it.
    }
  };
  attempt([&] {
    if (cnDatabase && cnDatabase->IsOpen()) cnDatabase->Close();
  });
  // The run ends cleanly: the next start finds no marker.
  attempt([&] {
    if (run_marker_written_) env_.file_system->RemoveFile(run_marker_);
  });
  // The file system belongs to the Env and outlives the window; nothing of it to release here.
  attempt([&] { objRegExp.reset(); });
  attempt([&] { cnDatabase.reset(); });
}

// Called straight from the loop's callbacks; without the catch, an exception from Quit would
// escape into the host loop.
void frmService::EndLoop() {
  try {
    env_.host_loop->Quit();
  } catch (...) {
    // The loop that cannot be asked to end ends with the process.
  }
}

void frmService::oSVC_Start(bool& success) {
  start_exit_status_ = kExitFailure;
  success = Trap("oSVC_Start", false, [&] {
    try {
      StartSteps();
    } catch (const StartError& e) {
      start_exit_status_ = e.exit_status();
      throw;
    }
    return true;
  });
}

void frmService::HoldDataFolder() {
  if (data_folder_held_) return;
  // One data folder, one service: another installation (a copy of this one, or one whose data
  // folder is a link to this folder) would export the same capture files twice. The hold is by
  // the folder's identity, so every path that reaches it meets it; it is the service's own, so
  // the capture program, which holds the same folder, runs beside it.
  switch (env_.instance_lock->TryAcquireDataFolder(vars_.strDataFolder)) {
    case DataFolderHold::kHeld:
      data_folder_held_ = true;
      return;
    case DataFolderHold::kHeldByAnother:
      throw Error("The data folder " + vars_.strDataFolder +
                  " is in use by another running service: another installation reaches the "
                  "same folder. Only one service may use a data folder.");
    case DataFolderHold::kCannotBeMadeYet:
      // Nothing can be claimed or written in the folder while it may not be written; the pass
      // that finds it writable again makes the hold before it touches anything.
      return;
  }
}

void frmService::StartSteps() {
  FileSystem& fs = *env_.file_system;
  FailingWith(kExitUnavailable, [&] {
    if (!fs.FolderExists(vars_.strDataFolder)) fs.CreateFolder(vars_.strDataFolder);
  });
  FailingWith(kExitUnavailable, [&] { HoldDataFolder(); });

  const std::string folder = ExecutableFolder();
  std::unique_ptr<IniReader> ini = env_.NewIniReader();
  FailingWith(kExitConfig, [&] { ini->SetFile(fs.BuildPath(folder, kIniFileName)); });
  if (ini->Count() < 1) throw StartError(kExitConfig, "INI file not found: " + ini->FilePath());
  WarnOfIgnoredKeys(*ini);

  const int32_t interval = FailingWith(
      kExitConfig, [&] { return ParseInt32(ini->Read(kIniSection, "Interval", "1"), "Interval"); });
  vars_.lngInterval = interval < 1 ? 1 : interval;

  const std::string regexp1 = ini->Read(kIniSection, "RegExp1", "");
  if (regexp1.empty()) {
    throw StartError(kExitConfig,
                     "Regular expression can not be empty (RegExp1): " + ini->FilePath());
  }
  const RecordPatternSettings pattern{regexp1, ini->Read(kIniSection, "RegExp2", ""),
                                      ini->Read(kIniSection, "RegExp3", "")};
  vars_.strRecordPattern = JoinRecordPattern(pattern.regexp1, pattern.regexp2, pattern.regexp3);
  vars_.strDateFormat = ini->Read(kIniSection, "DateFormat", "dd/mm");
  vars_.strConnectionString =
      ini->Read(kIniSection, "ConnectionString", DefaultConnectionString(folder));
  // The connection object is made at the start; each pass opens it with the connection string.
  Database();
  status_path_ = StatusFilePath(fs, vars_.strConnectionString, folder);

  vars_.strBackupFolder = ini->Read(kIniSection, "BackupFolder", "");
  vars_.blnBackupEnabled = !vars_.strBackupFolder.empty();
  if (vars_.blnBackupEnabled) {
    vars_.strBackupFolder = NormaliseBackupFolder(vars_.strBackupFolder, vars_.strDataFolder);
    // Made when missing; below the data folder, a link in its place or on its way fails.
    FailingWith(kExitUnavailable,
                [&] { fs.OpenFolder(vars_.strDataFolder, vars_.strBackupFolder, true); });
    if (IsTheDataFolder(fs, vars_.strBackupFolder, vars_.strDataFolder)) {
      throw StartError(kExitConfig,
                       BackupFolderIsDataFolder(vars_.strBackupFolder, vars_.strDataFolder));
    }
  }
  vars_.reject_folder = ini->Read(kIniSection, "RejectFolder", kDefaultRejectFolder);
  if (!vars_.reject_folder.empty()) {
    vars_.reject_folder = NormaliseRejectFolder(vars_.reject_folder, vars_.strDataFolder);
    FailingWith(kExitUnavailable,
                [&] { fs.OpenFolder(vars_.strDataFolder, vars_.reject_folder, true); });
  }
  vars_.wait_hours = FailingWith(kExitConfig, [&] {
    return ParseInt32(ini->Read(kIniSection, "WaitHours", "72"), "WaitHours");
  });
  if (vars_.wait_hours < 0) {
    throw StartError(kExitConfig,
                     "WaitHours must be 0 (calls wait for good) or a number of hours: " +
                         std::to_string(vars_.wait_hours));
  }
  FailingWith(kExitConfig, [&] {
    vars_.backup_days =
        RetentionDays("BackupDays", ini->Read(kIniSection, "BackupDays", "0"), ini->FilePath());
    vars_.reject_days =
        RetentionDays("RejectDays", ini->Read(kIniSection, "RejectDays", "0"), ini->FilePath());
  });
  vars_.metrics_file = ini->Read(kIniSection, "MetricsFile", "");
  if (!vars_.metrics_file.empty() && !IsAbsolutePath(vars_.metrics_file)) {
    vars_.metrics_file = fs.BuildPath(folder, vars_.metrics_file);
  }

  LogEvent(kTypeSuccess, kEventStarted,
           {"Service attempted to start with the following settings:", "Version:" + VersionText(),
            "INI File: " + ini->FilePath(),
            "Connection String: " + MaskPasswords(vars_.strConnectionString)});
  ini.reset();
  RegExp& regexp = RegExpEngine();
  regexp.SetGlobal(true);
  regexp.SetIgnoreCase(true);
  regexp.SetMultiline(true);
  // A pattern that cannot compile fails the start, not the first pass a minute later; it is
  // compiled with the switches the passes use, and kept for them.
  const std::vector<std::string> warnings =
      FailingWith(kExitConfig, [&] { return CheckRecordPattern(regexp, pattern); });
  for (const std::string& warning : warnings) {
    LogEvent(kTypeWarning, kEventSettingWarning, {warning});
  }
  // Once per start: without the JIT the passes run slower, which should not go unnoticed.
  const std::string no_jit = regexp.JitUnavailableReason();
  if (!no_jit.empty()) {
    LogEvent(kTypeWarning, kEventNoJit,
             {"Record patterns run without PCRE2's JIT, so passes are slower: " + no_jit});
  }
  NoteRunStarted();
}

void frmService::WarnOfIgnoredKeys(const IniReader& ini) {
  const std::vector<SettingProblem> ignored = CheckSectionKeys(ini, kIniSection, ServiceKeys());
  if (ignored.empty()) return;
  // Before anything can fail: a key typed wrong often explains the failure that follows.
  std::vector<std::string> lines = {"Settings of [" + std::string(kIniSection) +
                                    "] that the service ignores:"};
  for (const SettingProblem& problem : ignored)
    lines.push_back(ProblemText(ini.FilePath(), problem));
  LogEvent(kTypeWarning, kEventSettingWarning, lines);
}

std::string frmService::NowText() {
  const LocalDateTime t = env_.clock->Now();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

void frmService::NoteRunStarted() {
  FileSystem& fs = *env_.file_system;
  run_marker_ = status_path_ + ".running";
  // A run that is killed, or whose machine stops, leaves its marker with the time of its last
  // sign of life; a clean stop removes it.
  try {
    if (fs.FileExists(run_marker_)) {
      std::string last = fs.ReadAll(run_marker_);
      while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
      LogEvent(kTypeWarning, kEventUncleanEnd,
               {"The previous run ended without a stop at " + last +
                "; the first pass settles what it left"});
      unclean_end_ = true;
    }
  } catch (const std::exception&) {
    // A marker that cannot be read says nothing.
  }
  MarkRunAlive();
}

void frmService::MarkRunAlive() {
  if (run_marker_.empty()) return;
  try {
    env_.file_system->ReplaceFileContents(run_marker_, NowText() + "\n", false);
    run_marker_written_ = true;
  } catch (const std::exception&) {
    // The status file's folder cannot be written: the pass's own report says so.
  }
}

// Stopping only asks the loop to quit; the connection is closed later, in Form_Unload, once Run
// has returned.
void frmService::oSVC_Stop() { EndLoop(); }

void frmService::tmrServiceProcess_Timer() {
  tick_errors_ = TrapReport();
  Trap(&tick_errors_, kTimerProcedure, [&] {
    ++lngTickCount;
    if (lngTickCount < vars_.lngInterval) return;
    lngTickCount = 0;
    ++passes_run_;
    RunPass();
  });
}

RegExp& frmService::RegExpEngine() {
  if (!objRegExp) objRegExp = env_.NewRegExp();
  return *objRegExp;
}

DatabaseConnection& frmService::Database() {
  if (!cnDatabase) cnDatabase = env_.NewDatabase();
  return *cnDatabase;
}

void frmService::RunPass() {
  HoldDataFolder();
  CaptureSettings capture;
  capture.data_folder = vars_.strDataFolder;
  capture.record_pattern = vars_.strRecordPattern;
  capture.backup_enabled = vars_.blnBackupEnabled;
  capture.backup_folder = vars_.strBackupFolder;
  capture.connection_string = vars_.strConnectionString;
  capture.max_file_size = MaxCaptureFileSizeHere();
  capture.reject_folder = vars_.reject_folder;
  capture.backup_days = vars_.backup_days;
  const ExportSettings exports{vars_.strDataFolder, vars_.strDateFormat, vars_.reject_folder,
                               vars_.wait_hours, vars_.reject_days};

  PassRecord pass;
  pass.start = env_.clock->Now();
  pass.start_unix_ms = env_.clock->UnixTimeMs();
  const PassReport counts =
      RunTimerPass(capture, exports, env_, RegExpEngine(), Database(), kTimerProcedure);
  tick_errors_.Append(counts.errors);
  pass.errors = counts.errors.count();
  pass.first_error = counts.errors.FirstEntryText();
  SayWhatTheFirstPassSettled(counts);
  const int64_t end_ms = env_.clock->UnixTimeMs();
  pass.duration_ms = end_ms > pass.start_unix_ms ? end_ms - pass.start_unix_ms : 0;
  pass.captured = counts.captured;
  pass.exported = counts.exported;
  pass.rows_left = counts.rows_left;
  pass.groups_waiting = counts.groups_waiting;
  pass.old_files_removed = counts.old_files_removed;
  RecordPass(pass);
  if (vars_.lngInterval == -1) last_pass_summary_ = PassSummary(counts);
}

void frmService::SayWhatTheFirstPassSettled(const PassReport& report) {
  last_pass_settled_.clear();
  if (!unclean_end_) return;
  // The start said that the first pass settles what the run before left; this says what.
  unclean_end_ = false;
  last_pass_settled_ = SettledLines(report);
  LogEvent(kTypeWarning, kEventUncleanEnd, last_pass_settled_);
}

void frmService::RecordPass(PassRecord& pass) {
  FileSystem& fs = *env_.file_system;
  if (!totals_restored_) {
    // The counters go on from what the last pass of any earlier run left in the status file.
    totals_restored_ = true;
    try {
      std::map<std::string, std::string> status;
      if (ReadFlatJsonObject(fs.ReadAll(status_path_), status)) metrics_.Restore(status);
    } catch (const std::exception&) {
      // No status file yet (or none that can be read): the counters start from 0.
    }
  }
  // Runs a step of the trace under the timer's trap; what it trapped is one of the pass's errors,
  // so that what comes after says it, and one of the tick's.
  const auto counted = [&](auto&& step) -> int64_t {
    TrapReport errors;
    Trap(&errors, kTimerProcedure, step);
    if (!errors.empty() && pass.first_error.empty()) pass.first_error = errors.FirstEntryText();
    pass.errors += errors.count();
    tick_errors_.Append(errors);
    return errors.count();
  };
  metrics_.Add(pass);
  if (!vars_.metrics_file.empty()) {
    metrics_.AddErrors(
        counted([&] { fs.ReplaceFileContents(vars_.metrics_file, metrics_.Text(), true); }));
  }
  metrics_.AddErrors(counted([&] {
    // It may hold a record's text (the first error): not for every user to read.
    fs.ReplaceFileContents(status_path_, StatusFileText(pass, &metrics_), false);
  }));
  if (run_loop_ && loop_mode_ == HostLoop::Mode::kService) {
    env_.service_host->ReportStatus(StatusLine(pass));
  }
  MarkRunAlive();
}

// The host is told of either outcome. After a failure the flag is set before the loop is asked to
// quit, so RunLoop finds it when Run returns.
void frmService::OnStart(bool& success) {
  oSVC_Start(success);
  env_.service_host->ReportStarted(success);
  if (!success) {
    start_failed_ = true;
    EndLoop();
  }
}

void frmService::OnStop() { oSVC_Stop(); }

// Closing the interactive window unloads it, as the end of the loop does.
void frmService::OnClose() { EndLoop(); }

void frmService::OnTimer() { tmrServiceProcess_Timer(); }

}  // namespace tollaven
