#include "platform/serial_port-win32.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <string>

#include "platform/event_loop-win32.h"
#include "platform/network-win32.h"
#include "platform/serial_port_contract.h"

namespace tollaven {
namespace {

TEST(Win32SerialPortsTest, TakesTheComPortsByOneNameEach) {
  struct Case {
    const char* name;
    const char* device;  // "" for none
  } cases[] = {
      {"COM1", "COM1"}, {"com3", "COM3"},   {"Com12", "COM12"},  {"COM255", "COM255"},
      {"COM0", ""},     {"COM256", ""},     {"COM01", ""},       {"COM", ""},
      {"COM1 ", ""},    {"/dev/ttyS0", ""}, {"\\\\.\\COM1", ""}, {"LPT1", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const auto device = SerialDeviceName(c.name);
    EXPECT_EQ(device.value_or(""), c.device) << c.name;
  }
}

// The contract on Wine's COM port that tests/windows/serial_relay.sh links to a pseudo-terminal
// (TOLLAVEN_TEST_SERIAL_PORT), whose master socat joins to a TCP port on the loopback address
// (TOLLAVEN_TEST_SERIAL_FEED): what the test sends there is what the PBX prints, and closing
// that connection ends socat and so the pseudo-terminal. The relay makes a new one each time.
struct WineComPort {
  ~WineComPort() {
    HangUp();
    // Until the relay's pseudo-terminal is gone, so that the next test gets a new one.
    for (int i = 0; i < 100 && Openable(); ++i) Sleep(50);
  }
  SerialPorts& ports() { return ports_; }
  EventLoop& loop() { return loop_; }
  bool MakePort(std::string* reason) {
    const char* port = std::getenv("TOLLAVEN_TEST_SERIAL_PORT");
    const char* feed = std::getenv("TOLLAVEN_TEST_SERIAL_FEED");
    if (port == nullptr || feed == nullptr) {
      *reason =
          "no COM port linked to a pseudo-terminal here (tests/windows/serial_relay.sh "
          "makes one)";
      return false;
    }
    device_ = port;
    for (int i = 0; i < 200 && !Openable(); ++i) Sleep(50);
    // The relay listens once its pseudo-terminal is there.
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<u_short>(std::atoi(feed)));
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 200; ++i) {
      feed_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      if (connect(feed_, reinterpret_cast<sockaddr*>(&in), sizeof(in)) == 0) return true;
      closesocket(feed_);
      feed_ = INVALID_SOCKET;
      Sleep(50);
    }
    *reason = "the relay of " + device_ + " does not answer";
    return false;
  }
  std::string device() const { return device_; }
  std::string missing_device() const { return "COM254"; }
  void Feed(const std::string& bytes) {
    ASSERT_EQ(send(feed_, bytes.data(), static_cast<int>(bytes.size()), 0),
              static_cast<int>(bytes.size()));
  }
  void HangUp() {
    if (feed_ == INVALID_SOCKET) return;
    closesocket(feed_);
    feed_ = INVALID_SOCKET;
  }
  bool CanHangUp(std::string* /*reason*/) { return true; }
  bool Openable() const {
    const std::wstring path = L"\\\\.\\" + std::wstring(device_.begin(), device_.end());
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  }
  WinsockSession winsock_;
  Win32SerialPorts ports_;
  Win32EventLoop loop_;
  std::string device_;
  SOCKET feed_ = INVALID_SOCKET;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, SerialPortsContract, WineComPort);

}  // namespace
}  // namespace tollaven
