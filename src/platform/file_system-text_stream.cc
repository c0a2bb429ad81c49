/*
 * Gathers lines in memory and passes them in large pieces to the Write of the derived class, which
 * reports errors back through Fail.
 */
#include "platform/file_system-text_stream.h"

#include <utility>

#include "base/error.h"

namespace tollaven {

BufferedTextStream::BufferedTextStream(std::string path) : path_(std::move(path)) {
  buffer_.reserve(kFlushSize);
}

void BufferedTextStream::WriteLine(const std::string& text) {
  // After a failure lines are dropped without an exception; Failed() tells the caller.
  if (failed_) return;
  buffer_ += text;
  buffer_ += "\r\n";
  if (buffer_.size() >= kFlushSize) Flush();
}

void BufferedTextStream::Flush() {
  Write(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void BufferedTextStream::Fail(const char* what, const std::string& cause) {
  failed_ = true;
  failure_ = cause;
  throw Error(std::string(what) + " " + path_ + ": " + failure_);
}

}  // namespace tollaven
