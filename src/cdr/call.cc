/*
 * Joins date and time into one text and cuts date, time and duration to length as they are stored,
 * so their getters return at most 10, 8 and 8 characters. The cut goes by length alone, with no
 * check of the form.
 */
#include "cdr/call.h"

#include <cstddef>
#include <utility>

namespace tollaven {
namespace {

constexpr size_t kDateLength = 10;
constexpr size_t kTimeLength = 8;

// The last `length` characters, or the whole text when it is shorter.
std::string KeepLast(std::string text, size_t length) {
  // Dropping from the front turns "0012:34:56" into "12:34:56".
  if (text.size() > length) text.erase(0, text.size() - length);
  return text;
}

}  // namespace

std::string clsCall::CallDateTime() const {
  std::string text;
  text.reserve(call_date_.size() + 1 + call_time_.size());
  text += call_date_;
  text += ' ';
  text += call_time_;
  return text;
}

void clsCall::SetCallDate(std::string value) {
  if (value.size() > kDateLength) value.resize(kDateLength);
  call_date_ = std::move(value);
}

void clsCall::SetCallTime(std::string value) {
  call_time_ = KeepLast(std::move(value), kTimeLength);
}

void clsCall::SetCallDuration(std::string value) {
  call_duration_ = KeepLast(std::move(value), kTimeLength);
}

}  // namespace tollaven
