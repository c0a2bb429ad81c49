#include "platform/serial_port-posix.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"

namespace tollaven {
namespace {

// A pseudo-terminal pair: the program opens the slave's path as its serial port, the test
// writes on the master as the PBX would.
class Pty {
 public:
  Pty() {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) std::abort();
    path_ = name;
  }
  ~Pty() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  const std::string& path() const { return path_; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  void CloseMaster() {
    ::close(master_);
    master_ = -1;
  }
  void CloseSlave() {
    ::close(slave_);
    slave_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// Reads what the channel has, waiting up to a second for it.
std::string ReadSome(ByteChannel& channel) {
  char buffer[256];
  for (int i = 0; i < 100; ++i) {
    size_t count = 0;
    if (channel.Read(buffer, sizeof(buffer), &count) == ByteChannel::ReadStatus::kData) {
      return std::string(buffer, count);
    }
    ::usleep(10000);
  }
  return "";
}

TEST(PosixSerialPortsTest, AppliesTheLineSettingsInRawModeAndHoldsThePortExclusively) {
  struct Case {
    const char* name;
    LineSettings line;
    speed_t speed;
    tcflag_t size;
  } cases[] = {
      {"9600 8N1", {9600, 8, Parity::kNone, 1, FlowControl::kNone}, B9600, CS8},
      {"19200 8N2", {19200, 8, Parity::kNone, 2, FlowControl::kNone}, B19200, CS8},
      {"115200 8N1 RTS/CTS", {115200, 8, Parity::kNone, 1, FlowControl::kRtsCts}, B115200, CS8},
      {"1200 8N1 XON/XOFF", {1200, 8, Parity::kNone, 1, FlowControl::kXonXoff}, B1200, CS8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    PosixSerialPorts ports;
    auto channel = ports.Open(pty.path(), c.line);
    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &tio), 0);
    EXPECT_EQ(::cfgetispeed(&tio), c.speed);
    EXPECT_EQ(::cfgetospeed(&tio), c.speed);
    EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
    EXPECT_EQ((tio.c_cflag & PARENB) != 0, c.line.parity != Parity::kNone);
    EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.line.parity == Parity::kOdd);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.line.stop_bits == 2);
    EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, c.line.flow_control == FlowControl::kRtsCts);
    EXPECT_EQ((tio.c_iflag & IXOFF) != 0, c.line.flow_control == FlowControl::kXonXoff);
    EXPECT_EQ(tio.c_iflag & IXON, 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    EXPECT_NE(tio.c_cflag & CREAD, 0u);
    // Raw: no line editing, no echo, no translation of CR and LF either way.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    int exclusive = 0;
    ASSERT_EQ(::ioctl(pty.slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
  }
}

// A pseudo-terminal holds 8 data bits without parity whatever it is asked, as a device that
// lacks a setting does: reading the settings back turns that into an error with the cause.
TEST(PosixSerialPortsTest, RefusesADeviceThatDoesNotTakeTheSettings) {
  Pty pty;
  PosixSerialPorts ports;
  try {
    ports.Open(pty.path(), {9600, 7, Parity::kEven, 1, FlowControl::kNone});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "the line settings were not taken by " + pty.path() +
                                         " (asked for 7E1, it holds 8N1)");
  }
}

TEST(PosixSerialPortsTest, ReadsTheBytesAsTheyAreAndReportsAVanishedDevice) {
  Pty pty;
  PosixSerialPorts ports;
  auto channel = ports.Open(pty.path(), LineSettings{});
  pty.CloseSlave();  // only the program's descriptor is left
  size_t count = 0;
  char buffer[64];
  EXPECT_EQ(channel->Read(buffer, sizeof(buffer), &count), ByteChannel::ReadStatus::kNothing);
  const std::string bytes = "N 001\r\n\x11\x13\x03\x7f&\r\n";
  ASSERT_EQ(::write(pty.master(), bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  std::string got;
  while (got.size() < bytes.size()) {
    const std::string some = ReadSome(*channel);
    if (some.empty()) break;
    got += some;
  }
  EXPECT_EQ(got, bytes);
  pty.CloseMaster();
  bool ended = false;
  try {
    ended = channel->Read(buffer, sizeof(buffer), &count) == ByteChannel::ReadStatus::kClosed;
  } catch (const Error& e) {
    ended = std::string(e.what()).find("Input/output error") != std::string::npos;
  }
  EXPECT_TRUE(ended);
}

TEST(PosixSerialPortsTest, FailsWithTheCauseForAMissingDeviceOrAFileThatIsNoTerminal) {
  PosixSerialPorts ports;
  try {
    ports.Open("/nonexistent/ttyS9", LineSettings{});
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "could not open /nonexistent/ttyS9: No such file or directory");
  }
  try {
    ports.Open("/dev/null", LineSettings{});
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "not a serial port: /dev/null");
  }
}

}  // namespace
}  // namespace tollaven
