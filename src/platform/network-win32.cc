#include "platform/network-win32.h"

// winsock2.h first: the other headers of Winsock need its types, and windows.h without it
// would bring the old winsock.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
// clang-format on

#include "base/error.h"
#include "platform/network-sockets.h"
#include "platform/wide-win32.h"

namespace tollaven {
namespace {

// Not in every SDK's headers: the option of ws2ipdef.h (Windows 10 1703 and later).
constexpr int kTcpKeepCount = 16;

[[noreturn]] void Fail(const std::string& what, int err) {
  throw Error(what + ": " + ErrorText(static_cast<DWORD>(err)));
}

// Starts Winsock once for the free functions (address parsing), for the process's lifetime.
void EnsureWinsock() { static const WinsockSession session; }

class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  ~Socket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return s_; }
  SOCKET release() {
    const SOCKET s = s_;
    s_ = INVALID_SOCKET;
    return s;
  }

 private:
  SOCKET s_;
};

class Event {
 public:
  Event() : h_(WSACreateEvent()) {
    if (h_ == WSA_INVALID_EVENT) Fail("could not create a socket event", WSAGetLastError());
  }
  ~Event() {
    if (h_ != WSA_INVALID_EVENT) WSACloseEvent(h_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  WSAEVENT get() const { return h_; }

 private:
  WSAEVENT h_;
};

SOCKET NewSocket(int family) {
  SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    // Before Windows 7 SP1 the flag is unknown: the handle is made uninheritable afterwards.
    s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET) {
      SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
  }
  return s;
}

void SetKeepalive(SOCKET s) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = 60000;
  values.keepaliveinterval = 10000;
  DWORD returned = 0;
  if (WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof(values), nullptr, 0, &returned, nullptr,
               nullptr) != 0) {
    Fail("could not turn keepalive on", WSAGetLastError());
  }
  // Where the system knows the option; elsewhere it sends its own number of probes.
  const DWORD count = 5;
  setsockopt(s, IPPROTO_TCP, kTcpKeepCount, reinterpret_cast<const char*>(&count), sizeof(count));
}

class Win32Channel : public ByteChannel {
 public:
  // Takes the socket; the event is made here and selected for reading and the end.
  explicit Win32Channel(SOCKET s) : socket_(s) {
    if (WSAEventSelect(socket_.get(), event_.get(), FD_READ | FD_CLOSE) != 0) {
      Fail("could not watch the connection", WSAGetLastError());
    }
    // Bytes that arrived before the selection are read on the first round.
    WSASetEvent(event_.get());
  }
  NativeHandle Handle() const override { return reinterpret_cast<NativeHandle>(event_.get()); }
  ReadStatus Read(char* buffer, size_t size, size_t* count) override {
    // Resets the event. FD_CLOSE is signalled once only: when it came with bytes still waiting,
    // the event is set again after each read until recv tells the end.
    WSANETWORKEVENTS events{};
    if (WSAEnumNetworkEvents(socket_.get(), event_.get(), &events) == 0 &&
        (events.lNetworkEvents & FD_CLOSE) != 0) {
      peer_closed_ = true;
    }
    const int asked = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
    const int n = recv(socket_.get(), buffer, asked, 0);
    if (n > 0) {
      *count = static_cast<size_t>(n);
      if (peer_closed_) WSASetEvent(event_.get());
      return ReadStatus::kData;
    }
    if (n == 0) return ReadStatus::kClosed;
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return ReadStatus::kNothing;
    Fail("could not read from the connection", err);
  }

 private:
  Socket socket_;
  Event event_;
  bool peer_closed_ = false;
};

class Win32Listener : public TcpListener {
 public:
  explicit Win32Listener(SOCKET s) : socket_(s) {
    if (WSAEventSelect(socket_.get(), event_.get(), FD_ACCEPT) != 0) {
      Fail("could not watch the listener", WSAGetLastError());
    }
  }
  NativeHandle Handle() const override { return reinterpret_cast<NativeHandle>(event_.get()); }
  uint16_t LocalPort() const override {
    sockaddr_storage local{};
    int length = sizeof(local);
    if (getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    uint16_t port = 0;
    FromSockaddr(local, &port);
    return port;
  }
  std::optional<AcceptedConnection> Accept() override {
    WSANETWORKEVENTS events{};
    WSAEnumNetworkEvents(socket_.get(), event_.get(), &events);  // resets the event
    for (;;) {
      sockaddr_storage peer{};
      int length = sizeof(peer);
      const SOCKET s = accept(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &length);
      if (s == INVALID_SOCKET) {
        const int err = WSAGetLastError();
        if (err == WSAECONNRESET || err == WSAEINTR) continue;  // went away before it was taken
        if (err == WSAEWOULDBLOCK) return std::nullopt;
        Fail("could not accept a connection", err);
      }
      Socket accepted_socket(s);
      // Accepted sockets share the listener's event selection; Win32Channel gives it its own.
      SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
      SetKeepalive(s);
      AcceptedConnection accepted;
      accepted.peer = FromSockaddr(peer, &accepted.peer_port, &accepted.peer_scope);
      accepted.channel = std::make_unique<Win32Channel>(accepted_socket.release());
      return accepted;
    }
  }

 private:
  Socket socket_;
  Event event_;
};

class Win32PendingConnection : public PendingConnection {
 public:
  Win32PendingConnection(SOCKET s, std::string where) : socket_(s), where_(std::move(where)) {
    if (WSAEventSelect(socket_.get(), event_.get(), FD_CONNECT) != 0) {
      Fail("could not connect to " + where_, WSAGetLastError());
    }
  }
  NativeHandle Handle() const override { return reinterpret_cast<NativeHandle>(event_.get()); }
  // Starts the connection; false with the cause in `err` when it failed at once.
  bool Begin(const sockaddr* address, int length, int* err) {
    if (connect(socket_.get(), address, length) == 0) {
      WSASetEvent(event_.get());
      return true;
    }
    *err = WSAGetLastError();
    return *err == WSAEWOULDBLOCK;
  }
  std::unique_ptr<ByteChannel> Finish() override {
    WSANETWORKEVENTS events{};
    if (WSAEnumNetworkEvents(socket_.get(), event_.get(), &events) != 0) {
      Fail("could not connect to " + where_, WSAGetLastError());
    }
    if ((events.lNetworkEvents & FD_CONNECT) != 0 && events.iErrorCode[FD_CONNECT_BIT] != 0) {
      Fail("could not connect to " + where_, events.iErrorCode[FD_CONNECT_BIT]);
    }
    // The connection must be up: a peer's address only a connected socket has.
    sockaddr_storage peer{};
    int length = sizeof(peer);
    if (getpeername(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
      Fail("could not connect to " + where_, WSAGetLastError());
    }
    SetKeepalive(socket_.get());
    // The channel selects its own event, which ends this one's selection.
    return std::make_unique<Win32Channel>(socket_.release());
  }

 private:
  Socket socket_;
  Event event_;
  std::string where_;
};

// The answer of a lookup, signalled through a manual-reset event that stays as long as the
// answer.
class EventAnswer : public LookupAnswer {
 public:
  EventAnswer() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (event_ == nullptr) {
      Fail("could not create an event for a lookup", static_cast<int>(GetLastError()));
    }
  }
  ~EventAnswer() override { CloseHandle(event_); }
  EventAnswer(const EventAnswer&) = delete;
  EventAnswer& operator=(const EventAnswer&) = delete;
  HANDLE event() const { return event_; }

 protected:
  void Raise() override { SetEvent(event_); }

 private:
  HANDLE event_;
};

class Win32Lookup : public PendingLookup {
 public:
  explicit Win32Lookup(std::shared_ptr<EventAnswer> answer) : answer_(std::move(answer)) {}
  NativeHandle Handle() const override { return reinterpret_cast<NativeHandle>(answer_->event()); }
  std::vector<IpAddress> Addresses() override { return answer_->Take(); }

 private:
  std::shared_ptr<EventAnswer> answer_;
};

}  // namespace

WinsockSession::WinsockSession() {
  WSADATA data{};
  const int started = WSAStartup(MAKEWORD(2, 2), &data);
  if (started != 0) Fail("could not start Winsock", started);
}

WinsockSession::~WinsockSession() { WSACleanup(); }

std::optional<IpAddress> ParseIpAddress(const std::string& text) {
  EnsureWinsock();
  return ParseAddressLiteral(text);
}

std::string FormatIpAddress(const IpAddress& address) {
  EnsureWinsock();
  return FormatAddressLiteral(address);
}

std::unique_ptr<TcpListener> Win32Network::Listen(const IpAddress& address, uint16_t port) {
  EnsureWinsock();
  const std::string where = EndpointText(address, port);
  Socket socket(NewSocket(address.v6 ? AF_INET6 : AF_INET));
  if (socket.get() == INVALID_SOCKET) {
    Fail("could not make a socket for " + where, WSAGetLastError());
  }
  const BOOL on = TRUE;
  setsockopt(socket.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
             sizeof(on));
  if (address.v6) {
    const DWORD off = 0;
    setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off),
               sizeof(off));
  }
  sockaddr_storage storage{};
  const auto length = static_cast<int>(ToSockaddr(address, port, &storage));
  if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    Fail("could not listen on " + where, WSAGetLastError());
  }
  if (listen(socket.get(), 8) != 0) Fail("could not listen on " + where, WSAGetLastError());
  return std::make_unique<Win32Listener>(socket.release());
}

std::unique_ptr<PendingLookup> Win32Network::Lookup(const std::string& host) {
  EnsureWinsock();
  auto answer = std::make_shared<EventAnswer>();
  StartLookup(answer, host, [host] {
    // Winsock counted for the thread's own use: the network may be gone before it answers.
    const WinsockSession session;
    return ResolveHost(host);
  });
  return std::make_unique<Win32Lookup>(std::move(answer));
}

std::unique_ptr<PendingConnection> Win32Network::Connect(const IpAddress& address, uint16_t port) {
  EnsureWinsock();
  const std::string where = EndpointText(address, port);
  const SOCKET s = NewSocket(address.v6 ? AF_INET6 : AF_INET);
  if (s == INVALID_SOCKET) Fail("could not connect to " + where, WSAGetLastError());
  auto pending = std::make_unique<Win32PendingConnection>(s, where);
  sockaddr_storage storage{};
  const auto length = static_cast<int>(ToSockaddr(address, port, &storage));
  int err = 0;
  if (!pending->Begin(reinterpret_cast<const sockaddr*>(&storage), length, &err)) {
    Fail("could not connect to " + where, err);
  }
  return pending;
}

}  // namespace tollaven
