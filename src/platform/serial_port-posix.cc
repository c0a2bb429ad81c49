#include "platform/serial_port-posix.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace tollaven {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& device, int err) {
  throw Error(what + " " + device + ": " + std::strerror(err));
}

speed_t SpeedConstant(int speed) {
  switch (speed) {
    case 50:
      return B50;
    case 75:
      return B75;
    case 110:
      return B110;
    case 134:
      return B134;
    case 150:
      return B150;
    case 200:
      return B200;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    default:
      return B0;
  }
}

// "8N1" and the flow control, as the flags of a termios say.
std::string DescribeFlags(const termios& tio) {
  std::string text;
  switch (tio.c_cflag & CSIZE) {
    case CS5:
      text = "5";
      break;
    case CS6:
      text = "6";
      break;
    case CS7:
      text = "7";
      break;
    default:
      text = "8";
      break;
  }
  text += (tio.c_cflag & PARENB) == 0 ? "N" : (tio.c_cflag & PARODD) != 0 ? "O" : "E";
  text += (tio.c_cflag & CSTOPB) != 0 ? "2" : "1";
  if ((tio.c_cflag & CRTSCTS) != 0) text += " RTS/CTS";
  return text;
}

class SerialChannel : public ByteChannel {
 public:
  SerialChannel(int fd, std::string device) : fd_(fd), device_(std::move(device)) {}
  ~SerialChannel() override { ::close(fd_); }
  SerialChannel(const SerialChannel&) = delete;
  SerialChannel& operator=(const SerialChannel&) = delete;
  NativeHandle Handle() const override { return fd_; }
  ReadStatus Read(char* buffer, size_t size, size_t* count) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n > 0) {
        *count = static_cast<size_t>(n);
        return ReadStatus::kData;
      }
      // A terminal whose other end went away (a pseudo-terminal's master closed, a USB adapter
      // unplugged) reads 0 or fails with EIO.
      if (n == 0) return ReadStatus::kClosed;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadStatus::kNothing;
      Fail("could not read from", device_, errno);
    }
  }

 private:
  int fd_;
  std::string device_;
};

}  // namespace

std::optional<std::string> SerialDeviceName(const std::string& name) {
  if (name.empty()) return std::nullopt;
  return name;
}

std::string SerialDeviceNameForm() { return "a device path such as /dev/ttyS0"; }

std::unique_ptr<ByteChannel> PosixSerialPorts::Open(const std::string& device,
                                                    const LineSettings& settings) {
  const speed_t speed = SpeedConstant(settings.speed);
  if (speed == B0) throw Error("unsupported speed " + std::to_string(settings.speed));
  const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail("could not open", device, errno);
  auto channel = std::make_unique<SerialChannel>(fd, device);
  if (::isatty(fd) == 0) throw Error("not a serial port: " + device);
  // Exclusive: a second open by anyone but root fails with EBUSY while we hold the port. A
  // port already held exclusively by another process fails our open above the same way.
  if (::ioctl(fd, TIOCEXCL) != 0) Fail("could not open exclusively", device, errno);

  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) Fail("could not read the line settings of", device, errno);
  ::cfmakeraw(&tio);
  tio.c_cflag |= CREAD | CLOCAL;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  switch (settings.data_bits) {
    case 5:
      tio.c_cflag |= CS5;
      break;
    case 6:
      tio.c_cflag |= CS6;
      break;
    case 7:
      tio.c_cflag |= CS7;
      break;
    default:
      tio.c_cflag |= CS8;
      break;
  }
  if (settings.parity != Parity::kNone) {
    tio.c_cflag |= PARENB;
    if (settings.parity == Parity::kOdd) tio.c_cflag |= PARODD;
    tio.c_iflag |= INPCK;
  }
  if (settings.stop_bits == 2) tio.c_cflag |= CSTOPB;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (settings.flow_control == FlowControl::kRtsCts) tio.c_cflag |= CRTSCTS;
  // XON/XOFF as the receiver: we send XOFF when our input queue fills, XON when it drains.
  if (settings.flow_control == FlowControl::kXonXoff) tio.c_iflag |= IXOFF;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
      ::tcsetattr(fd, TCSANOW, &tio) != 0) {
    Fail("could not apply the line settings to", device, errno);
  }
  // tcsetattr succeeds when any one setting took; read them back to be sure all did.
  termios back{};
  if (::tcgetattr(fd, &back) != 0) Fail("could not read the line settings of", device, errno);
  const tcflag_t mask = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
  if ((back.c_cflag & mask) != (tio.c_cflag & mask) || ::cfgetispeed(&back) != speed) {
    // A pseudo-terminal, for one, always holds 8 data bits without parity.
    throw Error("the line settings were not taken by " + device + " (asked for " +
                DescribeFlags(tio) + ", it holds " + DescribeFlags(back) + ")");
  }
  return channel;
}

}  // namespace tollaven
