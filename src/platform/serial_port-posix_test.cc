/*
 * Checks the termios serial ports against pseudo-terminals, so no hardware is needed. The shared
 * contract suite runs through an adapter that feeds bytes and hangs up on the master side, while
 * the program's side opens the slave by its path. Two further tests cover what the contract does
 * not look at: the exact terminal flags left after opening, and the full error texts. The contract
 * adapter closes its own slave descriptor before opening, whereas the flag test keeps it to
 * inspect the terminal.
 */
#include "platform/serial_port-posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "base/error.h"
#include "platform/event_loop-posix.h"
#include "platform/serial_port_contract.h"

namespace tollaven {
namespace {

// A pseudo-terminal pair: the program opens the slave's path as its serial port, the test
// writes on the master as the PBX would.
class Pty {
 public:
  Pty() {
    char name[256] = {};
    // Aborts because gtest's fatal assertions return from the function and so cannot be used in a
    // constructor.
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
    // Reset so that the destructor does not close the same number again, which may by then belong
    // to another descriptor.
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

// The contract on a pseudo-terminal: the slave's path is the port, the master the PBX.
struct PosixPty {
  SerialPorts& ports() { return ports_; }
  EventLoop& loop() { return loop_; }
  bool MakePort(std::string* /*reason*/) {
    pty_.CloseSlave();  // only the program's descriptor is left, as with a real port
    return true;
  }
  std::string device() const { return pty_.path(); }
  std::string missing_device() const { return "/nonexistent/ttyS9"; }
  void Feed(const std::string& bytes) {
    // One write has to take everything. The contract sends at most 4000 bytes and reads them back
    // before the next piece, so the terminal's buffer is drained in between.
    ASSERT_EQ(::write(pty_.master(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  void HangUp() { pty_.CloseMaster(); }
  bool CanHangUp(std::string* /*reason*/) { return true; }
  Pty pty_;
  PosixSerialPorts ports_;
  PosixEventLoop loop_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Posix, SerialPortsContract, PosixPty);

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
    // A new terminal for each case, so that neither settings nor exclusive mode carry over from
    // the one before.
    Pty pty;
    PosixSerialPorts ports;
    auto channel = ports.Open(pty.path(), c.line);
    termios tio{};
    // The settings belong to the terminal, not to a descriptor, so the slave opened by the test
    // shows what Open applied through its own.
    ASSERT_EQ(::tcgetattr(pty.slave(), &tio), 0);
    EXPECT_EQ(::cfgetispeed(&tio), c.speed);
    EXPECT_EQ(::cfgetospeed(&tio), c.speed);
    EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
    EXPECT_EQ((tio.c_cflag & PARENB) != 0, c.line.parity != Parity::kNone);
    EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.line.parity == Parity::kOdd);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.line.stop_bits == 2);
    EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, c.line.flow_control == FlowControl::kRtsCts);
    EXPECT_EQ((tio.c_iflag & IXOFF) != 0, c.line.flow_control == FlowControl::kXonXoff);
    // IXOFF lets the receiver send XOFF and XON. IXON stays clear even for XON/XOFF, since with it
    // the terminal would swallow incoming 0x11 and 0x13 bytes instead of passing them on as data.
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

TEST(PosixSerialPortsTest, FailsWithTheCauseForAMissingDeviceOrAFileThatIsNoTerminal) {
  PosixSerialPorts ports;
  try {
    ports.Open("/nonexistent/ttyS9", LineSettings{});
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "could not open /nonexistent/ttyS9: No such file or directory");
  }
  try {
    // /dev/null opens without an error, so this refusal has to come from a check made after the
    // open, unlike the missing path above.
    ports.Open("/dev/null", LineSettings{});
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "not a serial port: /dev/null");
  }
}

}  // namespace
}  // namespace tollaven
