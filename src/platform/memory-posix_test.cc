#include "platform/memory-posix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/memory.h"
#include "support/installation.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;

class CgroupMemoryLimitTest : public testing::Test {
 protected:
  void Limit(const std::string& relative, const std::string& text) {
    const fs::path path = fs::path(dir_.path()) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
  }
  int64_t Of(const std::string& proc_self_cgroup) {
    return CgroupMemoryLimitBytes(proc_self_cgroup, dir_.path());
  }
  testing_support::TempDir dir_;
};

TEST_F(CgroupMemoryLimitTest, IsTheLeastLimitOfTheCgroupAndOfTheCgroupsAboveIt) {
  const std::string v2 = "0::/system.slice/tollaven.service/pass\n";
  EXPECT_EQ(Of(v2), 0) << "no file, no limit";
  Limit("system.slice/tollaven.service/pass/memory.max", "max");
  Limit("system.slice/memory.max", "max");
  EXPECT_EQ(Of(v2), 0);
  // systemd's MemoryMax=400M on the service, the process in a cgroup below it.
  Limit("system.slice/tollaven.service/memory.max", "419430400");
  EXPECT_EQ(Of(v2), 419430400);
  Limit("system.slice/memory.max", "209715200");
  EXPECT_EQ(Of(v2), 209715200);
  Limit("memory.max", "104857600");  // the root of a container's namespace
  EXPECT_EQ(Of(v2), 104857600);
}

TEST_F(CgroupMemoryLimitTest, ReadsTheMemoryControllerOfCgroupV1) {
  const std::string v1 =
      "12:cpu,cpuacct:/system.slice/tollaven.service\n"
      "4:memory:/system.slice/tollaven.service\n"
      "1:name=systemd:/system.slice/tollaven.service\n";
  // The kernel's "none": LONG_MAX rounded down to a page.
  Limit("memory/system.slice/tollaven.service/memory.limit_in_bytes", "9223372036854771712");
  EXPECT_EQ(Of(v1), 0);
  Limit("memory/system.slice/memory.limit_in_bytes", "536870912");
  EXPECT_EQ(Of(v1), 536870912);
  // A limit in another controller's tree does not count.
  Limit("cpu,cpuacct/system.slice/tollaven.service/memory.limit_in_bytes", "1");
  EXPECT_EQ(Of(v1), 536870912);
}

TEST_F(CgroupMemoryLimitTest, TakesNothingFromTextItCannotRead) {
  Limit("memory.max", "12k");
  EXPECT_EQ(Of("0::/\n"), 0);
  EXPECT_EQ(Of(""), 0);
  EXPECT_EQ(Of("garbage"), 0);
  EXPECT_EQ(Of("0::relative\n"), 0);
  Limit("memory.max", "4096");
  EXPECT_EQ(Of("0::/"), 4096);  // no line end after the last line
}

// This process's own limit can be anything; it is below the machine's memory or none.
TEST(ProcessMemoryLimitTest, IsNoneOrAPositiveNumberOfBytes) {
  EXPECT_GE(ProcessMemoryLimitBytes(), 0);
}

}  // namespace
}  // namespace tollaven
