/*
 * Stands in for the system's service manager in memory: calls are counted or recorded and answered
 * with preset results, without touching the system. A test sets the results beforehand and reads
 * the counts and reports afterwards.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/service_host.h"

namespace tollaven {

class FakeServiceHost : public ServiceHost {
 public:
  bool InstallService() override {
    ++installs;
    return install_result;
  }
  bool RemoveService() override {
    ++removes;
    return remove_result;
  }
  bool RunService() override {
    ++runs;
    return run_result;
  }
  void ReportStarted(bool success) override { reported.push_back(success); }
  void ReportStopped() override { ++stops_reported; }
  // Independent of the results: a test that presets a false result sets this text as well.
  std::string FailureReason() const override { return failure_reason; }
  void ReportStatus(const std::string& line) override { statuses.push_back(line); }

  bool install_result = true;
  bool remove_result = true;
  bool run_result = true;
  std::string failure_reason;
  int installs = 0;
  int removes = 0;
  int runs = 0;
  int stops_reported = 0;
  std::vector<bool> reported;
  std::vector<std::string> statuses;
};

}  // namespace tollaven
