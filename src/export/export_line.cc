#include "export/export_line.h"

#include <charconv>
#include <cstddef>
#include <iterator>
#include <string>

#include "base/error.h"
#include "cdr/field_rules.h"
#include "util/date_helpers.h"
#include "util/report.h"

namespace tollaven {
namespace {

// Widths of the fitted columns, in column order.
constexpr int16_t kGroupIdWidth = 37;
constexpr int16_t kCallTypeWidth = 2;
constexpr int16_t kDateTimeWidth = 20;
constexpr int16_t kDurationWidth = 9;
constexpr int16_t kPulseWidth = 6;
constexpr int16_t kRingtimeWidth = 6;
constexpr int16_t kExtensionWidth = 17;
constexpr int16_t kLineWidth = 7;
constexpr int16_t kPhonenumberWidth = 25;
constexpr int16_t kAccountcodeWidth = 12;
constexpr int16_t kExtraWidth = 32;
// The prefix's separator and the fitted columns.
constexpr size_t kWidthAfterPrefix = 1 + kGroupIdWidth + kCallTypeWidth + kDateTimeWidth +
                                     kDurationWidth + kPulseWidth + kRingtimeWidth +
                                     kExtensionWidth + kLineWidth + kPhonenumberWidth +
                                     kAccountcodeWidth + kExtraWidth;
static_assert(kWidthAfterPrefix == 174);

constexpr std::string_view kNoRingtime = "00:00";

// An integer column: the number in decimal, fitted.
char* PutNumber(char* at, int16_t number, int16_t width) {
  char digits[8];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), number);
  return FixedWidth(at, std::string_view(digits, static_cast<size_t>(result.ptr - digits)), width);
}

// The date and time column: "yyyy-mm-dd hh:nn:ss" when CallDateTime reads as a date and time,
// the joined text unchanged when it does not. The joined text is made in `text`, and the
// formatted one then takes its place.
char* PutDateTimeColumn(char* at, const clsCall& call, std::string& text) {
  text.assign(call.CallDate());
  text += ' ';
  text += call.CallTime();
  // The parser's date and time are in that form already, nearly always: then the text is kept
  // without its reading and formatting.
  if (!IsDateTimeText(call.CallDate(), call.CallTime())) {
    const auto value = ReadDateTime(text);
    if (value) {
      text.clear();
      AppendDateTimeText(text, *value);
    }
  }
  return FixedWidth(at, text, kDateTimeWidth);
}

}  // namespace

char* FixedWidthFailure(char* at, int16_t width) {
  return Trap("FixedWidth", at, [width]() -> char* {
    throw Error("Invalid procedure call: width " + std::to_string(width));
  });
}

void WriteToFile(clsCall& call, TextStream& tsExport, std::string_view group_id,
                 LineBuffers& buffers, TrapReport* errors) {
  Trap(errors, "WriteToFile", [&] {
    if (!IsHoursMinutes(call.Ringtime())) call.SetRingtime(kNoRingtime);
    // The first failed write was reported; the file is incomplete and nothing more goes in.
    if (tsExport.Failed()) return;

    std::string& line = buffers.line;
    const std::string& prefix = call.Prefix();
    line.resize(prefix.size() + kWidthAfterPrefix);
    char* at = line.data() + prefix.copy(line.data(), prefix.size());
    *at++ = ' ';
    at = FixedWidth(at, group_id, kGroupIdWidth);
    at = PutNumber(at, call.CallType(), kCallTypeWidth);
    at = PutDateTimeColumn(at, call, buffers.date_time);
    at = FixedWidth(at, call.CallDuration(), kDurationWidth);
    at = PutNumber(at, call.Pulse(), kPulseWidth);
    at = FixedWidth(at, call.Ringtime(), kRingtimeWidth);
    at = FixedWidth(at, call.Extension(), kExtensionWidth);
    at = FixedWidth(at, call.Line(), kLineWidth);
    at = FixedWidth(at, call.Phonenumber(), kPhonenumberWidth);
    at = FixedWidth(at, call.Accountcode(), kAccountcodeWidth);
    at = FixedWidth(at, call.Extra(), kExtraWidth);
    // The line ends behind its last column; a width that failed to fit leaves it shorter.
    line.resize(static_cast<size_t>(at - line.data()));
    tsExport.WriteLine(line);
  });
}

}  // namespace tollaven
