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
#include "platform/event_loop.h"
#include "platform/file_system.h"
#include "platform/instance_lock.h"
#include "platform/profile_ini_reader.h"
#include "platform/service_host.h"
#include "platform/service_notifier.h"
#include "platform/window.h"
#include "util/installation.h"
#include "util/report.h"

namespace tollaven {
namespace {

// The exit statuses of --status, as the LSB has them for a service's status.
constexpr int kStatusNotRunning = 3;
constexpr int kStatusUnknown = 4;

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
    "  --version         print the version\n"
    "  --help            print this text\n";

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

std::string CaptureProgram::ExecutableFolder() {
  return env_.file_system->ParentFolder(env_.file_system->ExecutablePath());
}

int CaptureProgram::Main(const std::vector<std::string>& arguments) {
  return TrapWith(ReportCaptureFailure, [&] { return Act(arguments); });
}

int CaptureProgram::Act(const std::vector<std::string>& arguments) {
  std::string command_line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) command_line += ' ';
    command_line += arguments[i];
  }
  const std::string option = TrimmedLower(command_line);
  if (option == "--help") {
    env_.window->PrintLine(std::string(kHelp, std::char_traits<char>::length(kHelp) - 1));
    return 0;
  }
  if (option == "--version") {
    env_.window->PrintLine("tollavencap " + VersionText());
    return 0;
  }
  if (option == "--status" || option == "--status --json" || option == "--json --status") {
    return PrintStatus(option != "--status");
  }

  if (option == "--install" || option == "--silentinstall" || option == "--remove" ||
      option == "--silentremove") {
    const bool install = option == "--install" || option == "--silentinstall";
    const bool silent = option == "--silentinstall" || option == "--silentremove";
    return InstallOrRemoveService(*env_.service_host, *env_.window, install, silent, kCaptureTitle)
               ? 0
               : 1;
  }
  if (option != "--interactive" && !command_line.empty()) {
    throw Error("Invalid command-line argument");
  }
  const std::string folder = ExecutableFolder();
  // The data folder, not the installation folder, holds the lock: the service holds that one.
  data_folder_ = env_.file_system->BuildPath(folder, "data");
  if (!env_.file_system->FolderExists(data_folder_)) {
    env_.file_system->CreateFolder(data_folder_);
  }
  // One capture per installation. The service holds the data folder's lock (and the
  // installation folder's), so the capture holds a lock of its own, on a folder beside its
  // status file.
  const std::unique_ptr<ProfileIniReader> ini = LoadIni();
  const std::string lock = LockFolder(StatusPath(*ini, folder));
  if (!env_.file_system->FolderExists(lock)) env_.file_system->CreateFolder(lock);
  if (!env_.instance_lock->TryAcquire(lock)) {
    throw Error("Capture already running.");
  }
  if (option == "--interactive") return Run(Mode::kInteractive);
  if (!env_.service_host->RunService()) return 1;
  return Run(Mode::kService);
}

int CaptureProgram::Run(Mode mode) {
  if (mode == Mode::kInteractive) {
    env_.window->ShowInteractive(kCaptureTitle,
                                 "Capture running in interactive mode. Stop it with Ctrl-C.");
  }
  if (!TryStart()) return 1;
  env_.notifier->Ready();
  watchdog_ms_ = env_.notifier->WatchdogPeriodMs();
  if (watchdog_ms_ > 0) PingWatchdog();
  WriteStatus();
  return RunLoop();
}

bool CaptureProgram::TryStart() {
  return TrapWith(
      [this](const std::string& error) {
        ReportCaptureError({error});
        for (auto& source : sources_) source->Stop();
        sources_.clear();
        env_.notifier->Status("Start failed; see the journal");
        return false;
      },
      [this] {
        Start();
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
  const std::unique_ptr<ProfileIniReader> ini = LoadIni();
  ini_path_ = ini->FilePath();
  settings_ = ReadCaptureSettings(*ini);
  status_path_ = StatusPath(*ini, ExecutableFolder());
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

  context_.loop = env_.loop;
  context_.network = env_.network;
  context_.serial_ports = env_.serial_ports;
  context_.file_system = env_.file_system;
  context_.append_files = env_.append_files;
  context_.wall_clock = env_.wall_clock;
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
                  std::to_string(leftovers.published.size()));
  LogEvent(kTypeSuccess, kCaptureEventStarted, lines);
  // Only the settings fail the start: a source that cannot start now is reported and tried
  // again, while the others run.
  for (const auto& source : sources_) source->Start();
  started_at_ = FormatTime(env_.wall_clock->Now());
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
  env_.loop->Quit();
}

void CaptureProgram::OnSourceChanged() {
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
      });
}

void CaptureProgram::PingWatchdog() {
  env_.notifier->Alive();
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

}  // namespace tollaven
