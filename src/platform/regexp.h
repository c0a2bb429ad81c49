#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tollaven {

// A pattern that does not compile: the compiler's message ("regular expression: <message> at
// offset <n>") and the offset in the pattern, counted in characters from 0.
class RegExpCompileError : public Error {
 public:
  RegExpCompileError(const std::string& description, std::string message, size_t offset)
      : Error(description), message_(std::move(message)), offset_(offset) {}
  // The compiler's own message, such as "missing closing parenthesis".
  const std::string& message() const { return message_; }
  size_t offset() const { return offset_; }

 private:
  std::string message_;
  size_t offset_;
};

// One match: where it starts in the text searched, and how many characters it spans.
struct RegExpMatch {
  size_t offset = 0;
  size_t length = 0;
};

// The regular-expression engine, for patterns written in the ECMAScript dialect. Texts are
// bytes, each byte one character. The switches take effect from the next pattern used.
// A pattern is compiled when it is first used and kept for later use; a pattern that does not
// compile throws a RegExpCompileError each time it is used. A match that runs into the engine's
// limits throws too, rather than running on.
class RegExp {
 public:
  virtual ~RegExp() = default;

  // Find every match (true) or only the first.
  virtual void SetGlobal(bool global) = 0;
  virtual void SetIgnoreCase(bool ignore_case) = 0;
  // "^" and "$" match at every line start and line end (true), or only at the text's ends.
  virtual void SetMultiline(bool multiline) = 0;

  virtual void SetPattern(const std::string& pattern) = 0;

  // The text with the matches replaced by `replacement`, taken literally.
  virtual std::string Replace(std::string_view text, std::string_view replacement) = 0;
  // The matches in the text, in order, into `matches` (emptied first). After an empty match
  // the search goes on one character further.
  virtual void Execute(std::string_view text, std::vector<RegExpMatch>& matches) = 0;
  // The same matches a piece at a time, for a text too long to hold all its matches at once:
  // at most `most` (at least 1) of those from `start` on, in order, into `matches` (emptied
  // first). Returns where the search goes on, past the end of the text (text.size() + 1) when
  // no match is left. A search from 0 begins a text; the pieces of one text, asked for in
  // order with the same text, share one time limit, which the time between them does not use.
  virtual size_t ExecuteFrom(std::string_view text, size_t start, size_t most,
                             std::vector<RegExpMatch>& matches) = 0;

  // Why the engine cannot compile patterns to machine code here, so that every match runs
  // slower (not built in, or refused, as where the process may not map memory that is writable
  // and executable), such as "no more memory"; empty when it can. Tries it each time it is
  // asked; throws nothing.
  virtual std::string JitUnavailableReason() = 0;
};

}  // namespace tollaven
