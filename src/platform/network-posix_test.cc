#include "platform/network-posix.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/error.h"
#include "platform/event_loop-posix.h"
#include "platform/event_loop_contract.h"
#include "platform/network_contract.h"

namespace tollaven {
namespace {

// A plain blocking socket: the PBX's side.
class SocketPeer : public ContractPeer {
 public:
  explicit SocketPeer(int fd) : fd_(fd) {}
  ~SocketPeer() override { ::close(fd_); }
  // send may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
  // connection into an error instead of a signal that ends the test program; on an error the rest
  // is dropped.
  void Send(const std::string& bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
};

int ConnectFrom(int family, const char* to, uint16_t port);

// What the network contract works with: the network and loop under test, and a peer that can
// connect to a listener or be connected to.
struct PosixSockets {
  ~PosixSockets() {
    if (listening_ >= 0) ::close(listening_);
  }
  Network& network() { return network_; }
  EventLoop& loop() { return loop_; }
  std::unique_ptr<ContractPeer> Connect(const char* address, uint16_t port) {
    const int fd = ConnectFrom(AF_INET, address, port);
    if (fd < 0) return nullptr;
    return std::make_unique<SocketPeer>(fd);
  }
  // Must come before PeerAccept, which uses the socket made here. The port is left at 0 for bind,
  // so the system picks one, and getsockname reads it back.
  uint16_t PeerListen() {
    listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(in);
    ::bind(listening_, reinterpret_cast<sockaddr*>(&in), length);
    ::listen(listening_, 1);
    ::getsockname(listening_, reinterpret_cast<sockaddr*>(&in), &length);
    return ntohs(in.sin_port);
  }
  std::unique_ptr<ContractPeer> PeerAccept() {
    // The listening socket blocks, so this waits until a connection arrives.
    const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<SocketPeer>(fd);
  }
  PosixNetwork network_;
  PosixEventLoop loop_;
  int listening_ = -1;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Posix, NetworkContract, PosixSockets);

struct PosixLoop {
  EventLoop& loop() { return loop_; }
  PosixEventLoop loop_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Posix, EventLoopContract, PosixLoop);

TEST(PosixEventLoopTest, AHangUpAsksForAReloadAndTerminationForAStop) {
  PosixEventLoop loop;
  std::string seen;
  loop.SetReload([&] {
    seen += "reload ";
    ::raise(SIGTERM);  // blocked: it waits for the loop's next round
  });
  loop.StartTimer(0, [] { ::raise(SIGHUP); });
  loop.Run([&] {
    seen += "stop";
    loop.Quit();
  });
  EXPECT_EQ(seen, "reload stop");

  // Without a reload, a hang-up stops as before.
  loop.SetReload(nullptr);
  seen.clear();
  loop.StartTimer(0, [] { ::raise(SIGHUP); });
  loop.Run([&] {
    seen += "stop";
    loop.Quit();
  });
  EXPECT_EQ(seen, "stop");
}

// Blocks until connected. The kernel completes the connection from the listener's queue before
// Accept is called, so one thread can play both sides. Gives -1 on failure, with the socket
// closed.
int ConnectFrom(int family, const char* to, uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(address);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    ::inet_pton(AF_INET, to, &in.sin_addr);
    length = sizeof(in);
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    ::inet_pton(AF_INET6, to, &in6.sin6_addr);
    length = sizeof(in6);
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Accept itself does not wait, so poll does. Empty after the timeout as well as when poll fails.
std::optional<AcceptedConnection> AcceptWithin(TcpListener& listener, int timeout_ms) {
  pollfd p{static_cast<int>(listener.Handle()), POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
  return listener.Accept();
}

TEST(PosixNetworkTest, AListenerOnBothStacksGivesAnIpv4PeerAsItsIpv4AddressWithKeepaliveOn) {
  PosixNetwork network;
  auto listener = network.Listen(*ParseIpAddress("::"), 0);
  ASSERT_NE(listener->LocalPort(), 0);
  struct Case {
    int family;
    const char* to;
    const char* peer;
    bool v6;
  } cases[] = {{AF_INET, "127.0.0.1", "127.0.0.1", false}, {AF_INET6, "::1", "::1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const int fd = ConnectFrom(c.family, c.to, listener->LocalPort());
    ASSERT_GE(fd, 0);
    auto accepted = AcceptWithin(*listener, 2000);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(FormatIpAddress(accepted->peer), c.peer);
    EXPECT_EQ(accepted->peer.v6, c.v6);
    // The handle is the socket's descriptor, so its options can be read back from the system.
    const int socket = static_cast<int>(accepted->channel->Handle());
    int keepalive = 0;
    int idle = 0;
    socklen_t length = sizeof(int);
    ::getsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &length);
    ::getsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length);
    EXPECT_EQ(keepalive, 1);
    EXPECT_EQ(idle, 60);
    // The bytes as sent, then the end of the stream.
    ASSERT_EQ(::write(fd, "N 1\r\n", 5), 5);
    ::close(fd);
    std::string got;
    // Reads do not wait and the bytes may come in pieces, so they are gathered over at most 200
    // rounds of 5 ms, about a second, until the end of the stream.
    for (int i = 0; i < 200; ++i) {
      char buffer[16];
      size_t count = 0;
      const auto status = accepted->channel->Read(buffer, sizeof(buffer), &count);
      if (status == ByteChannel::ReadStatus::kData) got.append(buffer, count);
      if (status == ByteChannel::ReadStatus::kClosed) break;
      ::usleep(5000);
    }
    EXPECT_EQ(got, "N 1\r\n");
  }
  EXPECT_FALSE(listener->Accept().has_value()) << "none waiting";
}

TEST(PosixNetworkTest, AConnectionToAPortWhereNothingListensFailsWithTheCause) {
  PosixNetwork network;
  uint16_t port = 0;
  {
    auto probe = network.Listen(*ParseIpAddress("127.0.0.1"), 0);
    port = probe->LocalPort();
  }
  auto pending = network.Connect(*ParseIpAddress("127.0.0.1"), port);
  pollfd p{static_cast<int>(pending->Handle()), POLLOUT, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  try {
    pending->Finish();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "could not connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
  }
  EXPECT_THROW(network.Listen(*ParseIpAddress("192.0.2.1"), 1), Error);  // not a local address
}

}  // namespace
}  // namespace tollaven
