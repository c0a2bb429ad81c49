#pragma once

// The contract of the event log's JSON copy (the file that TOLLAVEN_EVENT_LOG names), written
// once and run against each platform's event log; the fake keeps its entries in memory and
// has no copy. Each platform's test file instantiates it with a type like:
//
//   struct Impl {
//     SomeFileSystem fs;                                      // to build paths and read back
//     std::string folder() const;                             // an empty folder
//     std::unique_ptr<EventLog> New(const std::string& json); // a log that copies to `json`
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, EventLogJsonContract, Impl);

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/event_log.h"
#include "platform/event_log_json.h"

namespace tollaven {

template <typename Impl>
class EventLogJsonContract : public testing::Test {
 protected:
  // The entries go wherever the platform sends them besides the copy; what reaches standard
  // error is not looked at here.
  void Write(EventLog& log, int16_t type, int32_t id, const std::string& text) {
    testing::internal::CaptureStderr();
    log.WriteEventLog(type, id, text);
    testing::internal::GetCapturedStderr();
  }
  Impl impl_;
};

TYPED_TEST_SUITE_P(EventLogJsonContract);

TYPED_TEST_P(EventLogJsonContract, AppendsEachEntryAsItsJsonLine) {
  const std::string json = this->impl_.fs.BuildPath(this->impl_.folder(), "events.jsonl");
  const std::string error = "could not open /x/caf\xE9.med\r\nProcedure: tmrServiceProcess_Timer";
  {
    auto log = this->impl_.New(json);
    this->Write(*log, 1, 109, error);
    this->Write(*log, 2, 108, "Error creating GUID.");
  }
  auto again = this->impl_.New(json);
  this->Write(*again, 0, 110, "Service attempted to start with the following settings:");
  // Each line ends with its time, ", "time": "yyyy-mm-ddThh:nn:ss.mmmZ"}"; without them the
  // lines are those of EventLogJsonLine.
  std::string content = this->impl_.fs.ReadAll(json);
  std::string untimed;
  for (size_t at = 0; at < content.size();) {
    const size_t end = content.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = content.substr(at, end - at);
    at = end + 1;
    const size_t time = line.rfind(", \"time\": \"");
    ASSERT_NE(time, std::string::npos) << line;
    const std::string stamp = line.substr(time + 11);
    EXPECT_EQ(stamp.size(), 26u) << line;  // yyyy-mm-ddThh:nn:ss.mmmZ"}
    EXPECT_EQ(stamp.substr(stamp.size() - 3), "Z\"}") << line;
    untimed += line.substr(0, time) + "}\n";
  }
  EXPECT_EQ(untimed, EventLogJsonLine(1, 109, error) + "\n" +
                         EventLogJsonLine(2, 108, "Error creating GUID.") + "\n" +
                         EventLogJsonLine(
                             0, 110, "Service attempted to start with the following settings:") +
                         "\n");
  EXPECT_NE(this->impl_.fs.ReadAll(json).find("caf\\u00E9.med\\r\\nProcedure"), std::string::npos);
}

TYPED_TEST_P(EventLogJsonContract, AnEntryThatCannotBeCopiedIsDroppedQuietly) {
  const std::string missing = this->impl_.fs.BuildPath(this->impl_.folder(), "missing");
  auto log = this->impl_.New(this->impl_.fs.BuildPath(missing, "events.jsonl"));
  this->Write(*log, 0, 110, "Service attempted to start with the following settings:");
  EXPECT_FALSE(this->impl_.fs.FolderExists(missing));
}

REGISTER_TYPED_TEST_SUITE_P(EventLogJsonContract, AppendsEachEntryAsItsJsonLine,
                            AnEntryThatCannotBeCopiedIsDroppedQuietly);

}  // namespace tollaven
