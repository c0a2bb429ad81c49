#include "platform/regexp-pcre2.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "util/error.h"

namespace tollaven {
namespace {

constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 4 * 1024 * 1024;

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

  Compiled() = default;
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  ~Compiled() {
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(jit_stack);
    pcre2_match_data_free(match_data);
    pcre2_code_free(code);
  }
};

Pcre2RegExp::Pcre2RegExp() = default;
Pcre2RegExp::~Pcre2RegExp() = default;

void Pcre2RegExp::SetIgnoreCase(bool ignore_case) {
  if (ignore_case != ignore_case_) compiled_.clear();
  ignore_case_ = ignore_case;
}

void Pcre2RegExp::SetMultiline(bool multiline) {
  if (multiline != multiline_) compiled_.clear();
  multiline_ = multiline;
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
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(),
                                 options, &error, &error_offset, compile_context);
  pcre2_compile_context_free(compile_context);
  if (compiled->code == nullptr) {
    throw Error("regular expression: " + Pcre2Message(error) + " at offset " +
                std::to_string(error_offset));
  }
  // Without the JIT (not built for this machine) the interpreter runs the same pattern.
  if (pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE) == 0) {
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
  Compiled& result = *compiled;
  compiled_.emplace(pattern_, std::move(compiled));
  return result;
}

bool Pcre2RegExp::MatchFrom(Compiled& compiled, std::string_view text, size_t start,
                            RegExpMatch& match) {
  const int rc = pcre2_match(compiled.code, reinterpret_cast<PCRE2_SPTR>(text.data()),
                             text.size(), start, 0, compiled.match_data, compiled.context);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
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
  Compiled& compiled = Current();
  size_t start = 0;
  RegExpMatch match;
  while (start <= text.size() && MatchFrom(compiled, text, start, match)) {
    matches.push_back(match);
    if (!global_) break;
    start = match.offset + (match.length == 0 ? 1 : match.length);
  }
}

std::string Pcre2RegExp::Replace(std::string_view text, std::string_view replacement) {
  Compiled& compiled = Current();
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  size_t start = 0;
  RegExpMatch match;
  while (start <= text.size() && MatchFrom(compiled, text, start, match)) {
    out.append(text, copied, match.offset - copied);
    out.append(replacement);
    copied = match.offset + match.length;
    if (!global_) break;
    start = match.offset + (match.length == 0 ? 1 : match.length);
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

}  // namespace tollaven
