#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/guid.h"
#include "platform/random.h"

namespace tollaven {

class TrapReport;

// What the dates of a pass's records say of DateFormat: the five-character dates whose day or
// month lies outside its range (so that the date carries into the next month or year), and the
// dates more than two days after the clock, each with the first example, for one warning per
// pass. The parser counts; the export reports.
struct DateChecks {
  int64_t out_of_range = 0;
  int64_t in_the_future = 0;
  std::string token;   // the first example's date as the record has it
  std::string date;    // and as it was read
  int32_t rowid = -1;  // the first example's row, once the parser knows it
  bool example_needs_row = false;
};

// What the record parser needs from outside a hand-over. The caller owns every part.
struct ParserContext {
  // The account code of the last "A" record of the current trunk. An "A" record sets it; the
  // call and leg kinds copy it into their account code and the closing records "N" and "E"
  // empty it. The caller empties it at the start of every trunk.
  std::string& CarriedAccountCode;
  // The configured day-month order of five-character dates ("dd/mm" by default).
  const std::string& strDateFormat;
  // The local clock, for the year of five-character dates.
  const Clock& clock;
  // Where the group identifiers come from.
  GuidGenerator& guids;
  Random& random;
  // Where the dates' checks are counted; none when nobody reports them.
  DateChecks* date_checks = nullptr;
  // Where WriteFromBuffer reports what it trapped, for the caller to read; none writes the
  // entry alone (ErrorHandler).
  TrapReport* errors = nullptr;
};

}  // namespace tollaven
