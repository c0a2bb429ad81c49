#include "platform/network-sockets.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netdb.h>
#endif

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

#include "base/error.h"

namespace tollaven {
namespace {

// The first 12 bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

IpAddress FromSockaddr(const sockaddr_storage& storage, uint16_t* port, uint32_t* scope) {
  IpAddress address;
  if (scope != nullptr) *scope = 0;
  if (storage.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    std::memcpy(address.bytes.data(), &in.sin_addr, 4);
    *port = ntohs(in.sin_port);
    return address;
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
  *port = ntohs(in6.sin6_port);
  if (std::memcmp(&in6.sin6_addr, kMapped, 12) == 0) {
    std::memcpy(address.bytes.data(), reinterpret_cast<const uint8_t*>(&in6.sin6_addr) + 12, 4);
    return address;
  }
  address.v6 = true;
  std::memcpy(address.bytes.data(), &in6.sin6_addr, 16);
  if (scope != nullptr) *scope = in6.sin6_scope_id;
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

void LookupAnswer::Give(std::vector<IpAddress> addresses, std::string error) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    addresses_ = std::move(addresses);
    error_ = std::move(error);
    done_ = true;
  }
  Raise();
}

std::vector<IpAddress> LookupAnswer::Take() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!done_) throw Error("the lookup has not ended yet");
  if (!error_.empty()) throw Error(error_);
  return addresses_;
}

void StartLookup(const std::shared_ptr<LookupAnswer>& answer, const std::string& host,
                 std::function<std::vector<IpAddress>()> resolve) {
  if (const std::optional<IpAddress> literal = ParseAddressLiteral(host)) {
    answer->Give({*literal}, "");
    return;
  }
  try {
    std::thread([answer, resolve = std::move(resolve)] {
      std::vector<IpAddress> addresses;
      std::string error;
      try {
        addresses = resolve();
      } catch (const std::exception& e) {
        error = e.what();
      }
      answer->Give(std::move(addresses), std::move(error));
    }).detach();
  } catch (const std::exception& e) {
    throw Error("could not look up " + host + ": no thread for the lookup (" + e.what() + ")");
  }
}

std::vector<IpAddress> ResolveHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int resolved = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (resolved != 0) {
#ifdef _WIN32
    // The narrow text: gai_strerror is the wide one where UNICODE is defined.
    const char* why = gai_strerrorA(resolved);
#else
    const char* why = gai_strerror(resolved);
#endif
    throw Error("could not resolve " + host + ": " + why);
  }
  std::vector<IpAddress> addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    sockaddr_storage storage{};
    std::memcpy(&storage, a->ai_addr, std::min(sizeof(storage), size_t{a->ai_addrlen}));
    uint16_t port = 0;
    const IpAddress address = FromSockaddr(storage, &port);
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.push_back(address);
    }
  }
  freeaddrinfo(found);
  if (addresses.empty()) throw Error("could not resolve " + host + ": it has no IP address");
  return addresses;
}

}  // namespace tollaven
