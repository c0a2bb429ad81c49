/*
 * Converts an IpAddress to and from socket address structures and text. Both ways in, FromSockaddr
 * and ParseAddressLiteral, reduce an IPv4-mapped address to its four IPv4 bytes, so the ways out
 * need only look at `v6` to pick the family. Address bytes stay in network order throughout; ports
 * are in host order outside the socket structures.
 */
#include "platform/network-sockets.h"

#ifndef _WIN32
#include <arpa/inet.h>
#endif

#include <cstring>

namespace tollaven {
namespace {

// The first 12 bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

IpAddress FromSockaddr(const sockaddr_storage& storage, uint16_t* port) {
  IpAddress address;
  if (storage.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    std::memcpy(address.bytes.data(), &in.sin_addr, 4);
    *port = ntohs(in.sin_port);
    return address;
  }
  // Any family other than AF_INET is read as IPv6, so the caller passes only these two.
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
  *port = ntohs(in6.sin6_port);
  if (std::memcmp(&in6.sin6_addr, kMapped, 12) == 0) {
    std::memcpy(address.bytes.data(), reinterpret_cast<const uint8_t*>(&in6.sin6_addr) + 12, 4);
    return address;
  }
  address.v6 = true;
  std::memcpy(address.bytes.data(), &in6.sin6_addr, 16);
  return address;
}

size_t ToSockaddr(const IpAddress& address, uint16_t port, sockaddr_storage* storage) {
  if (address.v6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(*storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    std::memcpy(&in6.sin6_addr, address.bytes.data(), 16);
    // The flow info and scope id are not written, hence the need for zeroed storage.
    return sizeof(in6);
  }
  auto& in = reinterpret_cast<sockaddr_in&>(*storage);
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  std::memcpy(&in.sin_addr, address.bytes.data(), 4);
  return sizeof(in);
}

std::optional<IpAddress> ParseAddressLiteral(const std::string& text) {
  IpAddress address;
  if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) return address;
  if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
    if (std::memcmp(address.bytes.data(), kMapped, 12) == 0) {
      std::memmove(address.bytes.data(), address.bytes.data() + 12, 4);
      std::memset(address.bytes.data() + 4, 0, 12);
      return address;
    }
    address.v6 = true;
    return address;
  }
  return std::nullopt;
}

std::string FormatAddressLiteral(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof(text));
  return text;
}

std::string EndpointText(const IpAddress& address, uint16_t port) {
  // Appended piece by piece: GCC 12 warns (-Wrestrict) on the same text joined with +.
  std::string text;
  // Brackets keep the colons of an IPv6 address apart from the one before the port.
  if (address.v6) text.append(1, '[');
  text.append(FormatAddressLiteral(address));
  if (address.v6) text.append(1, ']');
  return text.append(1, ':').append(std::to_string(port));
}

}  // namespace tollaven
