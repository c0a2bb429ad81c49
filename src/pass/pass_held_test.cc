// A pass on Windows, on real files and a real SQLite staging database, beside a capture file
// that another program holds open without sharing its deletion (as editors, backup agents and
// virus scanners do).

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ingest/capture_pass.h"
#include "pass/pass.h"
#include "platform/clock-fake.h"
#include "platform/database-sqlite.h"
#include "platform/env.h"
#include "platform/event_log-fake.h"
#include "platform/file_system-win32.h"
#include "platform/guid-fake.h"
#include "platform/random-fake.h"
#include "platform/regexp-pcre2.h"
#include "platform/wide-win32.h"
#include "support/installation.h"
#include "support/staging_database.h"
#include "util/report.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProcedure = "tmrServiceProcess_Timer";

std::string Call(int number) {
  return "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 " + std::to_string(5550000 + number) +
         "\r\n";
}

class HeldCaptureFileTest : public testing::Test {
 protected:
  HeldCaptureFileTest() : installed_(&log_), database_(dir_.path()) {
    fs::create_directories(Data(""));
    testing_support::CreateStagingDatabase(dir_.path() + "\\tollaven.dat");
    engine_.SetGlobal(true);
    engine_.SetIgnoreCase(true);
    engine_.SetMultiline(true);
    capture_.data_folder = Data("");
    capture_.record_pattern = "^N .*";
    capture_.connection_string = "Database=" + dir_.path() + "\\tollaven.dat;Timeout=100;";
    exports_.data_folder = Data("");
    exports_.date_format = "dd/mm";
  }
  std::string Data(const std::string& name) const { return dir_.path() + "\\data\\" + name; }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(Data(name), std::ios::binary) << content;
  }
  void Pass() {
    Env env;
    env.file_system = &files_;
    env.clock = &clock_;
    env.guid = &guid_;
    env.random = &random_;
    RunTimerPass(capture_, exports_, env, engine_, database_, kProcedure);
  }
  // The export files' lines, in the order of the files' names.
  std::vector<std::string> Exported() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Data(""))) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".dat")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> lines;
    for (const std::string& name : names) {
      std::ifstream in(Data(name), std::ios::binary);
      std::string line;
      while (std::getline(in, line)) lines.push_back(name.substr(0, 2) + line.substr(106, 7));
    }
    return lines;
  }

  testing_support::TempDir dir_;
  FakeEventLog log_;

 private:
  ScopedEventLog installed_;

 protected:
  Win32FileSystem files_;
  Pcre2RegExp engine_;
  SqliteConnection database_;
  FakeClock clock_{LocalDateTime{2013, 2, 14, 10, 15, 0}};
  FakeGuidGenerator guid_;
  FakeRandom random_{{0.1f, 0.5f, 0.9f}};
  CaptureSettings capture_;
  ExportSettings exports_;
};

// The held file is reported as in use and stays; the good files of its own site and of another
// site are exported in the same pass, and once it is let go the next pass exports it, once.
TEST_F(HeldCaptureFileTest, AFileHeldWithoutDeleteSharingStopsNothingButItself) {
  Write("5_a_held.med", Call(1));
  Write("5_b_good.med", Call(2));
  Write("6_other.med", Call(3));
  Handle reader(CreateFileW(WidePath(Data("5_a_held.med")).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(reader.valid());
  Pass();
  EXPECT_EQ(Exported(), (std::vector<std::string>{"5_5550002", "6_5550003"}));
  ASSERT_EQ(log_.entries.size(), 1u);
  EXPECT_EQ(log_.entries[0].id, 109);
  EXPECT_NE(log_.entries[0].text.find("file is in use by another process: " + Data("5_a_held.med")),
            std::string::npos)
      << log_.entries[0].text;
  EXPECT_NE(log_.entries[0].text.find("tried again at the next pass"), std::string::npos);
  EXPECT_TRUE(fs::exists(Data("5_a_held.med")));

  reader.Reset();
  clock_.Set(LocalDateTime{2013, 2, 14, 10, 16, 0});
  Pass();
  EXPECT_EQ(Exported(), (std::vector<std::string>{"5_5550002", "5_5550001", "6_5550003"}));
  EXPECT_EQ(log_.entries.size(), 1u);
  EXPECT_FALSE(fs::exists(Data("5_a_held.med")));
}

}  // namespace
}  // namespace tollaven
