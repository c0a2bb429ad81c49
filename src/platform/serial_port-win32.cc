#include "platform/serial_port-win32.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "base/error.h"
#include "platform/wide-win32.h"

namespace tollaven {
namespace {

// A read ends once this long has passed after a byte without another, and otherwise when its
// buffer is full: the buffer holds what the line carries in kReadWindowMs, so that the bytes of
// a busy line wait at most that long in the driver. An idle read waits for its first byte
// without a timeout, so an idle port costs nothing. (The way Windows offers to return at once
// with what has arrived, ReadIntervalTimeout and ReadTotalTimeoutMultiplier at MAXDWORD, is
// not served by Wine: such a read does not end when bytes arrive.)
constexpr DWORD kGapMs = 50;
constexpr DWORD kReadWindowMs = 200;

// A byte on the line is its start bit, data bits, parity and stop bits: at most 12 bits, at
// least 10 for 8N1; 10 gives the larger buffer, which only lengthens the wait a little.
DWORD ReadSize(int speed) {
  const int64_t bytes = static_cast<int64_t>(speed) / 10 * kReadWindowMs / 1000;
  return static_cast<DWORD>(bytes < 16 ? 16 : bytes > 65536 ? 65536 : bytes);
}

[[noreturn]] void Fail(const std::string& what, const std::string& device, DWORD err) {
  std::string text = what + " " + device + ": " + ErrorText(err);
  if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) {
    text += " (is another program using the port?)";
  }
  throw Error(text);
}

const char* ParityLetter(BYTE parity) {
  switch (parity) {
    case NOPARITY:
      return "N";
    case ODDPARITY:
      return "O";
    case EVENPARITY:
      return "E";
    case MARKPARITY:
      return "M";
    default:
      return "S";
  }
}

// "8N1" and the flow control, as a DCB says; the speed when it is not the one asked for.
std::string Describe(const DCB& dcb, DWORD asked_speed) {
  std::string text = dcb.BaudRate == asked_speed ? "" : std::to_string(dcb.BaudRate) + " ";
  text += std::to_string(dcb.ByteSize) + ParityLetter(dcb.Parity) +
          (dcb.StopBits == TWOSTOPBITS    ? "2"
           : dcb.StopBits == ONE5STOPBITS ? "1.5"
                                          : "1");
  if (dcb.fOutxCtsFlow) text += " RTS/CTS";
  if (dcb.fInX) text += " XON/XOFF";
  return text;
}

class SerialChannel : public ByteChannel {
 public:
  SerialChannel(tollaven::Handle port, std::string device, DWORD read_size)
      : port_(std::move(port)), device_(std::move(device)), buffer_(read_size) {
    overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (overlapped_.hEvent == nullptr) Fail("could not read from", device_, GetLastError());
  }
  ~SerialChannel() override {
    // The outstanding read writes into the buffer until it is cancelled and has ended.
    if (pending_) {
      CancelIoEx(port_.get(), &overlapped_);
      DWORD count = 0;
      GetOverlappedResult(port_.get(), &overlapped_, &count, TRUE);
    }
    CloseHandle(overlapped_.hEvent);
  }
  SerialChannel(const SerialChannel&) = delete;
  SerialChannel& operator=(const SerialChannel&) = delete;

  NativeHandle Handle() const override {
    return reinterpret_cast<NativeHandle>(overlapped_.hEvent);
  }

  // Starts the next read into the buffer. ReadFile resets the event; it is set when the read
  // ends. A read that cannot start is kept to be thrown by Read, with the event set for it.
  void StartRead() {
    have_ = 0;
    offset_ = 0;
    std::memset(&overlapped_, 0, offsetof(OVERLAPPED, hEvent));
    if (ReadFile(port_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr,
                 &overlapped_) ||
        GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;
      return;
    }
    failure_ = GetLastError();
    pending_ = false;
    SetEvent(overlapped_.hEvent);
  }

  ReadStatus Read(char* out, size_t size, size_t* count) override {
    if (failure_ != 0) Fail("could not read from", device_, failure_);
    if (have_ == 0) {
      if (!pending_) return ReadStatus::kNothing;
      DWORD got = 0;
      if (!GetOverlappedResult(port_.get(), &overlapped_, &got, FALSE)) {
        const DWORD err = GetLastError();
        if (err == ERROR_IO_INCOMPLETE) return ReadStatus::kNothing;
        pending_ = false;
        // A read that ended empty on its timeout (Wine reports that as an error).
        if (err != ERROR_TIMEOUT && err != WAIT_TIMEOUT && err != ERROR_SEM_TIMEOUT) {
          failure_ = err;
          Fail("could not read from", device_, err);
        }
        got = 0;
      }
      pending_ = false;
      if (got == 0) {
        StartRead();
        return ReadStatus::kNothing;
      }
      have_ = got;
      offset_ = 0;
    }
    const size_t n = size < have_ - offset_ ? size : have_ - offset_;
    std::memcpy(out, buffer_.data() + offset_, n);
    offset_ += static_cast<DWORD>(n);
    *count = n;
    // While bytes of the buffer are left the event stays set, so the loop comes back for them.
    if (offset_ == have_) StartRead();
    return ReadStatus::kData;
  }

 private:
  tollaven::Handle port_;
  std::string device_;
  std::vector<char> buffer_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  DWORD have_ = 0;
  DWORD offset_ = 0;
  DWORD failure_ = 0;
};

}  // namespace

std::optional<std::string> SerialDeviceName(const std::string& name) {
  if (name.size() < 4 || name.size() > 6) return std::nullopt;
  for (size_t i = 0; i < 3; ++i) {
    if ((name[i] & ~0x20) != "COM"[i]) return std::nullopt;
  }
  int number = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    number = number * 10 + (name[i] - '0');
  }
  if (name[3] == '0' || number < 1 || number > 255) return std::nullopt;
  return "COM" + std::to_string(number);
}

std::string SerialDeviceNameForm() { return "COM1 to COM255"; }

std::unique_ptr<ByteChannel> Win32SerialPorts::Open(const std::string& device,
                                                    const LineSettings& settings) {
  const std::optional<std::string> name = SerialDeviceName(device);
  if (!name) throw Error("not a serial port: " + device + " (" + SerialDeviceNameForm() + ")");
  // The device namespace: COM10 and above have no name of their own elsewhere.
  const std::wstring path = L"\\\\.\\" + WidePath(*name);
  Handle port(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr));
  if (!port.valid()) Fail("could not open", device, GetLastError());

  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  if (!GetCommState(port.get(), &dcb)) {
    throw Error("not a serial port: " + device + ": " + ErrorText(GetLastError()));
  }
  dcb.BaudRate = static_cast<DWORD>(settings.speed);
  dcb.fBinary = TRUE;
  dcb.ByteSize = static_cast<BYTE>(settings.data_bits);
  dcb.fParity = settings.parity != Parity::kNone;
  dcb.Parity = settings.parity == Parity::kEven  ? EVENPARITY
               : settings.parity == Parity::kOdd ? ODDPARITY
                                                 : NOPARITY;
  dcb.StopBits = settings.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  const bool rts_cts = settings.flow_control == FlowControl::kRtsCts;
  const bool xon_xoff = settings.flow_control == FlowControl::kXonXoff;
  dcb.fOutxCtsFlow = rts_cts;
  dcb.fRtsControl = rts_cts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  // XON/XOFF as the receiver: XOFF when our input buffer fills, XON when it drains.
  dcb.fInX = xon_xoff;
  dcb.fOutX = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  if (dcb.XonLim == 0) dcb.XonLim = 2048;
  if (dcb.XoffLim == 0) dcb.XoffLim = 512;
  // Every byte as it came: none replaced on a parity error, no NUL dropped, and an error does
  // not stop the reads until someone clears it.
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(port.get(), &dcb)) {
    Fail("could not apply the line settings to", device, GetLastError());
  }
  // A driver may take some settings and leave others: read them back to be sure all were taken.
  DCB back{};
  back.DCBlength = sizeof(back);
  if (!GetCommState(port.get(), &back)) {
    Fail("could not read the line settings of", device, GetLastError());
  }
  if (back.BaudRate != dcb.BaudRate || back.ByteSize != dcb.ByteSize || back.Parity != dcb.Parity ||
      back.StopBits != dcb.StopBits || back.fOutxCtsFlow != dcb.fOutxCtsFlow ||
      back.fInX != dcb.fInX) {
    throw Error("the line settings were not taken by " + device + " (asked for " +
                Describe(dcb, dcb.BaudRate) + ", it holds " + Describe(back, dcb.BaudRate) + ")");
  }

  // A read waits for its first byte, then ends at the first gap of kGapMs or a full buffer.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = kGapMs;
  if (!SetCommTimeouts(port.get(), &timeouts)) {
    Fail("could not set the read timeouts of", device, GetLastError());
  }
  auto channel = std::make_unique<SerialChannel>(std::move(port), device, ReadSize(settings.speed));
  channel->StartRead();
  return channel;
}

}  // namespace tollaven
