#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tollaven {

// One interpreted call: what the parser takes out of one staged CDR record and the export line
// writes. A plain holder of values: CallDate keeps the first 10 characters it is given, CallTime
// and CallDuration the last 8; every other setter stores its value unchanged. A setter copies the
// text into the record's own, whose storage is kept from value to value, and may be given a text
// of the record itself. A fresh record, and one after Clear, has every text empty and every
// number 0. The site id is a signed 32-bit number: it is never written to the export line, and
// sites with ids beyond 16 bits are processed like any other. Nothing here traps or reports.
class clsCall {
 public:
  const std::string& CallDate() const { return call_date_; }
  const std::string& CallTime() const { return call_time_; }
  // CallDate, one space and CallTime; the space is there also when either part is empty.
  std::string CallDateTime() const;
  const std::string& CallDuration() const { return call_duration_; }
  int16_t CallType() const { return call_type_; }
  const std::string& Extension() const { return extension_; }
  const std::string& Accountcode() const { return accountcode_; }
  const std::string& Line() const { return line_; }
  const std::string& Phonenumber() const { return phonenumber_; }
  int16_t Pulse() const { return pulse_; }
  const std::string& Ringtime() const { return ringtime_; }
  int32_t siteID() const { return site_id_; }
  const std::string& Prefix() const { return prefix_; }
  const std::string& Extra() const { return extra_; }

  void SetCallDate(std::string_view value);      // keeps the first 10 characters
  void SetCallTime(std::string_view value);      // keeps the last 8 characters
  void SetCallDuration(std::string_view value);  // keeps the last 8 characters
  void SetCallType(int16_t value) { call_type_ = value; }
  void SetExtension(std::string_view value) { extension_.assign(value); }
  void SetAccountcode(std::string_view value) { accountcode_.assign(value); }
  void SetLine(std::string_view value) { line_.assign(value); }
  void SetPhonenumber(std::string_view value) { phonenumber_.assign(value); }
  void SetPulse(int16_t value) { pulse_ = value; }
  void SetRingtime(std::string_view value) { ringtime_.assign(value); }
  void SetSiteID(int32_t value) { site_id_ = value; }
  void SetPrefix(std::string_view value) { prefix_.assign(value); }
  void SetExtra(std::string_view value) { extra_.assign(value); }

  // The texts a rule builds in place, for a value made piece by piece without a text of its
  // own; the rule leaves the value it means to set.
  std::string& ExtensionText() { return extension_; }
  std::string& PhonenumberText() { return phonenumber_; }

  // Makes the record fresh again (every text empty, every number 0), keeping the storage of
  // its texts, so that a record used for call after call costs no allocation.
  void Clear();

 private:
  std::string call_date_;
  std::string call_time_;
  std::string call_duration_;
  int16_t call_type_ = 0;
  std::string extension_;
  std::string accountcode_;
  std::string line_;
  std::string phonenumber_;
  int16_t pulse_ = 0;
  std::string ringtime_;
  std::string extra_;
  int32_t site_id_ = 0;
  std::string prefix_;
};

}  // namespace tollaven
