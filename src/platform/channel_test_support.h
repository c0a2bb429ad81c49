#pragma once

// What the contracts of the byte channels' makers (Network, SerialPorts) share: reading a
// channel through the platform's event loop, as the capture program does.

#include <string>

#include "base/error.h"
#include "platform/byte_channel.h"
#include "platform/event_loop.h"

namespace tollaven::testing_support {

// What a channel gave through the event loop until it ended, failed, held `want` bytes or
// `timeout_ms` passed.
struct ChannelRead {
  std::string bytes;
  bool closed = false;  // the read said kClosed
  std::string failure;  // the read threw this
};

inline ChannelRead ReadThroughLoop(EventLoop& loop, ByteChannel& channel, size_t want,
                                   int64_t timeout_ms) {
  ChannelRead result;
  const EventLoop::Id timer = loop.StartTimer(timeout_ms, [&] { loop.Quit(); });
  const EventLoop::Id watch = loop.WatchReadable(channel, [&] {
    char buffer[4096];
    for (;;) {
      size_t count = 0;
      ByteChannel::ReadStatus status = ByteChannel::ReadStatus::kNothing;
      try {
        status = channel.Read(buffer, sizeof(buffer), &count);
      } catch (const Error& e) {
        result.failure = e.what();
        loop.Quit();
        return;
      }
      if (status == ByteChannel::ReadStatus::kNothing) return;
      if (status == ByteChannel::ReadStatus::kClosed) {
        result.closed = true;
        loop.Quit();
        return;
      }
      result.bytes.append(buffer, count);
      if (result.bytes.size() >= want) {
        loop.Quit();
        return;
      }
    }
  });
  loop.Run([&] { loop.Quit(); });
  loop.Unwatch(watch);
  loop.CancelTimer(timer);
  return result;
}

// `size` bytes of numbered call records, CR LF ended, with the bytes a raw line must keep
// (XON, XOFF, ^C, DEL, NUL) in some of them.
inline std::string NumberedRecords(size_t size) {
  std::string text;
  for (int n = 0; text.size() < size; ++n) {
    text += "N " + std::to_string(n) + " 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789";
    if (n % 7 == 0) text += std::string("\x11\x13\x03\x7f\0", 5);
    text += "\r\n";
  }
  text.resize(size);
  return text;
}

}  // namespace tollaven::testing_support
