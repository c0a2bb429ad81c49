#include "platform/event_log-win32.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/event_log_json.h"
#include "platform/file_system-win32.h"
#include "support/installation.h"

namespace tollaven {
namespace {

TEST(Win32EventLogTest, AppendsEachEntryAsItsJsonLine) {
  testing_support::TempDir dir;
  Win32FileSystem fs;
  const std::string json = fs.BuildPath(dir.path(), "events.jsonl");
  Win32EventLog log(false, json);
  const std::string error =
      "could not open C:\\x\\caf\xE9.med\r\nProcedure: tmrServiceProcess_Timer";
  log.WriteEventLog(1, 109, error);
  log.WriteEventLog(2, 108, "Error creating GUID.");
  EXPECT_EQ(fs.ReadAll(json), EventLogJsonLine(1, 109, error) + "\n" +
                                  EventLogJsonLine(2, 108, "Error creating GUID.") + "\n");
  EXPECT_NE(fs.ReadAll(json).find("caf\\u00E9.med\\r\\nProcedure"), std::string::npos);
}

TEST(Win32EventLogTest, AnEntryThatCannotBeCopiedIsDroppedQuietly) {
  testing_support::TempDir dir;
  Win32FileSystem fs;
  Win32EventLog log(false, fs.BuildPath(dir.path(), "missing\\events.jsonl"));
  log.WriteEventLog(0, 110, "Service attempted to start with the following settings:");
  EXPECT_FALSE(fs.FolderExists(fs.BuildPath(dir.path(), "missing")));
}

}  // namespace
}  // namespace tollaven
