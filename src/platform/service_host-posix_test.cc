#include "platform/service_host-posix.h"

#include <gtest/gtest.h>

namespace tollaven {
namespace {

TEST(SystemdUnitTest, ExecStartIsQuotedSoThatNoPathChangesTheCommand) {
  const struct {
    const char* path;
    const char* exec_start;
  } cases[] = {
      {"/opt/tollaven/tollavensvc", "ExecStart=\"/opt/tollaven/tollavensvc\"\n"},
      {"/opt/my cdr/tollavensvc", "ExecStart=\"/opt/my cdr/tollavensvc\"\n"},
      {"/opt/a\"b\\c/tollavensvc", "ExecStart=\"/opt/a\\\"b\\\\c/tollavensvc\"\n"},
      {"/opt/100%/$HOME/tollavensvc", "ExecStart=\"/opt/100%%/$$HOME/tollavensvc\"\n"},
  };
  for (const auto& c : cases) {
    const std::string unit = SystemdServiceHost::UnitText(c.path);
    EXPECT_NE(unit.find(c.exec_start), std::string::npos) << unit;
    EXPECT_EQ(unit.find('@'), std::string::npos) << unit;
  }
}

// A unit written from a build runs as root, like the original service; the user and the extra
// hardening belong to the packaged unit only, and their placeholders leave no line behind.
TEST(SystemdUnitTest, InstalledUnitHasNoneOfThePackagedLines) {
  const std::string unit = SystemdServiceHost::UnitText("/opt/tollaven/tollavensvc");
  for (const char* packaged : {"User=", "ProtectSystem=", "ProtectHome=", "StateDirectory="}) {
    EXPECT_EQ(unit.find(packaged), std::string::npos) << packaged;
  }
  EXPECT_NE(unit.find("RestrictAddressFamilies=AF_UNIX\n[Install]\n"), std::string::npos) << unit;
}

}  // namespace
}  // namespace tollaven
