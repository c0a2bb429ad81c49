#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/regexp.h"

namespace tollaven {

// The engine on PCRE2 in 8-bit mode with its JIT. A line ends at CR, LF or CR LF, and PCRE2's
// ECMAScript compatibility options are on. Known differences from ECMAScript: "^" and "$" do
// not match between the CR and the LF of a pair, "\s" does not match the byte A0, and case is
// ignored for ASCII letters only.
//
// A single start position gives up after PCRE2's match limit; a whole search (all the matches
// of Execute or Replace) gives up once it ran longer than its time limit, which grows with the
// text: `base_seconds` and `seconds_per_mb` for each million characters. Both throw an Error.
class Pcre2RegExp : public RegExp {
 public:
  Pcre2RegExp() : Pcre2RegExp(10.0, 1.0) {}
  Pcre2RegExp(double base_seconds, double seconds_per_mb);
  ~Pcre2RegExp() override;
  Pcre2RegExp(const Pcre2RegExp&) = delete;
  Pcre2RegExp& operator=(const Pcre2RegExp&) = delete;

  void SetGlobal(bool global) override { global_ = global; }
  void SetIgnoreCase(bool ignore_case) override;
  void SetMultiline(bool multiline) override;
  void SetPattern(const std::string& pattern) override { pattern_ = pattern; }
  std::string Replace(std::string_view text, std::string_view replacement) override;
  void Execute(std::string_view text, std::vector<RegExpMatch>& matches) override;
  size_t ExecuteFrom(std::string_view text, size_t start, size_t most,
                     std::vector<RegExpMatch>& matches) override;
  // PCRE2's JIT: not built in, or its compile of a one-character pattern failed (with
  // MemoryDenyWriteExecute in a systemd unit it fails with "no more memory").
  std::string JitUnavailableReason() override;

  struct Compiled;
  // When the search under way must give up; PCRE2 looks at it before every start position.
  struct Deadline {
    std::chrono::steady_clock::time_point at;
    uint32_t positions = 0;
    bool passed = false;
  };

 private:
  Compiled& Current();
  void StartSearch(std::string_view text);
  // The first match at or after `start`; false when there is none.
  bool MatchFrom(Compiled& compiled, std::string_view text, size_t start, RegExpMatch& match);

  double base_seconds_;
  double seconds_per_mb_;
  Deadline deadline_;
  // What is left of the time limit of a text searched in pieces, between two pieces.
  std::chrono::steady_clock::duration time_left_{};
  bool global_ = false;
  bool ignore_case_ = false;
  bool multiline_ = false;
  std::string pattern_;
  // The patterns compiled with the current switches, by their text.
  std::map<std::string, std::unique_ptr<Compiled>> compiled_;
};

}  // namespace tollaven
