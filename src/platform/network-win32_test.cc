#include "platform/network-win32.h"

// winsock2.h first: the other headers of Winsock need its types.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
// clang-format on

#include <gtest/gtest.h>

#include <thread>

#include "platform/event_loop-win32.h"
#include "platform/event_loop_contract.h"
#include "platform/network_contract.h"

namespace tollaven {
namespace {

// A plain blocking Winsock socket: the PBX's side.
class WinsockPeer : public ContractPeer {
 public:
  explicit WinsockPeer(SOCKET s) : s_(s) {}
  ~WinsockPeer() override {
    shutdown(s_, SD_SEND);
    closesocket(s_);
  }
  void Send(const std::string& bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      const int n = send(s_, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

 private:
  SOCKET s_;
};

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return in;
}

struct Win32Sockets {
  ~Win32Sockets() {
    if (listening_ != INVALID_SOCKET) closesocket(listening_);
  }
  Network& network() { return network_; }
  EventLoop& loop() { return loop_; }
  std::unique_ptr<ContractPeer> Connect(const char* address, uint16_t port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in in = Loopback(port);
    inet_pton(AF_INET, address, &in.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&in), sizeof(in)) != 0) {
      closesocket(s);
      return nullptr;
    }
    return std::make_unique<WinsockPeer>(s);
  }
  uint16_t PeerListen() {
    listening_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in in = Loopback(0);
    bind(listening_, reinterpret_cast<sockaddr*>(&in), sizeof(in));
    listen(listening_, 1);
    int length = sizeof(in);
    getsockname(listening_, reinterpret_cast<sockaddr*>(&in), &length);
    return ntohs(in.sin_port);
  }
  std::unique_ptr<ContractPeer> PeerAccept() {
    const SOCKET s = accept(listening_, nullptr, nullptr);
    if (s == INVALID_SOCKET) return nullptr;
    return std::make_unique<WinsockPeer>(s);
  }
  Win32Network network_;
  Win32EventLoop loop_;
  SOCKET listening_ = INVALID_SOCKET;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, NetworkContract, Win32Sockets);

struct Win32Loop {
  EventLoop& loop() { return loop_; }
  Win32EventLoop loop_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, EventLoopContract, Win32Loop);

// Windows only: the stop that the service's control handler or Ctrl-C asks for, from another
// thread, reaches Run's stop callback on the loop's thread; a loop with nothing to do sleeps.
TEST(Win32EventLoopTest, AStopAskedFromAnotherThreadReachesTheStopCallback) {
  Win32EventLoop loop;
  const DWORD loop_thread = GetCurrentThreadId();
  DWORD stop_thread = 0;
  std::thread asker([&loop] {
    Sleep(50);
    loop.RequestStop();
  });
  loop.Run([&] {
    stop_thread = GetCurrentThreadId();
    loop.Quit();
  });
  asker.join();
  EXPECT_EQ(stop_thread, loop_thread);
}

}  // namespace
}  // namespace tollaven
