#include "platform/wide-win32.h"

#include <climits>

#include "base/error.h"
#include "base/utf8.h"

namespace tollaven {
namespace {

// UTF-8 where the bytes form UTF-8, and each other byte as the Latin-1 character it is: a path
// joins the system's folder (UTF-8, from its Unicode form) and values of the INI file, which may
// be Latin-1, and each part keeps its characters.
std::wstring MixedToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t code = 0;
    size_t length = Utf8SequenceAt(text, i, code);
    if (length == 0) {
      code = static_cast<unsigned char>(text[i]);
      length = 1;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (code >> 10));
      out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<wchar_t>(code);
    }
    i += length;
  }
  return out;
}

}  // namespace

std::wstring WidePath(std::string_view path) { return MixedToWide(path); }

std::string NarrowPath(std::wstring_view wide) {
  if (wide.empty()) return {};
  if (wide.size() > static_cast<size_t>(INT_MAX)) throw Error("path too long");
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) throw Error("path cannot be converted: " + ErrorText(GetLastError()));
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring WideText(std::string_view text) { return MixedToWide(text); }

std::string ErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) {
    std::wstring_view view(buffer, n);
    while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ')) {
      view.remove_suffix(1);
    }
    try {
      text = NarrowPath(view);
    } catch (...) {
      text.clear();
    }
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

}  // namespace tollaven
