#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_channel.h"

namespace tollaven {

// An IPv4 or IPv6 address in network byte order. An IPv4-mapped IPv6 address (::ffff:a.b.c.d)
// is always held as the IPv4 address it maps, so one rule covers a peer on either stack.
struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4 uses the first 4
  size_t size() const { return v6 ? 16 : 4; }
  bool operator==(const IpAddress&) const = default;
};

// Reads an address literal ("192.0.2.10", "2001:db8::1"); nullopt when the text is none.
std::optional<IpAddress> ParseIpAddress(const std::string& text);
// The address as text, IPv6 in its short form.
std::string FormatIpAddress(const IpAddress& address);

// A connection accepted by a listener.
struct AcceptedConnection {
  std::unique_ptr<ByteChannel> channel;
  IpAddress peer;
  uint16_t peer_port = 0;
  // For an IPv6 peer, the index of the interface it came in on (its scope; 0 when none), and
  // the interface's name where the system gives names ("eth0"; empty on Windows, whose zones
  // are numbers).
  uint32_t peer_scope = 0;
  std::string peer_interface;
};

// A TCP socket listening for connections. Closed when the object is destroyed.
class TcpListener : public Waitable {
 public:
  // The port it listens on (the one the system chose when 0 was asked for).
  virtual uint16_t LocalPort() const = 0;
  // The next waiting connection, with keepalive on; nullopt when none is waiting. Throws an
  // Error when accepting fails for another reason than a connection that went away first.
  virtual std::optional<AcceptedConnection> Accept() = 0;
};

// A TCP connection being made without blocking. The event loop says when it is writable.
class PendingConnection : public Waitable {
 public:
  // Once writable: the connected channel, with keepalive on. Throws an Error with the cause
  // (such as "Connection refused") when the connection failed.
  virtual std::unique_ptr<ByteChannel> Finish() = 0;
};

// A host name being looked up on a thread of its own, so that a resolver that does not answer
// holds up nothing else. The event loop says when it is readable: the answer is in. Destroying
// it gives the lookup up (its thread ends by itself when the resolver answers).
class PendingLookup : public Waitable {
 public:
  // Once readable: every address of the name, in the resolver's order, each once. Throws an
  // Error with the cause ("could not resolve pbx1: Name or service not known") when there is
  // none.
  virtual std::vector<IpAddress> Addresses() = 0;
};

// TCP through the platform's sockets. Every operation throws an Error with the cause.
class Network {
 public:
  virtual ~Network() = default;
  // Listens on a local address and port.
  virtual std::unique_ptr<TcpListener> Listen(const IpAddress& address, uint16_t port) = 0;
  // Begins the lookup of a host: a name, or an address literal (answered at once). Throws an
  // Error when the lookup cannot begin.
  virtual std::unique_ptr<PendingLookup> Lookup(const std::string& host) = 0;
  // Starts a connection to an address and port; never waits.
  virtual std::unique_ptr<PendingConnection> Connect(const IpAddress& address, uint16_t port) = 0;
};

}  // namespace tollaven
