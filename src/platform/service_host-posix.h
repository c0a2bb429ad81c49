#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/service_host.h"

namespace tollaven {

// The service under systemd. "--install" writes the unit VantresoTollavenService.service into
// the unit folder (TOLLAVEN_UNIT_DIR, default /etc/systemd/system), reloads systemd and enables
// the unit through systemctl (TOLLAVEN_SYSTEMCTL, default systemctl); "--remove" disables it,
// removes the unit and reloads. Each undoes its own steps when a later one fails: a failed
// install puts back the unit that was there before (or none), a failed remove leaves the unit
// and its enablement in place.
//
// Another program's unit is installed the same way when its file name and template (with the
// placeholders of packaging/VantresoTollavenService.service.in) are given.
class SystemdServiceHost : public ServiceHost {
 public:
  explicit SystemdServiceHost(std::string executable_path);
  SystemdServiceHost(std::string executable_path, std::string unit_name, std::string unit_template);
  bool InstallService() override;
  bool RemoveService() override;
  // Always true: systemd starts the process as the service. Started outside systemd (no
  // NOTIFY_SOCKET), as from a terminal, it says so in one line on standard error first, so that
  // it does not look hung, and then runs as the service all the same.
  bool RunService() override;
  void ReportStarted(bool success) override;
  // Nothing: systemd learns that the service stopped when the process ends.
  void ReportStopped() override {}
  std::string FailureReason() const override { return failure_; }
  // "STATUS=" and the line, to systemd; nothing outside a systemd service.
  void ReportStatus(const std::string& line) override;

  // Why systemd could not run an executable at this path (a control character, a quote or a
  // backslash, or bytes that are not UTF-8, which systemd refuses in an executable's name), or
  // nullopt when it can.
  static std::optional<std::string> UnrunnablePath(const std::string& executable_path);
  // The unit's text for an executable from a template (the service's is kUnitTemplate of
  // unit_template.h), with ExecStart quoted as systemd reads its executable: one double-quoted
  // word in which "%" is doubled ("$" stays, as systemd expands no variable in the
  // executable's name). Only for a path that UnrunnablePath accepts.
  static std::string UnitText(const std::string& executable_path, const std::string& unit_template);

 private:
  std::string UnitPath() const;
  // Runs systemctl with the verb (and the unit's name, but for daemon-reload), without a shell.
  // True when it exited with 0; otherwise the failure says its exit status and what it printed.
  bool Systemctl(const std::string& verb);
  // Replaces the unit's file with the text, through a temporary file and a rename; nullopt
  // removes it. False, with the failure set, when that did not work.
  bool PutUnit(const std::optional<std::string>& text);

  std::string executable_path_;
  std::string unit_name_;
  std::string unit_template_;
  std::string unit_dir_;
  std::string systemctl_;
  std::string failure_;
};

}  // namespace tollaven
