/*
 * Decodes UTF-8 one sequence at a time. Utf8SequenceAt does the byte work and reports its length;
 * IsUtf8 advances by that length to the end of the text, and Utf8ShownSequenceAt refuses ASCII and
 * control characters on top of it.
 */
#include "base/utf8.h"

namespace tollaven {

size_t Utf8SequenceAt(std::string_view text, size_t at, char32_t& code) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0u) != 0x80u) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    code = (code << 6) | (next & 0x3Fu);
  }
  // Overlong forms of two bytes are already out, as leads C0 and C1 are refused; E0 80 AF decodes
  // to 0x2F and fails here.
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

bool IsUtf8(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    char32_t code = 0;
    const size_t length = Utf8SequenceAt(text, at, code);
    // A length of 0 must end the loop, since `at` would not move on.
    if (length == 0) return false;
    at += length;
  }
  return true;
}

size_t Utf8ShownSequenceAt(std::string_view text, size_t at, char32_t& code) {
  code = 0;
  const size_t length = Utf8SequenceAt(text, at, code);
  if (length < 2) return 0;
  const bool control = code <= 0x9F || code == 0x2028 || code == 0x2029 ||
                       (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
  return control ? 0 : length;
}

}  // namespace tollaven
