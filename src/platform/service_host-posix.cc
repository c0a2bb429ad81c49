#include "platform/service_host-posix.h"

#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "unit_template.h"

extern char** environ;

namespace tollaven {
namespace {

constexpr const char* kUnitName = "VantresoTollavenService.service";

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// One word of a systemd command line: double-quoted, with "\" and """ escaped, and "%" and "$"
// doubled so that systemd expands no specifier or variable in the path.
std::string QuotedForSystemd(const std::string& path) {
  std::string out = "\"";
  for (const char c : path) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '%':
        out += "%%";
        break;
      case '$':
        out += "$$";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

SystemdServiceHost::SystemdServiceHost(std::string executable_path)
    : executable_path_(std::move(executable_path)),
      unit_dir_(EnvOr("TOLLAVEN_UNIT_DIR", "/etc/systemd/system")),
      systemctl_(EnvOr("TOLLAVEN_SYSTEMCTL", "systemctl")) {}

std::string SystemdServiceHost::UnitText(const std::string& executable_path) {
  std::string text = Replace(kUnitTemplate, "@EXEC_START@", QuotedForSystemd(executable_path));
  // An installation from a build runs as root without the packaged unit's extra hardening.
  text = Replace(text, "@PACKAGE_HARDENING@\n", "");
  return Replace(text, "@USER_LINE@\n", "");
}

std::string SystemdServiceHost::UnitPath() const { return unit_dir_ + "/" + kUnitName; }

bool SystemdServiceHost::Systemctl(const std::string& verb) const {
  std::vector<std::string> args = {systemctl_, verb};
  if (verb != "daemon-reload") args.emplace_back(kUnitName);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, systemctl_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool SystemdServiceHost::InstallService() {
  const std::string unit = UnitPath();
  const std::string partial = unit + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << UnitText(executable_path_);
    out.close();
    if (!out) {
      std::remove(partial.c_str());
      return false;
    }
  }
  if (std::rename(partial.c_str(), unit.c_str()) != 0) {
    std::remove(partial.c_str());
    return false;
  }
  return Systemctl("daemon-reload") && Systemctl("enable");
}

bool SystemdServiceHost::RemoveService() {
  const std::string unit = UnitPath();
  if (::access(unit.c_str(), F_OK) != 0) return false;
  const bool disabled = Systemctl("disable");
  if (std::remove(unit.c_str()) != 0) return false;
  return Systemctl("daemon-reload") && disabled;
}

void SystemdServiceHost::ReportStarted(bool success) {
  if (success) {
    sd_notify(0, "READY=1");
  } else {
    sd_notify(0, "STATUS=Start failed; see the journal");
  }
}

}  // namespace tollaven
