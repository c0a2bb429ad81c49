#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cdr/buffer.h"
#include "cdr/parser_context.h"
#include "cdr/record_parser.h"
#include "platform/clock-fake.h"
#include "platform/event_log-fake.h"
#include "platform/file_system-fake.h"
#include "platform/guid.h"
#include "platform/random-fake.h"
#include "util/report.h"

namespace tollaven {

// A staged record as the tests write it.
struct Rec {
  std::string prefix;
  std::string line1;
  std::string line2;
  std::string line3;
};

// A generator that gives a new identifier on every call: its first byte counts the calls.
class CountingGuids : public GuidGenerator {
 public:
  int CreateGuid(GuidBytes& bytes) override {
    bytes = {};
    bytes[0] = static_cast<uint8_t>(++calls);
    return 0;
  }
  int calls = 0;
};

// Runs hand-overs into an export file in memory, on 14 February 2013 with day-first dates.
class ParserHarness {
 public:
  ParserHarness();

  // One hand-over of the records, with rowids counted on from the last hand-over's.
  void HandOver(const std::vector<Rec>& records);

  // The lines written so far, without their CR LF.
  std::vector<std::string> Lines() const;

  std::string CarriedAccountCode;
  std::string strDateFormat = "dd/mm";
  FakeClock clock{LocalDateTime{2013, 2, 14, 10, 15, 0}};
  CountingGuids guids;
  FakeRandom random;
  ParserContext context{CarriedAccountCode, strDateFormat, clock, guids, random};
  FakeFileSystem files;
  std::unique_ptr<TextStream> stream;
  std::vector<int32_t> colDelete;
  std::vector<clsBuffer> colBuffer;  // the group after the last hand-over
  FakeEventLog log;
  ScopedEventLog installed{&log};
  int32_t next_row_id = 1001;
};

// The columns of a line with a one-letter prefix after the group identifier, each without its
// filling, joined by "|": call type, date and time, duration, pulses, ring time, extension,
// line, number, account code, extra.
std::string Columns(const std::string& line);

// The group identifier column without its filling.
std::string GroupId(const std::string& line);

inline constexpr char kExportPath[] = "/data/7_20130214101500.tmp";

inline std::string Unfilled(const std::string& line, size_t start, size_t width) {
  std::string column = line.substr(start, width);
  column.erase(column.find_last_not_of(' ') + 1);
  return column;
}


inline ParserHarness::ParserHarness() {
  files.AddFolder("/data");
  stream = files.CreateTextFile(kExportPath);
}

inline void ParserHarness::HandOver(const std::vector<Rec>& records) {
  colBuffer.clear();
  for (const Rec& r : records) {
    clsBuffer buffer;
    buffer.SetParameters(next_row_id++, r.prefix, r.line1, r.line2, r.line3);
    colBuffer.push_back(std::move(buffer));
  }
  WriteFromBuffer(7, colBuffer, colDelete, *stream, context);
}

inline std::vector<std::string> ParserHarness::Lines() const {
  std::vector<std::string> lines;
  const std::string& text = files.files.at(kExportPath);
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

inline std::string Columns(const std::string& line) {
  static constexpr size_t kColumns[][2] = {{39, 2},  {41, 20},  {61, 9},   {70, 6},
                                           {76, 6},  {82, 17},  {99, 7},   {106, 25},
                                           {131, 12}, {143, 32}};
  std::string joined;
  for (const auto& [start, width] : kColumns) {
    if (start != kColumns[0][0]) joined += '|';
    joined += Unfilled(line, start, width);
  }
  return joined;
}

inline std::string GroupId(const std::string& line) { return Unfilled(line, 2, 37); }

}  // namespace tollaven
