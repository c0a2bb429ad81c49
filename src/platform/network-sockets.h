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
#include <optional>
#include <string>

#include "platform/network.h"

namespace tollaven {

// The address and port of an IPv4 or IPv6 socket address; an IPv4-mapped IPv6 address comes
// back as the IPv4 address it maps. Does not fail.
IpAddress FromSockaddr(const sockaddr_storage& storage, uint16_t* port);

// Fills `storage` with the socket address of `address` and `port` and returns its length.
// `storage` is expected zeroed. Does not fail.
size_t ToSockaddr(const IpAddress& address, uint16_t port, sockaddr_storage* storage);

// ParseIpAddress and FormatIpAddress (network.h), once the sockets API can be used.
std::optional<IpAddress> ParseAddressLiteral(const std::string& text);
std::string FormatAddressLiteral(const IpAddress& address);

// The address and port as messages name them: "192.0.2.1:4001", "[2001:db8::1]:4001".
std::string EndpointText(const IpAddress& address, uint16_t port);

}  // namespace tollaven
