#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/regexp.h"

namespace tollaven {

// The engine on PCRE2 in 8-bit mode with its JIT. A line ends at CR, LF or CR LF, and PCRE2's
// ECMAScript compatibility options are on. Known differences from ECMAScript: "^" and "$" do
// not match between the CR and the LF of a pair, "\s" does not match the byte A0, and case is
// ignored for ASCII letters only.
class Pcre2RegExp : public RegExp {
 public:
  Pcre2RegExp();
  ~Pcre2RegExp() override;
  Pcre2RegExp(const Pcre2RegExp&) = delete;
  Pcre2RegExp& operator=(const Pcre2RegExp&) = delete;

  void SetGlobal(bool global) override { global_ = global; }
  void SetIgnoreCase(bool ignore_case) override;
  void SetMultiline(bool multiline) override;
  void SetPattern(const std::string& pattern) override { pattern_ = pattern; }
  const std::string& Pattern() const override { return pattern_; }
  std::string Replace(std::string_view text, std::string_view replacement) override;
  void Execute(std::string_view text, std::vector<RegExpMatch>& matches) override;

  struct Compiled;

 private:
  Compiled& Current();
  // The first match at or after `start`; false when there is none.
  bool MatchFrom(Compiled& compiled, std::string_view text, size_t start, RegExpMatch& match);

  bool global_ = false;
  bool ignore_case_ = false;
  bool multiline_ = false;
  std::string pattern_;
  // The patterns compiled with the current switches, by their text.
  std::map<std::string, std::unique_ptr<Compiled>> compiled_;
};

}  // namespace tollaven
