#pragma once

// The part of the sockets API that BSD sockets and Winsock share, for the POSIX and the Winsock
// implementations of the network alike. On Windows the caller starts Winsock first.
#ifdef _WIN32
// winsock2.h first: ws2tcpip.h needs its types.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/network.h"

namespace tollaven {

// The address and port of an IPv4 or IPv6 socket address, and an IPv6 one's scope (0 for IPv4);
// an IPv4-mapped IPv6 address comes back as the IPv4 address it maps. Does not fail.
IpAddress FromSockaddr(const sockaddr_storage& storage, uint16_t* port, uint32_t* scope = nullptr);

// Fills `storage` with the socket address of `address` and `port` and returns its length.
// `storage` is expected zeroed. Does not fail.
size_t ToSockaddr(const IpAddress& address, uint16_t port, sockaddr_storage* storage);

// ParseIpAddress and FormatIpAddress (network.h), once the sockets API can be used.
std::optional<IpAddress> ParseAddressLiteral(const std::string& text);
std::string FormatAddressLiteral(const IpAddress& address);

// The address and port as messages name them: "192.0.2.1:4001", "[2001:db8::1]:4001".
std::string EndpointText(const IpAddress& address, uint16_t port);

// What a lookup's thread and its PendingLookup share: the answer, and a signal that the
// platform's waitable raises once the answer is in. Whichever of the two ends last frees it.
class LookupAnswer {
 public:
  virtual ~LookupAnswer() = default;
  // From the lookup's thread: keeps the answer (addresses, or the error when there are none)
  // and raises the signal. Does not fail.
  void Give(std::vector<IpAddress> addresses, std::string error);
  // The answer, once the signal was raised. Throws the error as an Error; throws too when asked
  // before the answer is in.
  std::vector<IpAddress> Take();

 protected:
  // Raises the waitable's signal; called once, from any thread. Does not fail.
  virtual void Raise() = 0;

 private:
  std::mutex mutex_;
  bool done_ = false;
  std::vector<IpAddress> addresses_;
  std::string error_;
};

// Answers the lookup of `host`: an address literal at once, a name by `resolve` on a thread of
// its own (detached: it ends when the resolver answers, whether or not anyone still waits).
// `resolve` throws an Error with the cause when the name has no address. Throws an Error when
// no thread can be started.
void StartLookup(const std::shared_ptr<LookupAnswer>& answer, const std::string& host,
                 std::function<std::vector<IpAddress>()> resolve);

// Every address of `host` through getaddrinfo, which may wait for the resolver (a lookup's
// thread calls it), in its order, each once. Throws an Error "could not resolve <host>: <why>".
std::vector<IpAddress> ResolveHost(const std::string& host);

}  // namespace tollaven
