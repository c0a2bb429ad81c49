/*
 * Checks the forms a capture status takes: the key=value file, which must read back equal, the
 * text for people and the JSON object. One example with two unlike sources feeds them, the first
 * with data received, the second without a connection, without data and with an alarm. The running
 * text and the JSON are compared whole, so a change of wording, key order or spacing fails here.
 * The parser is also given lines that it must refuse.
 */
#include "capture/capture_status.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"

namespace tollaven {
namespace {

// Leaves `stopped` false, so the "not running" text has to say that the program did not stop
// cleanly.
CaptureStatus Example() {
  CaptureStatus status;
  status.started = "2027-01-02 03:00:00 UTC";
  status.updated = "2027-01-02 03:05:00 UTC";
  status.sources.push_back({.name = "pbx1",
                            .site = 7,
                            .description = "Source pbx1 (site 7): serial port /dev/ttyS0",
                            .state = "connected",
                            .detail = "/dev/ttyS0",
                            .bytes = 1234,
                            .last_data = "2027-01-02 03:04:00 UTC",
                            .files_published = 3,
                            .silent_minutes = 0});
  // The quotes in the name test JSON escaping, the empty detail drops the brackets after the state
  // in the text, and 60 silent minutes raise the alarm.
  status.sources.push_back(
      {.name = "lobby \"east\"",
       .site = 12,
       .description = "Source lobby \"east\" (site 12): listening on [::]:5001",
       .state = "waiting for a connection",
       .detail = "",
       .bytes = 0,
       .last_data = "",
       .files_published = 0,
       .silent_minutes = 60});
  return status;
}

TEST(CaptureStatusTest, TheFileReadsBackAsItWasWrittenWhateverAValueHolds) {
  CaptureStatus status = Example();
  EXPECT_EQ(ParseCaptureStatusFile(FormatCaptureStatusFile(status)), status);
  // A cause with line ends is one line of the file; its line ends become blanks.
  status.sources[0].detail = "could not read\r\nstate=forged";
  const CaptureStatus back = ParseCaptureStatusFile(FormatCaptureStatusFile(status));
  // The "\r" and the "\n" become one blank each, hence two blanks. If a line end were kept, the
  // rest would read back as a second "state" key.
  EXPECT_EQ(back.sources[0].detail, "could not read  state=forged");
  EXPECT_EQ(back.sources[0].state, "connected");
  // The second line has no "=", so it cannot be split into a key and a value.
  EXPECT_THROW(ParseCaptureStatusFile("started=x\nbroken line\n"), Error);
  // The key is known here, but its value is not a number.
  EXPECT_THROW(ParseCaptureStatusFile("source=a\nbytes=many\n"), Error);
}

TEST(CaptureStatusTest, TheTextSaysWhetherTheProgramRunsAndMarksOldFigures) {
  const CaptureStatus status = Example();
  EXPECT_EQ(CaptureStatusText(status, true),
            "Capture running (started 2027-01-02 03:00:00 UTC, updated 2027-01-02 03:05:00 UTC)\n"
            "Source pbx1 (site 7): serial port /dev/ttyS0\n"
            "  state: connected (/dev/ttyS0)\n"
            "  bytes received: 1234, last data: 2027-01-02 03:04:00 UTC, files published: 3\n"
            "Source lobby \"east\" (site 12): listening on [::]:5001\n"
            "  state: waiting for a connection\n"
            "  bytes received: 0, last data: none, files published: 0\n"
            "  ALARM: no record for 60 minutes");
  const std::string stopped = CaptureStatusText(status, false);
  // The inner find gives the first line end and the outer one the second, so the first two lines
  // are compared.
  EXPECT_EQ(stopped.substr(0, stopped.find('\n', stopped.find('\n') + 1)),
            "Capture not running (last seen 2027-01-02 03:05:00 UTC)\n"
            "The figures below are old: as the program left them when last seen (it did not "
            "stop cleanly).");
  EXPECT_NE(stopped.find("  state when last seen: connected (/dev/ttyS0)"), std::string::npos);
}

TEST(CaptureStatusTest, TheJsonHasEveryKeyWithItsType) {
  EXPECT_EQ(
      CaptureStatusJson(Example(), false),
      "{\"running\": false, \"figures_old\": true, \"stopped_cleanly\": false, "
      "\"started\": \"2027-01-02T03:00:00Z\", \"updated\": \"2027-01-02T03:05:00Z\", "
      "\"sources\": [{\"name\": \"pbx1\", \"site\": 7, \"description\": \"Source pbx1 (site 7): "
      "serial port /dev/ttyS0\", \"state\": \"connected\", \"detail\": \"/dev/ttyS0\", "
      "\"bytes_received\": 1234, \"last_data\": \"2027-01-02T03:04:00Z\", \"files_published\": 3, "
      "\"alarm\": false, \"silent_minutes\": 0}, {\"name\": \"lobby \\\"east\\\"\", \"site\": 12, "
      "\"description\": \"Source lobby \\\"east\\\" (site 12): listening on [::]:5001\", "
      "\"state\": \"waiting for a connection\", \"detail\": \"\", \"bytes_received\": 0, "
      "\"last_data\": null, \"files_published\": 0, \"alarm\": true, \"silent_minutes\": 60}]}");
  CaptureStatus odd;
  odd.sources.emplace_back();
  odd.sources.back().name = "caf\xc3\xa9\x01";
  const std::string json = CaptureStatusJson(odd, true);
  EXPECT_NE(json.find("\"name\": \"caf\\u00c3\\u00a9\\u0001\""), std::string::npos) << json;
  // A time that is empty in the status is null in the JSON, not an empty string.
  EXPECT_NE(json.find("\"started\": null"), std::string::npos) << json;
}

}  // namespace
}  // namespace tollaven
