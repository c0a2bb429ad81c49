#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/byte_channel.h"

namespace tollaven {

enum class Parity { kNone, kEven, kOdd };
enum class FlowControl { kNone, kRtsCts, kXonXoff };

// The line settings of a serial port.
struct LineSettings {
  int speed = 9600;   // bits per second
  int data_bits = 8;  // 5 to 8
  Parity parity = Parity::kNone;
  int stop_bits = 1;  // 1 or 2
  FlowControl flow_control = FlowControl::kNone;
  bool operator==(const LineSettings&) const = default;
};

// The name under which the platform's serial ports take a device named in the settings: a
// POSIX device path as it stands ("/dev/ttyS0"); on Windows "COM1" to "COM255" in capitals
// ("com3" is "COM3"), so that one port has one name. nullopt for a name that is not the
// platform's (empty, or anything but COMn on Windows).
std::optional<std::string> SerialDeviceName(const std::string& name);
// How the platform's device names look, for the error about one that is not: "a device path
// such as /dev/ttyS0", "COM1 to COM255".
std::string SerialDeviceNameForm();

// Serial ports of the platform.
class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // Opens the device for reading, exclusively (no other process may open it while it is open),
  // in raw mode with the line settings, without waiting for a carrier. Throws an Error with the
  // cause when the device is missing, in use, not a serial port or refuses a setting.
  virtual std::unique_ptr<ByteChannel> Open(const std::string& device,
                                            const LineSettings& settings) = 0;
};

}  // namespace tollaven
