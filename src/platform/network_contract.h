#pragma once

// The contract of Network, written once and run against the POSIX and the Windows sockets.
// Each platform's test file instantiates it with a type that makes the network, the platform's
// event loop and the PBX's side of a connection as plain blocking sockets:
//
//   struct Impl {
//     Network& network();
//     EventLoop& loop();
//     // The PBX connecting to `address`:`port`; nullptr when it cannot.
//     std::unique_ptr<ContractPeer> Connect(const char* address, uint16_t port);
//     // The PBX listening on 127.0.0.1 (its port), and taking the next connection.
//     uint16_t PeerListen();
//     std::unique_ptr<ContractPeer> PeerAccept();
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, NetworkContract, Impl);

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/channel_test_support.h"
#include "platform/event_loop.h"
#include "platform/network.h"

namespace tollaven {

// The PBX's end of a connection. Destroying it closes the connection in the orderly way.
class ContractPeer {
 public:
  virtual ~ContractPeer() = default;
  // Sends every byte, waiting as long as it takes.
  virtual void Send(const std::string& bytes) = 0;
};

template <typename Impl>
class NetworkContract : public testing::Test {
 protected:
  // The next connection the listener takes, through the event loop (10 s at most).
  std::optional<AcceptedConnection> AcceptThroughLoop(TcpListener& listener) {
    EventLoop& loop = impl_.loop();
    std::optional<AcceptedConnection> accepted;
    const EventLoop::Id timer = loop.StartTimer(10000, [&] { loop.Quit(); });
    const EventLoop::Id watch = loop.WatchReadable(listener, [&] {
      accepted = listener.Accept();
      if (accepted) loop.Quit();
    });
    loop.Run([&] { loop.Quit(); });
    loop.Unwatch(watch);
    loop.CancelTimer(timer);
    return accepted;
  }
  // The pending connection, once the event loop says it is done (10 s at most).
  void WaitConnected(PendingConnection& pending) {
    EventLoop& loop = impl_.loop();
    const EventLoop::Id timer = loop.StartTimer(10000, [&] { loop.Quit(); });
    loop.WatchWritable(pending, [&] { loop.Quit(); });
    loop.Run([&] { loop.Quit(); });
    loop.CancelTimer(timer);
  }
  Impl impl_;
};

TYPED_TEST_SUITE_P(NetworkContract);

TYPED_TEST_P(NetworkContract, AListenerTakesAConnectionWithItsPeerAndEveryByteToTheEnd) {
  auto listener = this->impl_.network().Listen(*ParseIpAddress("127.0.0.1"), 0);
  ASSERT_NE(listener->LocalPort(), 0);
  EXPECT_FALSE(listener->Accept().has_value()) << "none waiting";
  auto pbx = this->impl_.Connect("127.0.0.1", listener->LocalPort());
  ASSERT_NE(pbx, nullptr);
  auto accepted = this->AcceptThroughLoop(*listener);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(FormatIpAddress(accepted->peer), "127.0.0.1");
  EXPECT_NE(accepted->peer_port, 0);
  // A burst larger than the socket's buffers, and the end right behind the last bytes: the end
  // is seen only once every byte was read.
  const std::string bytes = testing_support::NumberedRecords(3 * 1024 * 1024 + 17);
  // Sent from a thread of its own, as the buffers fill before the reader starts.
  std::thread sender([&] {
    pbx->Send(bytes.substr(0, 100));
    pbx->Send(bytes.substr(100));
    pbx.reset();
  });
  const auto got = testing_support::ReadThroughLoop(this->impl_.loop(), *accepted->channel,
                                                    bytes.size() + 1, 20000);
  sender.join();
  EXPECT_EQ(got.failure, "");
  EXPECT_TRUE(got.closed);
  EXPECT_EQ(got.bytes.size(), bytes.size());
  EXPECT_TRUE(got.bytes == bytes);
}

TYPED_TEST_P(NetworkContract, AClientConnectsToThePbxAndReadsWhatItSends) {
  const uint16_t port = this->impl_.PeerListen();
  auto pending = this->impl_.network().Connect(*ParseIpAddress("127.0.0.1"), port);
  auto pbx = this->impl_.PeerAccept();
  ASSERT_NE(pbx, nullptr);
  this->WaitConnected(*pending);
  std::unique_ptr<ByteChannel> channel = pending->Finish();
  pbx->Send("N 1\r\n");
  auto got = testing_support::ReadThroughLoop(this->impl_.loop(), *channel, 5, 10000);
  EXPECT_EQ(got.bytes, "N 1\r\n");
  pbx->Send("N 2\r\n");
  pbx.reset();
  got = testing_support::ReadThroughLoop(this->impl_.loop(), *channel, 100, 10000);
  EXPECT_EQ(got.bytes, "N 2\r\n");
  EXPECT_TRUE(got.closed);
}

TYPED_TEST_P(NetworkContract, FailuresToConnectOrListenSayWhereAndWhy) {
  Network& network = this->impl_.network();
  uint16_t port = 0;
  {
    auto probe = network.Listen(*ParseIpAddress("127.0.0.1"), 0);
    port = probe->LocalPort();
  }
  auto pending = network.Connect(*ParseIpAddress("127.0.0.1"), port);
  this->WaitConnected(*pending);
  const std::string where = "127.0.0.1:" + std::to_string(port);
  try {
    pending->Finish();
    FAIL() << "connected to a port where nothing listens";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("could not connect to " + where + ": ", 0), 0u)
        << e.what();
  }
  auto taken = network.Listen(*ParseIpAddress("127.0.0.1"), 0);
  const std::string taken_at = "127.0.0.1:" + std::to_string(taken->LocalPort());
  try {
    network.Listen(*ParseIpAddress("127.0.0.1"), taken->LocalPort());
    FAIL() << "two listeners on one port";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("could not listen on " + taken_at + ": ", 0), 0u)
        << e.what();
  }
  EXPECT_THROW(network.Listen(*ParseIpAddress("192.0.2.1"), 1), Error);  // not a local address
}

TYPED_TEST_P(NetworkContract, ALookupAnswersThroughTheLoopWithEveryAddressOrItsCause) {
  struct Case {
    const char* host;
    std::vector<std::string> addresses;  // empty: the lookup fails
    const char* error_start;
  } cases[] = {
      {"127.0.0.1", {"127.0.0.1"}, ""},
      {"::1", {"::1"}, ""},
      {"localhost", {}, ""},  // one address at least, which the system decides
  };
  EventLoop& loop = this->impl_.loop();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto lookup = this->impl_.network().Lookup(c.host);
    bool answered = false;
    const EventLoop::Id timer = loop.StartTimer(20000, [&] { loop.Quit(); });
    const EventLoop::Id watch = loop.WatchReadable(*lookup, [&] {
      answered = true;
      loop.Quit();
    });
    loop.Run([&] { loop.Quit(); });
    loop.Unwatch(watch);
    loop.CancelTimer(timer);
    ASSERT_TRUE(answered);
    if (*c.error_start != '\0') {
      try {
        lookup->Addresses();
        FAIL() << "an address for a name that has none";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind(c.error_start, 0), 0u) << e.what();
      }
      continue;
    }
    const std::vector<IpAddress> got = lookup->Addresses();
    ASSERT_FALSE(got.empty());
    if (c.addresses.empty()) continue;
    std::vector<std::string> texts;
    for (const IpAddress& a : got) texts.push_back(FormatIpAddress(a));
    EXPECT_EQ(texts, c.addresses);
  }
}

REGISTER_TYPED_TEST_SUITE_P(NetworkContract, ALookupAnswersThroughTheLoopWithEveryAddressOrItsCause,
                            AListenerTakesAConnectionWithItsPeerAndEveryByteToTheEnd,
                            AClientConnectsToThePbxAndReadsWhatItSends,
                            FailuresToConnectOrListenSayWhereAndWhy);

}  // namespace tollaven
