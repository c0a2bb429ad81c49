// What the tests of the ingestion and of the whole pass share: the records of the example
// settings and a fixture with real capture files in a temporary folder and a real SQLite
// staging database.

#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ingest/capture_pass.h"
#include "platform/database-sqlite.h"
#include "platform/event_log-fake.h"
#include "platform/file_system-posix.h"
#include "platform/regexp-pcre2.h"
#include "staging/ledger.h"
#include "support/installation.h"
#include "support/staging_database.h"
#include "util/report.h"

namespace tollaven {
namespace capture_pass_testing {

// The record pattern of the example settings: a first line, then optional second and third.
inline constexpr const char* kRecordPattern =
    "^[NSXELBA] \\d{3} \\d{2} .*(?:\r\n[ ]+\\d\\d \\d{5}.*)?(?:\r\n&\\d\\d:\\d\\d.*)?";

inline const std::string kN1 = "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789";
inline const std::string kN1b = "   00 00012 0000 000";
inline const std::string kN1c = "&00:05";
inline const std::string kN2 = "N 002 00 T000123 DN2012  14/02 09:10 00:02:00";
inline const std::string kL4 = "L 004 00 DN2013  DN2014  14/02 10:00 00:00:45";
inline const std::string kS6 = "S 006 00 T000125 DN2016  14/02 11:00 00:02:00";
inline const std::string kS6b = "   00 00000 0000 000 0049301234567890";

inline std::string CrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

inline constexpr const char* kProcedure = "tmrServiceProcess_Timer";

inline LoggedEvent PassError(const std::string& description) {
  return {1, 109, description + "\r\nProcedure: " + kProcedure};
}

class CapturePassTest : public testing::Test {
 protected:
  CapturePassTest() : installed_(&log), database(dir.path()) {
    std::filesystem::create_directories(Data(""));
    testing_support::CreateStagingDatabase(DbPath());
    engine.SetGlobal(true);
    engine.SetIgnoreCase(true);
    engine.SetMultiline(true);
    settings.data_folder = Data("");
    settings.record_pattern = kRecordPattern;
    settings.connection_string =
        "Driver=SQLite3 ODBC Driver;Database=tollaven.dat;LongNames=0;Timeout=100;NoTXN=0;"
        "SyncPragma=NORMAL;StepAPI=0;";
  }

  std::string Data(const std::string& name) const { return dir.path() + "/data/" + name; }
  std::string DbPath() const { return dir.path() + "/tollaven.dat"; }
  void Write(const std::string& path, const std::string& content) const {
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Stages the capture files as a pass does, on a connection of its own (the ingestion reports
  // the error that ends it, as the pass's); counts the ingestions that ran to their end, after
  // which a pass goes on to its export with the connection still open.
  void Pass() { Stage(file_system); }
  void Stage(FileSystem& files) {
    database.Open(settings.connection_string);
    {
      Ledger ledger(database);
      if (StageCaptureFiles(settings, files, engine, database, ledger, kProcedure, report).ok()) {
        ++exports;
      }
      EXPECT_TRUE(database.IsOpen());
    }
    database.Close();
  }
  std::vector<testing_support::StagedRow> Rows() const {
    return testing_support::ReadStagedRows(DbPath());
  }
  std::vector<std::string> DataFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Data(""))) {
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing_support::TempDir dir;
  FakeEventLog log;

 private:
  ScopedEventLog installed_;

 protected:
  PosixFileSystem file_system;
  Pcre2RegExp engine;
  SqliteConnection database;
  CaptureSettings settings;
  // What the ingestions so far did, across passes; captured is its counts.
  CaptureReport report;
  CaptureCounts& captured = report.counts;
  int exports = 0;
};

}  // namespace capture_pass_testing
}  // namespace tollaven
