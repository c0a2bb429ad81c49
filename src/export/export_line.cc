#include "export/export_line.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <exception>

#include "base/ascii.h"
#include "base/error.h"
#include "util/date_helpers.h"
#include "util/report.h"

namespace tollaven {
namespace {

// Widths of the fitted columns, in column order.
constexpr size_t kGroupIdWidth = 37;
constexpr size_t kCallTypeWidth = 2;
constexpr size_t kDateTimeWidth = 20;
constexpr size_t kDurationWidth = 9;
constexpr size_t kPulseWidth = 6;
constexpr size_t kRingtimeWidth = 6;
constexpr size_t kExtensionWidth = 17;
constexpr size_t kLineWidth = 7;
constexpr size_t kPhonenumberWidth = 25;
constexpr size_t kAccountcodeWidth = 12;
constexpr size_t kExtraWidth = 32;
// The prefix's separator and the fitted columns.
constexpr size_t kWidthAfterPrefix = 1 + kGroupIdWidth + kCallTypeWidth + kDateTimeWidth +
                                     kDurationWidth + kPulseWidth + kRingtimeWidth +
                                     kExtensionWidth + kLineWidth + kPhonenumberWidth +
                                     kAccountcodeWidth + kExtraWidth;
static_assert(kWidthAfterPrefix == 174);

constexpr std::string_view kNoRingtime = "00:00";

// The pattern "##:##", tested character by character.
bool IsHoursMinutes(std::string_view text) {
  return text.size() == 5 && IsDigit(text[0]) && IsDigit(text[1]) && text[2] == ':' &&
         IsDigit(text[3]) && IsDigit(text[4]);
}

// The fitted columns of a line that is laid out blank to its full width: each column's text is
// copied over the column's start, cut at its width. FixedWidth fits its text the same way, so
// its tests test this.
class Columns {
 public:
  explicit Columns(char* at) : at_(at) {}

  void Put(std::string_view text, size_t width) {
    text.copy(at_, std::min(text.size(), width));
    at_ += width;
  }

  void PutNumber(int16_t number, size_t width) {
    char digits[8];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), number);
    Put(std::string_view(digits, static_cast<size_t>(result.ptr - digits)), width);
  }

 private:
  char* at_;
};

// The date and time column: "yyyy-mm-dd hh:nn:ss" when CallDateTime reads as a date and time,
// the joined text unchanged when it does not.
void PutDateTimeColumn(Columns& columns, const clsCall& call, std::string& formatted) {
  // CallDate keeps at most its first 10 characters and CallTime its last 8 (clsCall), so the
  // joined text fits; the bounds are applied here too, so that it always does.
  char joined[10 + 1 + 8];
  const std::string& date = call.CallDate();
  const std::string& time = call.CallTime();
  const size_t date_size = std::min<size_t>(date.size(), 10);
  const size_t time_size = std::min<size_t>(time.size(), 8);
  date.copy(joined, date_size);
  joined[date_size] = ' ';
  time.copy(joined + date_size + 1, time_size, time.size() - time_size);
  const std::string_view text(joined, date_size + 1 + time_size);
  const auto value = ReadDateTime(text);
  if (!value) {
    columns.Put(text, kDateTimeWidth);
    return;
  }
  formatted.clear();
  AppendDateTimeText(formatted, *value);
  columns.Put(formatted, kDateTimeWidth);
}

}  // namespace

std::string FixedWidth(std::string_view text, int16_t width) {
  return Trap("FixedWidth", std::string(), [&]() -> std::string {
    if (width < 0) throw Error("Invalid procedure call: width " + std::to_string(width));
    std::string fitted(static_cast<size_t>(width), ' ');
    Columns(fitted.data()).Put(text, fitted.size());
    return fitted;
  });
}

void WriteToFile(clsCall& call, TextStream& tsExport, std::string_view group_id,
                 LineBuffers& buffers) {
  try {
    if (!IsHoursMinutes(call.Ringtime())) {
      call.SetRingtime(std::string(kNoRingtime));
    }
    // The first failed write was reported; the file is incomplete and nothing more goes in.
    if (tsExport.Failed()) return;

    std::string& line = buffers.line;
    const std::string& prefix = call.Prefix();
    line.assign(prefix.size() + kWidthAfterPrefix, ' ');
    prefix.copy(line.data(), prefix.size());
    Columns columns(line.data() + prefix.size() + 1);
    columns.Put(group_id, kGroupIdWidth);
    columns.PutNumber(call.CallType(), kCallTypeWidth);
    PutDateTimeColumn(columns, call, buffers.date_time);
    columns.Put(call.CallDuration(), kDurationWidth);
    columns.PutNumber(call.Pulse(), kPulseWidth);
    columns.Put(call.Ringtime(), kRingtimeWidth);
    columns.Put(call.Extension(), kExtensionWidth);
    columns.Put(call.Line(), kLineWidth);
    columns.Put(call.Phonenumber(), kPhonenumberWidth);
    columns.Put(call.Accountcode(), kAccountcodeWidth);
    columns.Put(call.Extra(), kExtraWidth);
    tsExport.WriteLine(line);
  } catch (const std::exception& e) {
    ErrorHandler(e.what(), "WriteToFile");
  }
}

}  // namespace tollaven
