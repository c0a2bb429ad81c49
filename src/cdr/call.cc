/*
 * Cuts date, time and duration texts to their fixed lengths, joins date and time, and resets a
 * call record for reuse.
 */
#include "cdr/call.h"

#include <cstddef>
#include <string_view>

namespace tollaven {
namespace {

constexpr size_t kDateLength = 10;
constexpr size_t kTimeLength = 8;

// The last `length` characters, or the whole text when it is shorter.
std::string_view KeepLast(std::string_view text, size_t length) {
  // For "0012:34:56" and length 8 the text has 10 characters, so it is cut from position 2:
  // "12:34:56".
  return text.size() > length ? text.substr(text.size() - length) : text;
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

void clsCall::SetCallDate(std::string_view value) {
  // A shorter text is kept whole: substr limits the count to what is there, and position 0 is
  // valid even for an empty text.
  call_date_.assign(value.substr(0, kDateLength));
}

void clsCall::SetCallTime(std::string_view value) {
  call_time_.assign(KeepLast(value, kTimeLength));
}

void clsCall::SetCallDuration(std::string_view value) {
  call_duration_.assign(KeepLast(value, kTimeLength));
}

void clsCall::Clear() {
  for (std::string* text : {&call_date_, &call_time_, &call_duration_, &extension_, &accountcode_,
                            &line_, &phonenumber_, &ringtime_, &extra_, &prefix_}) {
    text->clear();
  }
  call_type_ = 0;
  pulse_ = 0;
  site_id_ = 0;
}

}  // namespace tollaven
