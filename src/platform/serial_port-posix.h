#pragma once

#include "platform/serial_port.h"

namespace tollaven {

// Serial ports through termios: opened non-blocking without becoming the controlling
// terminal, made exclusive with TIOCEXCL, put in raw mode (cfmakeraw) with the receiver on,
// modem lines ignored (CLOCAL) and the line settings applied, then read back to check them.
class PosixSerialPorts : public SerialPorts {
 public:
  std::unique_ptr<ByteChannel> Open(const std::string& device,
                                    const LineSettings& settings) override;
};

}  // namespace tollaven
