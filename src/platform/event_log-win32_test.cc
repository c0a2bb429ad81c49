/*
 * Runs the shared contract of the JSON copy against Win32EventLog.
 */
#include "platform/event_log-win32.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/event_log_json_contract.h"
#include "platform/file_system-win32.h"
#include "support/installation.h"

namespace tollaven {
namespace {

struct Win32Logs {
  std::string folder() const { return dir.path(); }
  // A test may call this twice with one path, to see the second log append to what the first left.
  std::unique_ptr<EventLog> New(const std::string& json) {
    return std::make_unique<Win32EventLog>(false, json);
  }
  testing_support::TempDir dir;
  Win32FileSystem fs;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, EventLogJsonContract, Win32Logs);

}  // namespace
}  // namespace tollaven
