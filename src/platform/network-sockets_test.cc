#include "platform/network-sockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace tollaven {
namespace {

// An answer that notes its signal.
class NotedAnswer : public LookupAnswer {
 public:
  bool WaitRaised() const {
    for (int i = 0; i < 500 && !raised; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return raised;
  }
  std::atomic<bool> raised{false};

 protected:
  void Raise() override { raised = true; }
};

TEST(LookupAnswerTest, ANameIsAnsweredFromItsThreadAndALiteralAtOnce) {
  // A literal: answered before StartLookup returns, without the resolver.
  auto literal = std::make_shared<NotedAnswer>();
  StartLookup(literal, "192.0.2.7",
              []() -> std::vector<IpAddress> { throw Error("the resolver was asked"); });
  ASSERT_TRUE(literal->raised);
  ASSERT_EQ(literal->Take().size(), 1u);
  EXPECT_EQ(FormatIpAddress(literal->Take()[0]), "192.0.2.7");

  // A name: answered by the resolver on its thread, with every address.
  auto name = std::make_shared<NotedAnswer>();
  StartLookup(name, "pbx.example", [] {
    return std::vector<IpAddress>{*ParseIpAddress("::1"), *ParseIpAddress("127.0.0.1")};
  });
  ASSERT_TRUE(name->WaitRaised());
  EXPECT_EQ(name->Take().size(), 2u);

  // A name without an address: the resolver's error.
  auto none = std::make_shared<NotedAnswer>();
  StartLookup(none, "nowhere.example", []() -> std::vector<IpAddress> {
    throw Error("could not resolve nowhere.example: Name or service not known");
  });
  ASSERT_TRUE(none->WaitRaised());
  try {
    none->Take();
    FAIL() << "an address for a name without one";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "could not resolve nowhere.example: Name or service not known");
  }

  // Asked before the answer is in.
  auto pending = std::make_shared<NotedAnswer>();
  std::atomic<bool> release{false};
  StartLookup(pending, "slow.example", [&release] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::vector<IpAddress>{*ParseIpAddress("127.0.0.1")};
  });
  EXPECT_THROW(pending->Take(), Error);
  release = true;
  ASSERT_TRUE(pending->WaitRaised());
}

struct AddressCase {
  const char* name;
  const char* text;
  bool v6;
  const char* formatted;  // as FormatIpAddress gives it back
  uint16_t port;
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class SocketAddressTest : public testing::TestWithParam<AddressCase> {};

// An address read from its text goes into a socket address of its family and comes back
// unchanged, with the port; an IPv4-mapped IPv6 text is held as the IPv4 address.
TEST_P(SocketAddressTest, AnAddressGoesThroughASocketAddressUnchanged) {
  const AddressCase& c = GetParam();
  const std::optional<IpAddress> address = ParseIpAddress(c.text);
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ(address->v6, c.v6);
  EXPECT_EQ(FormatIpAddress(*address), c.formatted);

  sockaddr_storage storage{};
  const size_t length = ToSockaddr(*address, c.port, &storage);
  EXPECT_EQ(storage.ss_family, c.v6 ? AF_INET6 : AF_INET);
  EXPECT_EQ(length, c.v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
  uint16_t port = 0;
  EXPECT_EQ(FromSockaddr(storage, &port), *address);
  EXPECT_EQ(port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SocketAddressTest,
    testing::Values(AddressCase{"Ipv4", "192.0.2.10", false, "192.0.2.10", 2001},
                    AddressCase{"Ipv4Any", "0.0.0.0", false, "0.0.0.0", 0},
                    AddressCase{"Ipv6", "2001:db8::1", true, "2001:db8::1", 65535},
                    AddressCase{"Ipv6LongForm", "2001:DB8:0:0:0:0:0:1", true, "2001:db8::1", 80},
                    AddressCase{"Ipv6Any", "::", true, "::", 1},
                    AddressCase{"Ipv4Mapped", "::ffff:192.0.2.10", false, "192.0.2.10", 443}),
    [](const testing::TestParamInfo<AddressCase>& p) { return std::string(p.param.name); });

TEST(AddressTextTest, TextsThatAreNoAddressAreRefused) {
  for (const char* text : {"", "192.0.2.256", "192.0.2.10:80", "2001:db8::1::2", "example.com"}) {
    EXPECT_FALSE(ParseIpAddress(text).has_value()) << text;
  }
}

// A listener on both stacks sees an IPv4 peer as an IPv4-mapped IPv6 socket address: the peer
// is the IPv4 address, so that one rule of AllowFrom covers it on either stack.
TEST(MappedSocketAddressTest, AMappedIpv6SocketAddressIsTheIpv4AddressItMaps) {
  sockaddr_storage storage{};
  auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(5060);
  const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 10};
  std::memcpy(&in6.sin6_addr, mapped, sizeof(mapped));
  uint16_t port = 0;
  const IpAddress address = FromSockaddr(storage, &port);
  EXPECT_EQ(address, *ParseIpAddress("192.0.2.10"));
  EXPECT_FALSE(address.v6);
  EXPECT_EQ(port, 5060);
}

}  // namespace
}  // namespace tollaven
