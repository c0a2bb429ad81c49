#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tollaven {

// Paths are UTF-8 in the program and UTF-16 for Windows: the narrow Windows functions would
// read them in the ANSI code page and mangle every character outside it. A path may join the
// system's folder (UTF-8) with a value of the INI file in Latin-1 (BackupFolder=sauv\xE9): each
// byte sequence that is UTF-8 is read as UTF-8 and every other byte as its Latin-1 character,
// so both parts keep their characters.
std::wstring WidePath(std::string_view path);
std::string NarrowPath(std::wstring_view wide);

// A text of the program (each byte one character) for a Windows function that shows it, read as
// WidePath reads a path, so that paths in it come out right.
std::wstring WideText(std::string_view text);

// The system's description of an error code, without a line end.
std::string ErrorText(DWORD code);

// A handle that closes itself.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      h_ = other.h_;
      other.h_ = nullptr;
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  void Reset() {
    if (valid()) CloseHandle(h_);
    h_ = nullptr;
  }
  // Closes now and reports whether the close succeeded.
  bool Close() {
    const HANDLE h = h_;
    h_ = nullptr;
    return h == nullptr || h == INVALID_HANDLE_VALUE || CloseHandle(h) != 0;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace tollaven
