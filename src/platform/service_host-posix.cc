#include "platform/service_host-posix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/utf8.h"
#include "unit_template.h"

extern char** environ;

namespace tollaven {
namespace {

constexpr const char* kUnitName = "VantresoTollavenService.service";
// What is kept of systemctl's output for the reason of a failure.
constexpr size_t kOutputKept = 2000;

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The text for a message on one line: control characters and bytes beyond ASCII as \xNN.
std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// A tool's output as one line: line ends become blanks, blanks at either end go.
std::string OneLine(std::string_view output) {
  std::string out;
  for (const char c : output) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  const size_t begin = out.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  return out.substr(begin, out.find_last_not_of(' ') - begin + 1);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string ErrnoText(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// The unit's current text into `text` (nullopt when there is none); false with the reason set
// when it cannot be read.
bool ReadUnit(const std::string& path, std::optional<std::string>& text, std::string& failure) {
  text.reset();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    failure = ErrnoText("could not read", path, errno);
    return false;
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = ErrnoText("could not read", path, errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  text = std::move(content);
  return true;
}

}  // namespace

SystemdServiceHost::SystemdServiceHost(std::string executable_path)
    : SystemdServiceHost(std::move(executable_path), kUnitName, kUnitTemplate) {}

SystemdServiceHost::SystemdServiceHost(std::string executable_path, std::string unit_name,
                                       std::string unit_template)
    : executable_path_(std::move(executable_path)),
      unit_name_(std::move(unit_name)),
      unit_template_(std::move(unit_template)),
      unit_dir_(EnvOr("TOLLAVEN_UNIT_DIR", "/etc/systemd/system")),
      systemctl_(EnvOr("TOLLAVEN_SYSTEMCTL", "systemctl")) {}

std::optional<std::string> SystemdServiceHost::UnrunnablePath(const std::string& path) {
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\'' || c == '\\') {
      return "systemd cannot run an executable whose path holds a control character, a quote "
             "or a backslash: " +
             Printable(path);
    }
  }
  if (!IsUtf8(path)) {
    return "systemd cannot run an executable whose path is not UTF-8: " + Printable(path);
  }
  if (path.empty() || path.front() != '/') {
    return "systemd needs the executable's absolute path: " + Printable(path);
  }
  return std::nullopt;
}

std::string SystemdServiceHost::UnitText(const std::string& executable_path,
                                         const std::string& unit_template) {
  // The quotes keep blanks inside the one word; systemd expands specifiers ("%") in it but no
  // variables ("$"), and the path holds no quote or backslash (UnrunnablePath).
  std::string exec_start = "\"";
  for (const char c : executable_path) {
    exec_start += c;
    if (c == '%') exec_start += '%';
  }
  exec_start += '"';
  std::string text = Replace(unit_template, "@EXEC_START@", exec_start);
  // An installation from a build runs as root without the packaged unit's extra hardening.
  text = Replace(text, "@PACKAGE_HARDENING@\n", "");
  return Replace(text, "@USER_LINE@\n", "");
}

std::string SystemdServiceHost::UnitPath() const { return unit_dir_ + "/" + unit_name_; }

bool SystemdServiceHost::Systemctl(const std::string& verb) {
  std::vector<std::string> args = {systemctl_, verb};
  if (verb != "daemon-reload") args.push_back(unit_name_);
  std::string command = "systemctl";
  for (size_t i = 1; i < args.size(); ++i) command += " " + args[i];
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Its output (standard output and error together) is kept for the reason of a failure.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    failure_ = "could not run " + command + ": " + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, systemctl_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    failure_ = "could not run " + command + ": " + std::strerror(spawned);
    return false;
  }
  std::string output;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output.size() < kOutputKept) output.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      failure_ = "could not wait for " + command + ": " + std::strerror(errno);
      return false;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  failure_ = WIFEXITED(status)
                 ? command + " exited with status " + std::to_string(WEXITSTATUS(status))
                 : command + " was ended by signal " + std::to_string(WTERMSIG(status));
  const std::string printed = OneLine(output.substr(0, kOutputKept));
  if (!printed.empty()) failure_ += ": " + printed;
  return false;
}

bool SystemdServiceHost::PutUnit(const std::optional<std::string>& text) {
  const std::string unit = UnitPath();
  if (!text) {
    if (::unlink(unit.c_str()) == 0 || errno == ENOENT) return true;
    failure_ = ErrnoText("could not remove", unit, errno);
    return false;
  }
  // Written under another name and renamed, so that systemd never reads half a unit.
  const std::string partial = unit + ".partial";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    failure_ = ErrnoText("could not write", partial, errno);
    return false;
  }
  size_t done = 0;
  int err = 0;
  while (done < text->size() && err == 0) {
    const ssize_t n = ::write(fd, text->data() + done, text->size() - done);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(partial.c_str(), unit.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(partial.c_str());
    failure_ = ErrnoText("could not write", unit, err);
    return false;
  }
  return true;
}

bool SystemdServiceHost::InstallService() {
  failure_.clear();
  if (const auto why = UnrunnablePath(executable_path_)) {
    failure_ = *why;
    return false;
  }
  std::optional<std::string> before;
  if (!ReadUnit(UnitPath(), before, failure_)) return false;
  if (!PutUnit(UnitText(executable_path_, unit_template_))) return false;
  if (Systemctl("daemon-reload") && Systemctl("enable")) return true;
  // Undone: the unit that was there before, or none, and systemd told so. The failure reported
  // is the first one.
  const std::string reason = failure_;
  if (PutUnit(before)) Systemctl("daemon-reload");
  failure_ = reason;
  return false;
}

bool SystemdServiceHost::RemoveService() {
  failure_.clear();
  const std::string unit = UnitPath();
  std::optional<std::string> text;
  if (!ReadUnit(unit, text, failure_)) return false;
  if (!text) {
    failure_ = "there is no unit " + unit;
    return false;
  }
  // Disabled first: a unit whose disabling failed stays, so that a later remove can try again.
  if (!Systemctl("disable")) return false;
  if (PutUnit(std::nullopt) && Systemctl("daemon-reload")) return true;
  // Undone: the unit back in place and enabled again, as "--install" left it.
  const std::string reason = failure_;
  if (PutUnit(text)) Systemctl("enable");
  failure_ = reason;
  return false;
}

bool SystemdServiceHost::RunService() {
  const char* notify_socket = std::getenv("NOTIFY_SOCKET");
  if (notify_socket == nullptr || *notify_socket == '\0') {
    std::fputs(
        "tollavensvc: running as the service outside systemd; --interactive runs it in the "
        "foreground, --help lists the options\n",
        stderr);
    std::fflush(stderr);
  }
  return true;
}

void SystemdServiceHost::ReportStatus(const std::string& line) {
  // A line break would end the status early and start another assignment of the message.
  std::string message = "STATUS=";
  for (const char c : line) message += (c == '\n' || c == '\r') ? ' ' : c;
  sd_notify(0, message.c_str());
}

void SystemdServiceHost::ReportStarted(bool success) {
  if (success) {
    sd_notify(0, "READY=1");
  } else {
    sd_notify(0, "STATUS=Start failed; see the journal");
  }
}

}  // namespace tollaven
