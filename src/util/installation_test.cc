#include "util/installation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/service_host-fake.h"
#include "platform/window-fake.h"
#include "version.h"

namespace tollaven {
namespace {

TEST(VersionTextTest, IsTheBuildsVersionInThreeNumbers) {
  EXPECT_EQ(VersionText(), std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) +
                               "." + std::to_string(kVersionRevision));
}

// Both programs' "--install" and "--remove" answer through this one routine.
TEST(InstallOrRemoveServiceTest, SaysHowItWentInABoxUnlessSilentAndWhyItFailedOnTheTerminal) {
  struct Case {
    const char* name;
    bool install;
    bool silent;
    bool succeeds;
    const char* box;  // nullptr: none
    Window::Icon icon;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"installed",
       true,
       false,
       true,
       "Service installed successfully",
       Window::Icon::kInformation,
       {}},
      {"not installed",
       true,
       false,
       false,
       "Service failed to install",
       Window::Icon::kExclamation,
       {"systemctl exited with status 1"}},
      {"removed",
       false,
       false,
       true,
       "Service removed successfully",
       Window::Icon::kInformation,
       {}},
      {"not removed",
       false,
       false,
       false,
       "Service failed to remove",
       Window::Icon::kExclamation,
       {"systemctl exited with status 1"}},
      {"installed silently", true, true, true, nullptr, Window::Icon::kInformation, {}},
      {"not installed, silently", true, true, false, nullptr, Window::Icon::kInformation, {}},
      {"not removed, silently", false, true, false, nullptr, Window::Icon::kInformation, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServiceHost host;
    host.install_result = c.succeeds;
    host.remove_result = c.succeeds;
    host.failure_reason = c.succeeds ? "" : "systemctl exited with status 1";
    FakeWindow window;
    EXPECT_EQ(
        InstallOrRemoveService(host, window, c.install, c.silent, "Vantreso Tollaven Capture"),
        c.succeeds);
    EXPECT_EQ(host.installs, c.install ? 1 : 0);
    EXPECT_EQ(host.removes, c.install ? 0 : 1);
    if (c.box == nullptr) {
      EXPECT_TRUE(window.boxes.empty());
    } else {
      ASSERT_EQ(window.boxes.size(), 1u);
      EXPECT_EQ(window.boxes[0].text, c.box);
      EXPECT_EQ(window.boxes[0].title, "Vantreso Tollaven Capture");
      EXPECT_EQ(window.boxes[0].icon, c.icon);
    }
    EXPECT_EQ(window.printed_errors, c.errors);
    EXPECT_TRUE(window.printed.empty());
  }
}

// A host that cannot say why leaves the terminal as it is: the box alone tells of the failure.
TEST(InstallOrRemoveServiceTest, AFailureWithoutAReasonPrintsNothing) {
  FakeServiceHost host;
  host.install_result = false;
  FakeWindow window;
  EXPECT_FALSE(InstallOrRemoveService(host, window, true, false, "Vantreso Tollaven Service"));
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_TRUE(window.printed_errors.empty());
}

}  // namespace
}  // namespace tollaven
