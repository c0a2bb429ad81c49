#pragma once

#include <cstddef>
#include <string>

#include "platform/file_system.h"

namespace tollaven {

// What the POSIX and the Windows text files share: the lines gathered, each with CR LF, and
// written in one piece of 64 KiB or more; once a write fails the stream is failed and takes no
// more lines, and the cause of that first failure is its FailureDescription.
class BufferedTextStream : public TextStream {
 public:
  explicit BufferedTextStream(std::string path);
  void WriteLine(const std::string& text) final;
  bool Failed() const final { return failed_; }
  std::string FailureDescription() const final { return failure_; }

 protected:
  // Writes every byte to the file; throws through Fail when that fails.
  virtual void Write(const char* data, size_t size) = 0;
  // Writes the lines gathered; throws through Fail when that fails.
  void Flush();
  // Fails the stream with the system's cause of the failure, and throws an Error with the
  // whole story ("could not write PATH: cause").
  [[noreturn]] void Fail(const char* what, const std::string& cause);

 private:
  static constexpr size_t kFlushSize = 64 * 1024;

  std::string path_;
  std::string buffer_;
  bool failed_ = false;
  std::string failure_;
};

}  // namespace tollaven
