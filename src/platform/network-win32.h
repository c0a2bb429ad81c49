#pragma once

#include "platform/network.h"

namespace tollaven {

// Winsock 2.2, started for as long as the object lives (WSAStartup and WSACleanup are counted,
// so any number may live at once). Throws an Error from the constructor when Winsock cannot
// start.
class WinsockSession {
 public:
  WinsockSession();
  ~WinsockSession();
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
};

// TCP through Winsock, every socket non-blocking through WSAEventSelect and not inherited by
// child processes. A waitable's handle is the socket's event object, which the object resets
// itself when it is read, accepted or finished (see Win32EventLoop). Listeners take their port
// exclusively (SO_EXCLUSIVEADDRUSE: on Windows SO_REUSEADDR would let another program take over
// the port), and "::" takes both stacks (IPV6_V6ONLY off). Every connection gets keepalive with
// its first probe after 60 s idle and probes 10 s apart (SIO_KEEPALIVE_VALS), 5 of them where
// the system takes TCP_KEEPCNT (Windows 10 1703 and later; the system's 10 elsewhere).
class Win32Network : public Network {
 public:
  std::unique_ptr<TcpListener> Listen(const IpAddress& address, uint16_t port) override;
  // A name is looked up by getaddrinfo on a thread of its own, whose end an event tells.
  std::unique_ptr<PendingLookup> Lookup(const std::string& host) override;
  std::unique_ptr<PendingConnection> Connect(const IpAddress& address, uint16_t port) override;

 private:
  WinsockSession winsock_;
};

}  // namespace tollaven
