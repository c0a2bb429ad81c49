/*
 * Compiles patterns with PCRE2 and runs them over byte texts to list matches or replace them. Each
 * search first asks Current for the compiled form of the pattern, kept in a cache by pattern text,
 * then sets the deadline, then calls MatchFrom in a loop that moves the start past each match. The
 * deadline is shared state: a callout placed in front of every pattern reads it while PCRE2 is
 * matching and can abandon the match. Match data and deadline are reused from call to call, so one
 * object can run only one search at a time.
 */
#include "platform/regexp-pcre2.h"

#include <algorithm>

// Must come before pcre2.h, which uses it to map the generic pcre2_ names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "base/error.h"

namespace tollaven {
namespace {

constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 4 * 1024 * 1024;

// The callout put in front of every pattern: PCRE2 calls it at each start position it tries.
constexpr const char* kStartCallout = "(?C255)";
// Must stay equal to the length of kStartCallout, because Current subtracts it from error offsets.
constexpr size_t kStartCalloutLength = 7;

// The clock is read at every 32nd start position only; one position takes at most what the
// match limit allows.
constexpr uint32_t kPositionsPerClockReading = 32;

// Returning 0 lets the match go on; a negative value abandons it and becomes the result of the
// match call. The count runs on over all the matches of a search, so calls 1 to 31 return at once
// and call 32 reads the clock.
int AtStartPosition(pcre2_callout_block*, void* data) {
  auto* deadline = static_cast<Pcre2RegExp::Deadline*>(data);
  if (++deadline->positions % kPositionsPerClockReading != 0) return 0;
  if (std::chrono::steady_clock::now() < deadline->at) return 0;
  deadline->passed = true;
  return PCRE2_ERROR_CALLOUT;
}

// Where the callout goes: after the "(*...)" settings a pattern may start with.
size_t CalloutPosition(const std::string& pattern) {
  // PCRE2 accepts these settings only at the very start, so the callout must not precede them. For
  // "(*CRLF)[a" the closing parenthesis is at 6 and the result is 7; without settings it is 0.
  size_t at = 0;
  while (pattern.compare(at, 2, "(*") == 0) {
    const size_t end = pattern.find(')', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return at;
}

std::string Pcre2Message(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof(buffer)) < 0) {
    return "error " + std::to_string(code);
  }
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

struct Pcre2RegExp::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_data* match_data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  bool jit = false;  // compiled by the JIT, whose code runs without pcre2_match's checks

  Compiled() = default;
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  // The free functions accept null, so an object that Current abandons half built is released
  // correctly too.
  ~Compiled() {
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(jit_stack);
    pcre2_match_data_free(match_data);
    pcre2_code_free(code);
  }
};

Pcre2RegExp::Pcre2RegExp(double base_seconds, double seconds_per_mb)
    : base_seconds_(base_seconds), seconds_per_mb_(seconds_per_mb) {}
// Defined here because the map's unique_ptr needs the complete Compiled to delete it.
Pcre2RegExp::~Pcre2RegExp() = default;

void Pcre2RegExp::StartSearch(std::string_view text) {
  // With the default limits, a text of 5,000,000 characters gets 10 + 5 = 15 seconds.
  const double seconds = base_seconds_ + seconds_per_mb_ * static_cast<double>(text.size()) / 1e6;
  deadline_.at = std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(seconds));
  deadline_.passed = false;
  deadline_.positions = 0;
}

void Pcre2RegExp::SetIgnoreCase(bool ignore_case) {
  // The cache key is the pattern text alone, so entries compiled with the other setting must go.
  // Setting the same value again keeps them.
  if (ignore_case != ignore_case_) compiled_.clear();
  ignore_case_ = ignore_case;
}

void Pcre2RegExp::SetMultiline(bool multiline) {
  if (multiline != multiline_) compiled_.clear();
  multiline_ = multiline;
}

std::string Pcre2RegExp::JitUnavailableReason() {
  uint32_t built_in = 0;
  if (pcre2_config(PCRE2_CONFIG_JIT, &built_in) < 0 || built_in == 0) {
    return "it is not built in";
  }
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>("a"), 1, 0, &error, &error_offset, nullptr);
  if (code == nullptr) return "a pattern to try it did not compile";
  // Built-in support does not show that this process may get executable memory, so a real compile
  // is tried.
  const int rc = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_code_free(code);
  return rc == 0 ? std::string() : Pcre2Message(rc);
}

Pcre2RegExp::Compiled& Pcre2RegExp::Current() {
  const auto found = compiled_.find(pattern_);
  if (found != compiled_.end()) return *found->second;

  auto compiled = std::make_unique<Compiled>();
  pcre2_compile_context* compile_context = pcre2_compile_context_create(nullptr);
  if (compile_context == nullptr) throw Error("regular expression: out of memory");
  pcre2_set_newline(compile_context, PCRE2_NEWLINE_ANYCRLF);
  uint32_t options = PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF;
  if (ignore_case_) options |= PCRE2_CASELESS;
  if (multiline_) options |= PCRE2_MULTILINE;
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  const size_t callout_at = CalloutPosition(pattern_);
  std::string timed = pattern_;
  timed.insert(callout_at, kStartCallout);
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(timed.data()), timed.size(), options,
                                 &error, &error_offset, compile_context);
  pcre2_compile_context_free(compile_context);
  if (compiled->code == nullptr) {
    // The offset in the pattern as configured.
    if (error_offset >= callout_at + kStartCalloutLength) {
      // For "(*CRLF)[a" the callout sits at 7, so an error at 16 in the timed pattern is reported
      // at 9.
      error_offset -= kStartCalloutLength;
    } else if (error_offset > callout_at) {
      error_offset = callout_at;
    }
    const std::string message = Pcre2Message(error);
    // Thrown before the cache is filled, so a bad pattern is compiled again, and fails again, at
    // each use.
    throw RegExpCompileError(
        "regular expression: " + message + " at offset " + std::to_string(error_offset), message,
        error_offset);
  }
  // Without the JIT (not built for this machine) the interpreter runs the same pattern.
  if (pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE) == 0) {
    compiled->jit = true;
    compiled->jit_stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
  }
  compiled->match_data = pcre2_match_data_create_from_pattern(compiled->code, nullptr);
  compiled->context = pcre2_match_context_create(nullptr);
  if (compiled->match_data == nullptr || compiled->context == nullptr) {
    throw Error("regular expression: out of memory");
  }
  if (compiled->jit_stack != nullptr) {
    pcre2_jit_stack_assign(compiled->context, nullptr, compiled->jit_stack);
  }
  // The context keeps the address of deadline_, so new values set by StartSearch reach cached
  // patterns without registering the callout again.
  pcre2_set_callout(compiled->context, AtStartPosition, &deadline_);
  Compiled& result = *compiled;
  compiled_.emplace(pattern_, std::move(compiled));
  return result;
}

bool Pcre2RegExp::MatchFrom(Compiled& compiled, std::string_view text, size_t start,
                            RegExpMatch& match) {
  // The JIT's own entry leaves out the checks of the arguments that pcre2_match makes on every
  // call, a visible share of a search that finds a record every hundred bytes; the arguments
  // are sound here, and the JIT's results and errors are the same.
  // An empty view may have no bytes at all.
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data() != nullptr ? text.data() : "");
  // The whole text is passed with a start offset, not a shortened view, so that "^" and
  // lookbehinds still see what comes before the start.
  const int rc = compiled.jit ? pcre2_jit_match(compiled.code, subject, text.size(), start, 0,
                                                compiled.match_data, compiled.context)
                              : pcre2_match(compiled.code, subject, text.size(), start, 0,
                                            compiled.match_data, compiled.context);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    if (rc == PCRE2_ERROR_CALLOUT && deadline_.passed) {
      throw Error("regular expression: the search gave up at offset " + std::to_string(start) +
                  " after running out of time; the pattern backtracks too much");
    }
    switch (rc) {
      case PCRE2_ERROR_MATCHLIMIT:
      case PCRE2_ERROR_DEPTHLIMIT:
      case PCRE2_ERROR_HEAPLIMIT:
      case PCRE2_ERROR_JIT_STACKLIMIT:
        throw Error("regular expression: the match gave up at offset " + std::to_string(start) +
                    " (" + Pcre2Message(rc) + "); the pattern backtracks too much");
      default:
        throw Error("regular expression: " + Pcre2Message(rc));
    }
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(compiled.match_data);
  match.offset = ovector[0];
  // A lookbehind or \K can end a match before its start; count it as empty there.
  match.length = ovector[1] > ovector[0] ? ovector[1] - ovector[0] : 0;
  return true;
}

void Pcre2RegExp::Execute(std::string_view text, std::vector<RegExpMatch>& matches) {
  matches.clear();
  // Compiling comes before StartSearch, so it does not use up the search's time.
  Compiled& compiled = Current();
  StartSearch(text);
  size_t start = 0;
  RegExpMatch match;
  // A start equal to the text's size is still searched, since an empty match can lie there: "x*"
  // in "axxb" matches at 0, 1, 3 and 4.
  while (start <= text.size() && MatchFrom(compiled, text, start, match)) {
    matches.push_back(match);
    if (!global_) break;
    // An empty match would be found again at the same place forever without the extra step of one.
    start = match.offset + (match.length == 0 ? 1 : match.length);
  }
}

size_t Pcre2RegExp::ExecuteFrom(std::string_view text, size_t start, size_t most,
                                std::vector<RegExpMatch>& matches) {
  matches.clear();
  Compiled& compiled = Current();
  if (start == 0) {
    StartSearch(text);
  } else {
    // Counts the remaining time from now, which leaves out the time the caller spent between
    // pieces.
    deadline_.at = std::chrono::steady_clock::now() + time_left_;
  }
  const size_t done = text.size() + 1;
  RegExpMatch match;
  // With a `most` of 0 the loop would not run and the caller would get the same start back, never
  // advancing.
  while (matches.size() < std::max<size_t>(most, 1)) {
    if (start > text.size() || !MatchFrom(compiled, text, start, match)) {
      start = done;
      break;
    }
    matches.push_back(match);
    start = global_ ? match.offset + (match.length == 0 ? 1 : match.length) : done;
  }
  time_left_ = deadline_.at - std::chrono::steady_clock::now();
  return start;
}

std::string Pcre2RegExp::Replace(std::string_view text, std::string_view replacement) {
  Compiled& compiled = Current();
  StartSearch(text);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  size_t start = 0;
  RegExpMatch match;
  while (start <= text.size() && MatchFrom(compiled, text, start, match)) {
    out.append(text, copied, match.offset - copied);
    out.append(replacement);
    // After an empty match `start` is one past `copied`; the character stepped over is copied with
    // the next gap or the tail. Thus "x*" replaced by "-" turns "axxb" into "-a--b-".
    copied = match.offset + match.length;
    if (!global_) break;
    start = match.offset + (match.length == 0 ? 1 : match.length);
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

}  // namespace tollaven
