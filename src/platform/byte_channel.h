#pragma once

#include <cstddef>
#include <cstdint>

namespace tollaven {

// What the event loop waits on: a file descriptor on POSIX, a socket or handle on Windows.
using NativeHandle = intptr_t;

// An object the event loop can wait on.
class Waitable {
 public:
  virtual ~Waitable() = default;
  virtual NativeHandle Handle() const = 0;
};

// A byte stream from a PBX: an open serial port or a connected TCP socket. It never blocks; the
// event loop says when it is readable. Closed when the object is destroyed.
class ByteChannel : public Waitable {
 public:
  enum class ReadStatus {
    kData,     // `*count` bytes were read, at least 1
    kNothing,  // no byte is waiting now
    kClosed,   // the other side ended the stream (the peer closed, the device hung up)
  };
  // Reads what is waiting, at most `size` bytes, into `buffer`. Throws an Error with the cause
  // when the read fails (a device that vanished, a connection reset).
  virtual ReadStatus Read(char* buffer, size_t size, size_t* count) = 0;
};

}  // namespace tollaven
