#include "platform/network-posix.h"

#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "platform/network-sockets.h"

namespace tollaven {
namespace {

// The code is a parameter because it does not always come from errno: Finish passes the socket's
// own error, Connect that of the last address tried.
[[noreturn]] void Fail(const std::string& what, int err) {
  throw Error(what + ": " + std::strerror(err));
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }
  // Gives the descriptor to the caller, who must close it; the -1 keeps the destructor from doing
  // so.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A silent peer is given up after about 60 + 5 * 10 = 110 seconds. Throws when an option cannot be
// set, so the descriptor must already have an owner.
void SetKeepalive(int fd) {
  const int on = 1;
  const int idle = 60;
  const int interval = 10;
  const int count = 5;
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count)) != 0) {
    Fail("could not turn keepalive on", errno);
  }
}

class PosixChannel : public ByteChannel {
 public:
  explicit PosixChannel(int fd) : socket_(fd) {}
  NativeHandle Handle() const override { return socket_.get(); }
  // Sets the count with kData and leaves it alone otherwise. The size must be above 0: recv
  // returns 0 for an empty buffer, which would be taken for the end of the stream.
  ReadStatus Read(char* buffer, size_t size, size_t* count) override {
    for (;;) {
      const ssize_t n = ::recv(socket_.get(), buffer, size, 0);
      if (n > 0) {
        *count = static_cast<size_t>(n);
        return ReadStatus::kData;
      }
      if (n == 0) return ReadStatus::kClosed;
      // A signal came before any data did; the read is simply tried again.
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadStatus::kNothing;
      Fail("could not read from the connection", errno);
    }
  }

 private:
  Socket socket_;
};

class PosixListener : public TcpListener {
 public:
  explicit PosixListener(int fd) : socket_(fd) {}
  NativeHandle Handle() const override { return socket_.get(); }
  uint16_t LocalPort() const override {
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    uint16_t port = 0;
    FromSockaddr(local, &port);
    return port;
  }
  std::optional<AcceptedConnection> Accept() override {
    for (;;) {
      sockaddr_storage peer{};
      socklen_t length = sizeof(peer);
      const int fd = ::accept4(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
        Fail("could not accept a connection", errno);
      }
      auto channel = std::make_unique<PosixChannel>(fd);
      AcceptedConnection accepted;
      accepted.peer = FromSockaddr(peer, &accepted.peer_port, &accepted.peer_scope);
      char name[IF_NAMESIZE] = {};
      if (accepted.peer_scope != 0 && ::if_indextoname(accepted.peer_scope, name) != nullptr) {
        accepted.peer_interface = name;
      }
      SetKeepalive(fd);
      accepted.channel = std::move(channel);
      return accepted;
    }
  }

 private:
  Socket socket_;
};

class PosixPendingConnection : public PendingConnection {
 public:
  PosixPendingConnection(int fd, std::string where) : fd_(fd), where_(std::move(where)) {}
  ~PosixPendingConnection() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixPendingConnection(const PosixPendingConnection&) = delete;
  PosixPendingConnection& operator=(const PosixPendingConnection&) = delete;
  NativeHandle Handle() const override { return fd_; }
  // To be called once the handle is writable. Earlier, SO_ERROR is still 0 and the channel would
  // come back unconnected. After a success the descriptor is gone, and a second call throws.
  std::unique_ptr<ByteChannel> Finish() override {
    int err = 0;
    socklen_t length = sizeof(err);
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
    if (err != 0) Fail("could not connect to " + where_, err);
    SetKeepalive(fd_);
    // The descriptor is given up after the channel exists, so that it still has an owner if making
    // the channel throws.
    auto channel = std::make_unique<PosixChannel>(fd_);
    fd_ = -1;
    return channel;
  }

 private:
  int fd_;
  std::string where_;
};

// The answer of a lookup, signalled through an eventfd that stays open as long as the answer.
class EventFdAnswer : public LookupAnswer {
 public:
  EventFdAnswer() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) Fail("could not make an eventfd for a lookup", errno);
  }
  ~EventFdAnswer() override { ::close(fd_); }
  EventFdAnswer(const EventFdAnswer&) = delete;
  EventFdAnswer& operator=(const EventFdAnswer&) = delete;
  int fd() const { return fd_; }

 protected:
  void Raise() override {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof(one));
  }

 private:
  int fd_;
};

class PosixLookup : public PendingLookup {
 public:
  explicit PosixLookup(std::shared_ptr<EventFdAnswer> answer) : answer_(std::move(answer)) {}
  NativeHandle Handle() const override { return answer_->fd(); }
  std::vector<IpAddress> Addresses() override { return answer_->Take(); }

 private:
  std::shared_ptr<EventFdAnswer> answer_;
};

}  // namespace

std::optional<IpAddress> ParseIpAddress(const std::string& text) {
  return ParseAddressLiteral(text);
}

std::string FormatIpAddress(const IpAddress& address) { return FormatAddressLiteral(address); }

std::unique_ptr<TcpListener> PosixNetwork::Listen(const IpAddress& address, uint16_t port) {
  const std::string where = EndpointText(address, port);
  Socket socket(
      ::socket(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) Fail("could not make a socket for " + where, errno);
  // Lets a restarted program bind the port while connections of its earlier run are still in
  // TIME_WAIT.
  const int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (address.v6) {
    // Set explicitly because the system's default can be changed. IPv4 peers then arrive as
    // IPv6-mapped addresses.
    const int off = 0;
    ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  }
  sockaddr_storage storage{};
  const auto length = static_cast<socklen_t>(ToSockaddr(address, port, &storage));
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    Fail("could not listen on " + where, errno);
  }
  if (::listen(socket.get(), 8) != 0) Fail("could not listen on " + where, errno);
  return std::make_unique<PosixListener>(socket.release());
}

std::unique_ptr<PendingLookup> PosixNetwork::Lookup(const std::string& host) {
  auto answer = std::make_shared<EventFdAnswer>();
  StartLookup(answer, host, [host] { return ResolveHost(host); });
  return std::make_unique<PosixLookup>(std::move(answer));
}

std::unique_ptr<PendingConnection> PosixNetwork::Connect(const IpAddress& address, uint16_t port) {
  const std::string where = EndpointText(address, port);
  Socket socket(
      ::socket(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) Fail("could not connect to " + where, errno);
  sockaddr_storage storage{};
  const auto length = static_cast<socklen_t>(ToSockaddr(address, port, &storage));
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0 &&
      errno != EINPROGRESS) {
    Fail("could not connect to " + where, errno);
  }
  return std::make_unique<PosixPendingConnection>(socket.release(), where);
}

}  // namespace tollaven
