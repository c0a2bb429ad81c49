#include "platform/service_host-posix.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/service_host_contract.h"
#include "support/installation.h"
#include "unit_template.h"

namespace tollaven {
namespace {

struct SystemdHosts {
  SystemdServiceHost host{"/opt/tollaven/tollavensvc"};
};
INSTANTIATE_TYPED_TEST_SUITE_P(Systemd, ServiceHostContract, SystemdHosts);

// The service manager's end of the notification socket, named in NOTIFY_SOCKET while it lives.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  ~NotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::close(fd_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  // The next message, or "(none)" when none waits.
  std::string Next() {
    char buffer[8192];
    const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
    return n < 0 ? "(none)" : std::string(buffer, static_cast<size_t>(n));
  }

 private:
  int fd_;
};

// A line break would end the status and start another assignment ("READY=1"), so each one
// becomes a blank; the rest of the line goes as it is.
TEST(SystemdServiceHostTest, TheStatusLineGoesAsOneAssignment) {
  const testing_support::TempDir dir;
  NotifySocket manager(dir.path() + "/notify");
  SystemdServiceHost host("/opt/tollaven/tollavensvc");
  const struct {
    const char* name;
    std::string line;
    std::string message;
  } cases[] = {
      {"plain", "Last pass: 3 calls", "STATUS=Last pass: 3 calls"},
      {"line breaks", "a\nREADY=1\r\nSTOPPING=1", "STATUS=a READY=1  STOPPING=1"},
      {"bytes beyond ASCII", "caf\xE9", "STATUS=caf\xE9"},
      {"empty", "", "STATUS="},
  };
  for (const auto& c : cases) {
    host.ReportStatus(c.line);
    EXPECT_EQ(manager.Next(), c.message) << c.name;
  }
}

// systemd expands specifiers in the executable's name but no variables: "%" is doubled, "$"
// stays, and the quotes keep blanks inside the one word.
TEST(SystemdUnitTest, ExecStartIsQuotedSoThatNoPathChangesTheCommand) {
  const struct {
    const char* path;
    const char* exec_start;
  } cases[] = {
      {"/opt/tollaven/tollavensvc", "ExecStart=\"/opt/tollaven/tollavensvc\"\n"},
      {"/opt/my cdr/tollavensvc", "ExecStart=\"/opt/my cdr/tollavensvc\"\n"},
      {"/opt/100%/$HOME/$$/tollavensvc", "ExecStart=\"/opt/100%%/$HOME/$$/tollavensvc\"\n"},
      {"/opt/caf\xC3\xA9/tollavensvc", "ExecStart=\"/opt/caf\xC3\xA9/tollavensvc\"\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemdServiceHost::UnrunnablePath(c.path), std::nullopt) << c.path;
    const std::string unit = SystemdServiceHost::UnitText(c.path, kUnitTemplate);
    EXPECT_NE(unit.find(c.exec_start), std::string::npos) << unit;
    for (const char* placeholder : {"@EXEC_START@", "@PACKAGE_HARDENING@", "@USER_LINE@"}) {
      EXPECT_EQ(unit.find(placeholder), std::string::npos) << unit;
    }
  }
}

// What systemd refuses in an executable's name, or what would change the unit's lines.
TEST(SystemdUnitTest, PathsThatSystemdCannotRunAreRefused) {
  for (const char* path :
       {"/opt/a\nExecStart=/usr/bin/touch /x/tollavensvc", "/opt/a\rb/t", "/opt/a\tb/t",
        "/opt/a\x7F/t", "/opt/it's/t", "/opt/a\"b/t", "/opt/a\\b/t", "/opt/caf\xE9/t",
        "/opt/\xC3/t", "/opt/\xED\xA0\x80/t", "/opt/\xC0\xAF/t", "relative/t", ""}) {
    EXPECT_NE(SystemdServiceHost::UnrunnablePath(path), std::nullopt) << path;
  }
  EXPECT_EQ(SystemdServiceHost::UnrunnablePath("/opt/a\nb/t"),
            "systemd cannot run an executable whose path holds a control character, a quote or "
            "a backslash: /opt/a\\x0Ab/t");
}

// A unit written from a build runs as root, like the original service, and may write wherever
// its folder is; the user, the file-system and capability limits and the umask belong to the
// packaged unit only, and their placeholders leave no line behind. The rest of the hardening
// (network, devices, kernel, system calls), the exit statuses that are not restarted and the
// alias are the same in both.
TEST(SystemdUnitTest, InstalledUnitHasNoneOfThePackagedLines) {
  const std::string unit = SystemdServiceHost::UnitText("/opt/tollaven/tollavensvc", kUnitTemplate);
  for (const char* packaged : {"User=", "ProtectSystem=", "ProtectHome=", "StateDirectory=",
                               "CapabilityBoundingSet=", "UMask=", "RemoveIPC="}) {
    EXPECT_EQ(unit.find(packaged), std::string::npos) << packaged;
  }
  for (const char* shared : {"\nRestartPreventExitStatus=64 78\n", "\nPrivateNetwork=yes\n",
                             "\nSystemCallFilter=@system-service\n", "\nAlias=tollaven.service\n",
                             "\nDocumentation=man:tollavensvc(8)\n"}) {
    EXPECT_NE(unit.find(shared), std::string::npos) << shared;
  }
  EXPECT_NE(unit.find("SystemCallFilter=~@privileged @resources\n[Install]\n"), std::string::npos)
      << unit;
}

}  // namespace
}  // namespace tollaven
