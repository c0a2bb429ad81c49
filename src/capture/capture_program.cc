#include "capture/capture_program.h"

#include <cstdio>
#include <exception>

#include "base/ascii.h"
#include "base/error.h"
#include "capture/capture_events.h"
#include "capture/capture_status.h"
#include "ingest/capture_file_size.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/connection_string.h"
#include "platform/event_log.h"
#include "platform/event_loop.h"
#include "platform/file_system.h"
#include "platform/instance_lock.h"
#include "platform/profile_ini_reader.h"
#include "platform/service_host.h"
#include "platform/service_notifier.h"
#include "platform/window.h"
#include "util/exit_status.h"
#include "util/installation.h"
#include "util/report.h"
#include "util/settings_keys.h"
#include "util/start_error.h"
#include "util/terminal_event_log.h"

namespace tollaven {
namespace {

// The status file and the service manager hear of changes at most this often.
constexpr int64_t kStatusPeriodMs = 1000;

constexpr const char* kHelp =
    "Usage: tollavencap [option]\n"
    "Reads the call records a PBX prints, from serial ports and TCP connections, into capture\n"
    "files in the data folder of tollavensvc. Settings: the sections [TollavenCapture] and\n"
    "[Source <name>] of tollavensvc.ini beside the executable.\n"
    "\n"
    "  (none)            run as the service (systemd; the service control manager on Windows)\n"
    "  --interactive     run in the foreground until Ctrl-C\n"
    "  --install         register the service VantresoTollavenCapture (--silentinstall: quietly)\n"
    "  --remove          unregister the service (--silentremove: quietly)\n"
    "  --status          print the state of each source; status 3 when the capture is not\n"
    "                    running (--status --json: the same as JSON)\n"
    "  --check           check the settings as a start reads them, without a lock and\n"
    "                    writing nothing; status 0 when all is well, 78 otherwise\n"
    "  --version         print the version\n"
    "  --help            print this text\n";

// The zone is a fixed label and nothing is converted, so the caller must pass a time that is
// already UTC. A usual result such as "2024-05-01 09:07:03 UTC" takes 23 characters and fits the
// buffer with room to spare.
std::string FormatTime(const LocalDateTime& t) {
  char text[40];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d UTC", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return text;
}

// The limits of the settings, MaxFileKilobytes lowered where a file (at most twice its size)
// could be larger than the service reads on this machine; `lowered` then says so.
WriterLimits BoundedLimits(WriterLimits limits, std::string* lowered) {
  const int64_t largest_read = MaxCaptureFileSizeHere();
  const int64_t bound = LargestMaxFileBytes(largest_read);
  if (limits.max_file_bytes > bound) {
    *lowered = "MaxFileKilobytes: " + std::to_string(limits.max_file_bytes / 1024) +
               " lowered to " + std::to_string(bound / 1024) +
               ", so that every file is one the service reads on this machine (up to " +
               std::to_string(largest_read) + " bytes)";
    limits.max_file_bytes = bound;
  }
  return limits;
}

}  // namespace

CaptureProgram::~CaptureProgram() = default;

// The INI file and the data folder are both found from here, so the working directory the program
// was started in makes no difference to them.
std::string CaptureProgram::ExecutableFolder() {
  return env_.file_system->ParentFolder(env_.file_system->ExecutablePath());
}

int CaptureProgram::Main(const std::vector<std::string>& arguments) {
  return TrapWith(ReportCaptureFailure, [&] {
    try {
      return Act(arguments);
    } catch (const StartError& e) {
      ReportCaptureError({e.what()});
      return e.exit_status();
    }
  });
}

int CaptureProgram::Act(const std::vector<std::string>& arguments) {
  std::string command_line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) command_line += ' ';
    command_line += arguments[i];
  }
  const std::string option = TrimmedLower(command_line);
  const bool status =
      option == "--status" || option == "--status --json" || option == "--json --status";
  const bool install = option == "--install" || option == "--silentinstall";
  const bool remove = option == "--remove" || option == "--silentremove";
  const bool runs = option == "--interactive" || command_line.empty();
  if (!install && !remove && !runs) {
    // These only print: they take no lock, so they also run beside a running capture, and what
    // they report is the terminal's, not the capture's log.
    TerminalEventLog terminal(*env_.window);
    ScopedEventLog installed(&terminal);
    return TrapWith(
        [&](const std::string& error) {
          ReportCaptureError({error});
          return status ? kStatusUnknown : kExitFailure;
        },
        [&] { return RunPrintingCommand(option, status); });
  }
  if (install || remove) {
    const bool silent = option == "--silentinstall" || option == "--silentremove";
    return InstallOrRemoveService(*env_.service_host, *env_.window, install, silent, kCaptureTitle)
               ? kExitSuccess
               : kExitFailure;
  }
  const std::string folder = ExecutableFolder();
  // The data folder, not the installation folder, holds the lock: the service holds that one.
  data_folder_ = env_.file_system->BuildPath(folder, "data");
  FailingWith(kExitUnavailable, [&] {
    if (!env_.file_system->FolderExists(data_folder_)) {
      env_.file_system->CreateFolder(data_folder_);
    }
  });
  // One capture per installation. The service holds the data folder's lock (and the
  // installation folder's), so the capture holds a lock of its own, on a folder beside its
  // status file.
  const std::string lock = FailingWith(kExitConfig, [&] {
    const std::unique_ptr<ProfileIniReader> ini = LoadIni();
    return LockFolder(StatusPath(*ini, folder));
  });
  FailingWith(kExitUnavailable, [&] {
    if (!env_.file_system->FolderExists(lock)) env_.file_system->CreateFolder(lock);
  });
  if (!env_.instance_lock->TryAcquire(lock)) {
    // The running capture's log is not this process's to write in.
    env_.window->PrintErrorLine("Capture already running.");
    return kExitAlreadyRunning;
  }
  if (option == "--interactive") return Run(Mode::kInteractive);
  if (!env_.service_host->RunService()) return kExitFailure;
  return Run(Mode::kService);
}

int CaptureProgram::RunPrintingCommand(const std::string& option, bool status) {
  if (option == "--help") {
    env_.window->PrintLine(std::string(kHelp, std::char_traits<char>::length(kHelp) - 1));
    return kExitSuccess;
  }
  if (option == "--version") {
    env_.window->PrintLine("tollavencap " + VersionText());
    return kExitSuccess;
  }
  if (status) return PrintStatus(option != "--status");
  if (option == "--check") return RunCheck();
  env_.window->PrintErrorLine("Invalid command-line argument");
  env_.window->PrintErrorLine("Try 'tollavencap --help' for the options.");
  return kExitUsage;
}

int CaptureProgram::RunCheck() {
  FileSystem& fs = *env_.file_system;
  const std::string folder = ExecutableFolder();
  std::vector<std::string> problems;
  ProfileIniReader ini(fs);
  std::string ini_path = fs.BuildPath(folder, kIniFileName);
  const auto file_problem = [&](const std::string& what) {
    problems.push_back(ProblemText(ini_path, {"", "", 0, what}));
  };
  bool read = false;
  try {
    ini.SetFile(ini_path);
    ini_path = ini.FilePath();
    read = ini.Count() >= 1;
    if (!read) file_problem("not found; the start fails with \"INI file not found\"");
  } catch (const std::exception& e) {
    file_problem(std::string(e.what()) + "; the start fails");
  }
  if (read) {
    for (const SettingProblem& p : CheckCaptureSettings(ini)) {
      problems.push_back(ProblemText(ini_path, p));
    }
    std::string status_path;
    try {
      status_path = StatusPath(ini, folder);
    } catch (const std::exception& e) {
      int line = 0;
      for (const IniReader::Occurrence& o : ini.Occurrences(kIniSection)) {
        if (LowerAscii(o.key) == "connectionstring") {
          line = o.line;
          break;
        }
      }
      problems.push_back(ProblemText(
          ini_path, {kIniSection, "ConnectionString", line,
                     "the status file's folder cannot be told: " + std::string(e.what())}));
    }
    // The folders the start writes in: the data folder (made when missing) and the status
    // file's, where the lock folder and the names file go.
    const auto check_folder = [&](const std::string& what, const std::string& path,
                                  bool made_when_missing) {
      const FileSystem::FolderState state = fs.InspectFolder(path);
      if (!state.exists) {
        const FileSystem::FolderState parent = fs.InspectFolder(fs.ParentFolder(path));
        if (!made_when_missing || !parent.is_folder) {
          file_problem(what + " " + path + " is missing; the start fails");
        } else if (!parent.writable) {
          file_problem(what + " " + path + " is missing and cannot be made: " +
                       fs.ParentFolder(path) + " is not writable by this user; the start fails");
        }
      } else if (!state.is_folder) {
        file_problem(what + " " + path + " is not a folder; the start fails");
      } else if (!state.writable) {
        file_problem(what + " " + path + " is not writable by this user");
      }
    };
    check_folder("the data folder", fs.BuildPath(folder, "data"), true);
    if (!status_path.empty()) {
      check_folder("the status file's folder", fs.ParentFolder(status_path), false);
    }
  }
  for (const std::string& problem : problems) env_.window->PrintLine(problem);
  const size_t n = problems.size();
  env_.window->PrintLine("Capture settings of " + ini_path + ": " +
                         (n == 0   ? std::string("no problem found")
                          : n == 1 ? std::string("1 problem")
                                   : std::to_string(n) + " problems"));
  return n == 0 ? kExitSuccess : kExitConfig;
}

int CaptureProgram::Run(Mode mode) {
  if (mode == Mode::kInteractive) {
    env_.window->ShowInteractive(kCaptureTitle,
                                 "Capture running in interactive mode. Stop it with Ctrl-C.");
  }
  if (!TryStart()) return start_exit_status_;
  env_.notifier->Ready();
  watchdog_ms_ = env_.notifier->WatchdogPeriodMs();
  if (watchdog_ms_ > 0) PingWatchdog();
  WriteStatus();
  return RunLoop();
}

bool CaptureProgram::TryStart() {
  start_exit_status_ = kExitFailure;
  return TrapWith(
      [this](const std::string& error) {
        ReportCaptureError({error});
        for (auto& source : sources_) source->Stop();
        sources_.clear();
        env_.notifier->Status("Start failed; see the journal");
        return false;
      },
      [this] {
        try {
          Start();
        } catch (const StartError& e) {
          start_exit_status_ = e.exit_status();
          throw;
        }
        return true;
      });
}

int CaptureProgram::RunLoop() {
  return TrapWith(
      [this](const std::string& error) {
        ReportCaptureError({error});
        Stop();
        return 1;
      },
      [this] {
        // A hang-up reads the settings again; it never stops the capture.
        env_.loop->SetReload([this] { Reload(); });
        env_.loop->Run([this] { Stop(); });
        env_.loop->SetReload(nullptr);
        return 0;
      });
}

std::string CaptureProgram::StatusPath(ProfileIniReader& ini, const std::string& folder) {
  const std::string connection =
      ini.Read(kIniSection, "ConnectionString", DefaultConnectionString(folder));
  // Parsing errors are thrown again with the section and key in front, since the parser does not
  // know which setting its text came from. The running capture and --status both come through here
  // and so agree on the file.
  try {
    const ConnectionSettings settings = ParseConnectionString(connection, folder);
    return env_.file_system->BuildPath(env_.file_system->ParentFolder(settings.database),
                                       kCaptureStatusFileName);
  } catch (const std::exception& e) {
    throw Error(std::string("Setting [") + kIniSection + "] ConnectionString: " + e.what());
  }
}

std::unique_ptr<ProfileIniReader> CaptureProgram::LoadIni() {
  auto ini = std::make_unique<ProfileIniReader>(*env_.file_system);
  ini->SetFile(env_.file_system->BuildPath(ExecutableFolder(), kIniFileName));
  if (ini->Count() < 1) throw Error("INI file not found: " + ini->FilePath());
  return ini;
}

void CaptureProgram::Start() {
  FailingWith(kExitConfig, [&] {
    const std::unique_ptr<ProfileIniReader> ini = LoadIni();
    ini_path_ = ini->FilePath();
    settings_ = ReadCaptureSettings(*ini);
    status_path_ = StatusPath(*ini, ExecutableFolder());
  });
  // A run that is killed, or whose machine stops, leaves its marker with the time of its last
  // status; a clean stop removes it.
  run_marker_ = status_path_ + kRunMarkerSuffix;
  std::string unclean_end;
  try {
    if (env_.file_system->FileExists(run_marker_)) {
      unclean_end = env_.file_system->ReadAll(run_marker_);
      while (!unclean_end.empty() && (unclean_end.back() == '\n' || unclean_end.back() == '\r')) {
        unclean_end.pop_back();
      }
      if (unclean_end.empty()) unclean_end = "an unknown time";
    }
  } catch (const std::exception&) {
    // A marker that cannot be read says nothing.
  }
  // The names go on after those of the runs before, whatever the clock says now.
  names_ = std::make_unique<CaptureFileNames>(
      *env_.file_system, env_.file_system->BuildPath(env_.file_system->ParentFolder(status_path_),
                                                     kCaptureNamesFileName));
  for (const std::string& problem : names_->Load()) {
    ReportCaptureError({"A line of the capture file names kept is skipped: " + problem});
  }

  // Files a killed run left behind go to the service first, before any new file is begun.
  const LeftoverParts leftovers =
      PublishLeftoverParts(*env_.file_system, *env_.append_files, data_folder_);
  for (const std::string& error : leftovers.errors) {
    ReportCaptureError({"A file left by an earlier run could not be published: " + error});
  }
  for (const std::string& entry : leftovers.removed_not_files) {
    ReportCaptureError({"An entry named like a file of an earlier run was removed: " + entry});
  }

  context_.env = &env_;
  context_.data_folder = data_folder_;
  std::string lowered;
  context_.limits = BoundedLimits(settings_.limits, &lowered);
  context_.names = names_.get();
  for (const SourceSettings& source : settings_.sources) {
    sources_.push_back(std::make_unique<CaptureSource>(source, context_));
    sources_.back()->on_status_change = [this] { OnSourceChanged(); };
  }
  std::vector<std::string> lines = {
      "Capture started with the following settings:", "Version:" + VersionText(),
      "INI File: " + ini_path_, "Data Folder: " + data_folder_};
  if (!lowered.empty()) lines.push_back(lowered);
  for (const auto& source : sources_) lines.push_back(source->Describe());
  lines.push_back("Files left by an earlier run and published now: " +
                  std::to_string(leftovers.published.size()) +
                  (unclean_end.empty() ? "" : " (that run ended without a stop)"));
  LogEvent(kTypeSuccess, kCaptureEventStarted, lines);
  if (!unclean_end.empty()) {
    LogEvent(kTypeWarning, kCaptureEventStarted,
             {"The previous run ended without a stop at " + unclean_end +
              "; the files it left are published now"});
  }
  // Only the settings fail the start: a source that cannot start now is reported and tried
  // again, while the others run.
  for (const auto& source : sources_) source->Start();
  started_at_ = FormatTime(env_.wall_clock->Now());
  MarkRunAlive(started_at_);
}

void CaptureProgram::MarkRunAlive(const std::string& time) {
  if (run_marker_.empty()) return;
  try {
    env_.file_system->ReplaceFileContents(run_marker_, time + "\n", false);
    run_marker_written_ = true;
  } catch (const std::exception&) {
    // The status file's folder cannot be written: the status file's own report says so.
  }
}

void CaptureProgram::Reload() {
  if (stopping_) return;
  TrapWith(
      [](const std::string& error) {
        ReportCaptureError(
            {"The settings were not reloaded: " + error, "The capture goes on as it was."});
      },
      [this] {
        const std::unique_ptr<ProfileIniReader> ini = LoadIni();
        ApplySettings(ReadCaptureSettings(*ini));
      });
  WriteStatus();
}

void CaptureProgram::ApplySettings(CaptureProgramSettings next) {
  const bool limits_changed = !(next.limits == settings_.limits);
  std::vector<std::unique_ptr<CaptureSource>> old = std::move(sources_);
  sources_.clear();
  std::vector<bool> started(next.sources.size(), false);
  std::vector<std::string> lines = {"Capture settings reloaded from " + ini_path_ + ":"};
  // The sources kept first, so that none of them is disturbed by what follows.
  std::vector<std::unique_ptr<CaptureSource>> kept(next.sources.size());
  for (size_t i = 0; i < next.sources.size() && !limits_changed; ++i) {
    for (auto& source : old) {
      if (source && source->settings() == next.sources[i]) {
        kept[i] = std::move(source);
        break;
      }
    }
  }
  // Then the sources that go stop, so that a new one may take their port, device or site.
  for (auto& source : old) {
    if (!source) continue;
    source->Stop();
    lines.push_back(source->Name() + ": stopped");
  }
  old.clear();
  settings_ = std::move(next);
  std::string lowered;
  context_.limits = BoundedLimits(settings_.limits, &lowered);
  if (!lowered.empty()) lines.push_back(lowered);
  for (size_t i = 0; i < settings_.sources.size(); ++i) {
    if (kept[i]) {
      sources_.push_back(std::move(kept[i]));
      lines.push_back(sources_.back()->Describe() + " (unchanged)");
    } else {
      sources_.push_back(std::make_unique<CaptureSource>(settings_.sources[i], context_));
      sources_.back()->on_status_change = [this] { OnSourceChanged(); };
      lines.push_back(sources_.back()->Describe() + " (started)");
      started[i] = true;
    }
  }
  LogEvent(kTypeSuccess, kCaptureEventStarted, lines);
  for (size_t i = 0; i < sources_.size(); ++i) {
    if (started[i]) {
      sources_[i]->Start();
    } else {
      sources_[i]->TryAgainNow();
    }
  }
}

void CaptureProgram::Stop() {
  if (stopping_) return;
  stopping_ = true;
  env_.notifier->Stopping();
  env_.loop->CancelTimer(status_timer_);
  env_.loop->CancelTimer(watchdog_timer_);
  for (auto& source : sources_) source->Stop();
  LogEvent(kTypeSuccess, kCaptureEventStopped, {"Capture stopped."});
  WriteStatus();
  // The run ends cleanly: the next start finds no marker.
  if (run_marker_written_) {
    try {
      env_.file_system->RemoveFile(run_marker_);
    } catch (const std::exception&) {
    }
  }
  env_.loop->Quit();
}

void CaptureProgram::OnSourceChanged() {
  // The first change arms the timer and those that follow before the write are covered by it, so
  // fifty changes in one second cost one write. The write reads the sources afresh and misses none
  // of them.
  if (stopping_ || status_dirty_) return;
  status_dirty_ = true;
  status_timer_ = env_.loop->StartTimer(kStatusPeriodMs, [this] {
    status_timer_ = 0;
    WriteStatus();
  });
}

std::string CaptureProgram::StatusLine() const {
  std::string line;
  for (const auto& source : sources_) {
    const SourceStatus& s = source->status();
    if (!line.empty()) line += "; ";
    line += source->settings().name + ": " + s.state + ", " + std::to_string(s.bytes) +
            " bytes, last data " + (s.last_data ? FormatTime(*s.last_data) : "none");
    // A flag that monitoring of the unit's status text can match.
    if (s.silent_minutes > 0) {
      line += ", ALARM no record for " + std::to_string(s.silent_minutes) + " minutes";
    }
  }
  return line;
}

void CaptureProgram::WriteStatus() {
  // Cleared even if the file then cannot be written, so the next change tries again.
  status_dirty_ = false;
  // The file first, so that whoever saw the service manager's status finds it in the file too.
  WriteStatusFile();
  env_.notifier->Status(StatusLine());
}

void CaptureProgram::WriteStatusFile() {
  if (status_path_.empty()) return;
  TrapWith(
      [this](const std::string& error) {
        // A status that cannot be written must not stop the capture; it is reported once.
        if (!status_error_reported_) {
          ReportCaptureError({"Could not write the status file: " + error});
        }
        status_error_reported_ = true;
      },
      [this] {
        // Written under another name and renamed, so that --status never reads half a file.
        const std::string partial = status_path_ + ".new";
        CaptureStatus status;
        status.started = started_at_;
        status.updated = FormatTime(env_.wall_clock->Now());
        status.stopped = stopping_;
        for (const auto& source : sources_) {
          const SourceStatus& s = source->status();
          status.sources.push_back({.name = source->settings().name,
                                    .site = source->settings().site,
                                    .description = source->Describe(),
                                    .state = s.state,
                                    .detail = s.detail,
                                    .bytes = s.bytes,
                                    .last_data = s.last_data ? FormatTime(*s.last_data) : "",
                                    .files_published = s.files_published,
                                    .silent_minutes = s.silent_minutes});
        }
        auto out = env_.file_system->CreateTextFile(partial);
        const std::string text = FormatCaptureStatusFile(status);
        for (size_t at = 0; at < text.size();) {
          const size_t end = text.find('\n', at);
          out->WriteLine(text.substr(at, end - at));
          at = end + 1;  // every line of the text ends with '\n'
        }
        out->Close();
        env_.append_files->RenameReplacing(partial, kCaptureStatusFileName);
        if (!stopping_) MarkRunAlive(status.updated);
      });
}

void CaptureProgram::PingWatchdog() {
  env_.notifier->Alive();
  // Each ping arms the next one from within the loop, so a callback that blocks the loop also
  // stops the pings, which is what lets a watchdog notice it.
  watchdog_timer_ = env_.loop->StartTimer(watchdog_ms_, [this] { PingWatchdog(); });
}

std::string CaptureProgram::LockFolder(const std::string& status_path) {
  return env_.file_system->BuildPath(env_.file_system->ParentFolder(status_path),
                                     kCaptureLockFolderName);
}

int CaptureProgram::PrintStatus(bool json) {
  const std::unique_ptr<ProfileIniReader> ini = LoadIni();
  const std::string path = StatusPath(*ini, ExecutableFolder());
  // Running is what the lock says, never what the file says: a killed program leaves its
  // last status behind.
  const std::string lock = LockFolder(path);
  bool running = false;
  try {
    running = env_.file_system->FolderExists(lock) && !env_.instance_lock->TryAcquire(lock);
  } catch (const std::exception& e) {
    env_.window->PrintLine("Capture status unknown: " + std::string(e.what()));
    return kStatusUnknown;
  }
  CaptureStatus status;
  std::string content;
  bool have_file = true;
  try {
    content = env_.file_system->ReadAll(path);
  } catch (const std::exception&) {
    // Not a trap: a status file that cannot be read is the answer that no run wrote one.
    have_file = false;
  }
  if (have_file) {
    try {
      status = ParseCaptureStatusFile(content);
    } catch (const std::exception& e) {
      env_.window->PrintLine("Capture status unknown: " + path + ": " + e.what());
      return kStatusUnknown;
    }
  }
  if (json) {
    env_.window->PrintLine(CaptureStatusJson(status, running));
  } else if (!have_file) {
    env_.window->PrintLine(running
                               ? "Capture running (no status written yet)"
                               : "Capture not running (it has not run here: no file " + path + ")");
  } else {
    env_.window->PrintLine(CaptureStatusText(status, running));
  }
  return running ? 0 : kStatusNotRunning;
}

int RunCaptureProgram(const std::function<std::unique_ptr<PlatformEnv>()>& compose,
                      const std::vector<std::string>& arguments) {
  return TrapWith(ReportCaptureFailure, [&] {
    const std::unique_ptr<PlatformEnv> platform = compose();
    Env& env = platform->env();
    int status = 0;
    {
      CaptureProgram program(env);
      status = program.Main(arguments);
    }
    // Only now, with every file published, may the service manager learn that the service
    // stopped.
    env.service_host->ReportStopped();
    return status;
  });
}

}  // namespace tollaven
