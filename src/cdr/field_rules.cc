#include "cdr/field_rules.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "base/error.h"
#include "util/date_helpers.h"
#include "util/text_helpers.h"
#include "util/time_helpers.h"

namespace tollaven {
namespace {

constexpr size_t kLongTokenLength = 16;
constexpr int kPulseLimit = 32768;

// True for an empty text, so callers test the length as well.
bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

}  // namespace

bool IsHoursMinutes(std::string_view text) {
  return text.size() == 5 && IsDigit(text[0]) && IsDigit(text[1]) && text[2] == ':' &&
         IsDigit(text[3]) && IsDigit(text[4]);
}

// Copying the views would leave them pointing into the other object's line, so the copy is cut
// afresh.
Tokens::Tokens(const Tokens& other) : line_number_(other.line_number_) { Cut(other.line_); }

Tokens& Tokens::operator=(const Tokens& other) {
  // Without this check, the line would be both source and target of the cut.
  if (this != &other) {
    line_number_ = other.line_number_;
    Cut(other.line_);
  }
  return *this;
}

namespace {

// A bit for each of the first `count` (at most 64) characters at `p`, set where the character is
// not a space: 8 characters at a time in a 64-bit word where its bytes lie in order.
uint64_t NonSpaceBits(const char* p, size_t count) {
  uint64_t bits = 0;
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kSpaces = 0x2020202020202020;
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
    constexpr uint64_t kHigh = 0x8080808080808080;
    for (; i + 8 <= count; i += 8) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      const uint64_t x = word ^ kSpaces;  // a zero byte where a space was
      // The high bit of each byte set where the byte is not zero.
      const uint64_t nonzero = (((x & kLow7) + kLow7) | x) & kHigh;
      // The eight high bits gathered into the top byte, the first character's lowest.
      bits |= (((nonzero >> 7) * 0x0102040810204080) >> 56) << i;
    }
  }
  for (; i < count; ++i) bits |= static_cast<uint64_t>(p[i] != ' ') << i;
  return bits;
}

}  // namespace

void Tokens::Cut(std::string_view line) {
  tokens_.clear();
  if (line.size() > kMaxSpacedText) {
    RemoveMultipleSpaces(line, line_);  // reports the line it refuses, which has no tokens
    line_.clear();
    return;
  }
  line_.assign(line);
  if (line_.empty()) return;
  // The collapsed line's tokens are the runs of characters other than the space, with an empty
  // token before a leading space and one after a trailing space: they are cut from the line as
  // it stands, without collapsing it first. A run starts and ends where a character differs
  // from the one before it (before the line lies a space), found 64 characters at a time.
  const char* const begin = line_.data();
  const size_t size = line_.size();
  if (begin[0] == ' ') tokens_.emplace_back(begin, 0);
  if (size < 64) {
    // One block, as nearly every line is: the runs' starts and their ends (the character after
    // each) taken pairwise, the end of a run at the line's end lying just behind its bits.
    const uint64_t bits = NonSpaceBits(begin, size);
    uint64_t starts = bits & ~(bits << 1);
    uint64_t ends = ~bits & (bits << 1);
    for (; starts != 0; starts &= starts - 1, ends &= ends - 1) {
      const int first = std::countr_zero(starts);
      tokens_.emplace_back(begin + first, static_cast<size_t>(std::countr_zero(ends) - first));
    }
    if (begin[size - 1] == ' ') tokens_.emplace_back(begin + size, 0);
    return;
  }
  size_t start = 0;
  bool in_run = false;
  uint64_t before = 0;  // the bit of the character before the block
  for (size_t block = 0; block < size; block += 64) {
    const size_t count = std::min<size_t>(64, size - block);
    const uint64_t bits = NonSpaceBits(begin + block, count);
    for (uint64_t changes = bits ^ ((bits << 1) | before); changes != 0; changes &= changes - 1) {
      const size_t at = block + static_cast<size_t>(std::countr_zero(changes));
      if (in_run) tokens_.emplace_back(begin + start, at - start);
      start = at;
      in_run = !in_run;
    }
    before = bits >> 63;
  }
  if (in_run) tokens_.emplace_back(begin + start, size - start);
  if (begin[size - 1] == ' ') tokens_.emplace_back(begin + size, 0);
}

void Tokens::Missing(int k) const {
  throw Error("token " + std::to_string(k) + " missing in line " + std::to_string(line_number_));
}

// The pattern "[AT]######", tested character by character.
bool IsTrunkIdentifier(std::string_view token) {
  return token.size() == 7 && (token[0] == 'A' || token[0] == 'T') && AllDigits(token.substr(1));
}

std::string_view TrunkDigits(std::string_view token) {
  return token.empty() ? std::string_view() : token.substr(1);
}

std::string DnRule(std::string_view token) {
  std::string result(token.size(), '\0');
  char* at = result.data();
  for (size_t i = 0; i < token.size();) {
    if (token[i] == 'D' && i + 1 < token.size() && token[i + 1] == 'N') {
      i += 2;
    } else {
      *at++ = token[i++];
    }
  }
  result.resize(static_cast<size_t>(at - result.data()));
  return result;
}

std::string NormalisedTime(std::string_view token) { return SecToTime(TimeToSec(token)); }

// "14/02" at 5 is taken as the date; "XX" there moves it to 6, whose presence is not checked here.
int DatePosition(const Tokens& T1) { return T1[5].size() == 5 ? 5 : 6; }

namespace {

// Days since 1970-01-01 of a civil date.
int64_t DaysOf(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// A five-character date's day or month outside its range, read as DateFormat reads them.
bool PiecesOutOfRange(std::string_view token, std::string_view format) {
  if (token.size() != 5) return false;
  const auto piece = [](std::string_view p) {
    int value = 0;
    for (const char c : p) {
      if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
    }
    return value;
  };
  const bool day_first = format == kDayMonthFormat;
  const int day = piece(token.substr(day_first ? 0 : 3, 2));
  const int month = piece(token.substr(day_first ? 3 : 0, 2));
  return month < 1 || month > 12 || day < 1 || day > 31;
}

// Counts what the date says of DateFormat, keeping the first example: `value` is the date as
// read back from its text, `today` the clock's day that dated it.
void CheckDate(std::string_view token, const std::string& date,
               const std::optional<DateTimeValue>& value, const LocalDateTime& today,
               const ParserContext& context) {
  DateChecks* checks = context.date_checks;
  if (checks == nullptr) return;
  bool noted = false;
  if (PiecesOutOfRange(token, context.strDateFormat)) {
    ++checks->out_of_range;
    noted = true;
  }
  if (value) {
    if (DaysOf(value->year, value->month, value->day) - DaysOf(today.year, today.month, today.day) >
        2) {
      ++checks->in_the_future;
      noted = true;
    }
  }
  if (noted && checks->token.empty()) {
    checks->token.assign(token);
    checks->date = date;
    checks->example_needs_row = true;
  }
}

}  // namespace

bool DateRule(clsCall& call, const Tokens& T1, int d, const KindInput& in) {
  try {
    // One reading of the clock dates the record and checks it.
    const LocalDateTime today = in.context.clock.Now();
    std::string date;
    const std::optional<DateTimeValue> value =
        FormatRecordDateOn(T1[d], in.context.strDateFormat, today, date);
    CheckDate(T1[d], date, value, today, in.context);
    call.SetCallDate(date);
    return true;
  } catch (const Error& e) {
    in.state.stop_text =
        "its date \"" + std::string(T1[d]) + "\" cannot be read (" + e.what() + ")";
    Stop(in, in.state.stop_text);
    return false;
  }
}

void LongTokenRule(const Tokens& line, std::string& field) {
  for (const std::string_view token : line) {
    if (token.size() >= kLongTokenLength) {
      RemoveNonnumericChars(token, field);
      return;
    }
  }
}

void RingTimeRule(clsCall& call, const Tokens& T3) {
  // The pattern "&##:##*".
  if (T3.size() >= 1 && T3[0].size() >= 6 && T3[0][0] == '&' &&
      IsHoursMinutes(T3[0].substr(1, 5))) {
    call.SetRingtime(std::string(T3[0].substr(1, 5)));
  }
}

void PulseRule(clsCall& call, const Tokens& T2) {
  // The pattern "[0-9][0-9][0-9][0-9][0-9]".
  if (T2.size() < 4 || T2[1].size() != 5 || !AllDigits(T2[1])) return;
  int value = 0;
  for (const char c : T2[1]) value = value * 10 + (c - '0');
  // 32767 is stored; 32768 would not fit 16 bits and leaves Pulse unchanged.
  if (value < kPulseLimit) call.SetPulse(static_cast<int16_t>(value));
}

void AccountCodeRule(clsCall& call, std::string_view letter, std::string& CarriedAccountCode) {
  // Copied before the clearing below, so the closing record still gets the code.
  call.SetAccountcode(CarriedAccountCode);
  if (letter == "N" || letter == "E") CarriedAccountCode.clear();
}

}  // namespace tollaven
