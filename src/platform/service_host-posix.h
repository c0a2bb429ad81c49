#pragma once

#include <string>

#include "platform/service_host.h"

namespace tollaven {

// The service under systemd. "--install" writes the unit VantresoTollavenService.service into
// the unit folder (TOLLAVEN_UNIT_DIR, default /etc/systemd/system) and enables it through
// systemctl (TOLLAVEN_SYSTEMCTL, default systemctl); "--remove" disables it and removes the unit.
class SystemdServiceHost : public ServiceHost {
 public:
  explicit SystemdServiceHost(std::string executable_path);
  bool InstallService() override;
  bool RemoveService() override;
  bool RunService() override { return true; }
  void ReportStarted(bool success) override;

  // The unit's text for an executable, with ExecStart quoted as systemd requires.
  static std::string UnitText(const std::string& executable_path);

 private:
  std::string UnitPath() const;
  // Runs systemctl with the arguments, without a shell; true when it exited with 0.
  bool Systemctl(const std::string& verb) const;

  std::string executable_path_;
  std::string unit_dir_;
  std::string systemctl_;
};

}  // namespace tollaven
