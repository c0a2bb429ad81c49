#pragma once

#include "platform/network.h"

namespace tollaven {

// TCP on BSD sockets, non-blocking and close-on-exec. Listeners set SO_REUSEADDR (and
// IPV6_V6ONLY off for "::", so that one listener takes both stacks); every connection gets
// keepalive with its first probe after 60 s idle and 5 probes 10 s apart, so a dead peer is
// noticed within two minutes.
class PosixNetwork : public Network {
 public:
  std::unique_ptr<TcpListener> Listen(const IpAddress& address, uint16_t port) override;
  // A name is looked up by getaddrinfo on a thread of its own, whose end an eventfd tells.
  std::unique_ptr<PendingLookup> Lookup(const std::string& host) override;
  std::unique_ptr<PendingConnection> Connect(const IpAddress& address, uint16_t port) override;
};

}  // namespace tollaven
