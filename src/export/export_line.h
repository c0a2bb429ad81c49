#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "cdr/call.h"
#include "cdr/record_parser.h"
#include "platform/file_system.h"

namespace tollaven {

class TrapReport;

// FixedWidth's one failure, a negative width: reports it under "FixedWidth" and returns `at`.
char* FixedWidthFailure(char* at, int16_t width);

// Writes the text fitted to exactly `width` characters at `at`: cut on the right, or filled on
// the right with spaces; returns the position behind them. `at` must have room for `width`
// characters, and `text` must not overlap them. Every column of the export line is fitted
// through it, straight into the line, so that fitting costs no text of its own. Traps its
// failures: on one (a negative width) it reports under "FixedWidth", writes nothing and returns
// `at`, as if the fitted text were empty.
// Defined here so that a column is fitted where it is written, without a call, which is a
// noticeable share of a whole call's WriteToFile (routines_bench measures it).
inline char* FixedWidth(char* at, std::string_view text, int16_t width) {
  if (width < 0) return FixedWidthFailure(at, width);
  const size_t fitted = static_cast<size_t>(width);
  const size_t kept = text.size() < fitted ? text.size() : fitted;
  // The spaces first, over the whole width, which the line's widths make a few stores.
  std::memset(at, ' ', fitted);
  std::memcpy(at, text.data(), kept);
  return at + fitted;
}

// The texts an export line is built in, kept by the caller from line to line so that a line
// costs no allocation. A line sets every part before it reads it, so nothing passes from one
// line to the next; one line at a time may use them.
struct LineBuffers {
  std::string line;
  std::string date_time;
};

// Writes the call as one export line: the prefix, one space, then eleven fitted columns (group
// identifier 37, call type 2, date and time 20, duration 9, pulses 6, ring time 6, extension 17,
// line 7, number 25, account code 12, extra 32), ended by CR LF. A one-letter prefix gives 175
// characters. A ring time that is not "##:##" is set to "00:00" in the record first. The date and
// time column holds "yyyy-mm-dd hh:nn:ss" when CallDateTime reads as a date and time, and the
// joined text unchanged when it does not. The line is built in `buffers`.
// Traps its failures: on one it reports under "WriteToFile" (through `errors` when given, see
// ReportTrapped) and the line is not written. A stream that has failed once stays failed and
// says so; later lines are then not attempted and not reported again, so a full disk gives one
// report per export file.
void WriteToFile(clsCall& call, TextStream& tsExport, std::string_view group_id,
                 LineBuffers& buffers, TrapReport* errors = nullptr);

// The record parser's calls written into an export stream, each through WriteToFile: the sink
// the export hands the parser. Refers to the caller's stream and buffers, which must outlive
// it; traps what WriteToFile traps, and reports it through `errors` when given.
class ExportLineSink final : public CallSink {
 public:
  ExportLineSink(TextStream& tsExport, LineBuffers& buffers, TrapReport* errors = nullptr)
      : stream_(tsExport), buffers_(buffers), errors_(errors) {}
  void Take(const clsBuffer& /*record*/, clsCall& call, std::string_view group_id) override {
    WriteToFile(call, stream_, group_id, buffers_, errors_);
  }

 private:
  TextStream& stream_;
  LineBuffers& buffers_;
  TrapReport* errors_;
};

}  // namespace tollaven
