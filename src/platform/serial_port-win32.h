#pragma once

#include "platform/serial_port.h"

namespace tollaven {

// Serial ports through the Windows communications functions: "\\.\COMn" opened exclusively
// (share mode 0: a port another program holds fails with its reason, and none can open it
// while we hold it) for overlapped reading; the line settings applied with SetCommState in
// binary mode, no character replaced or dropped, errors not aborting reads, DTR on, RTS on or
// the RTS/CTS handshake, XON/XOFF as the receiver (XOFF sent as the input buffer fills), and
// read back with GetCommState to check that the driver took them all.
//
// SetCommTimeouts makes a read end 50 ms after the last byte that came, or once its buffer holds
// what the line carries in 200 ms, so that bytes reach the program within a fraction of a
// second; an idle read waits without a timeout. The channel always has one read outstanding
// into its own buffer, and its handle is that read's event, set when bytes (or an error) are
// there.
class Win32SerialPorts : public SerialPorts {
 public:
  std::unique_ptr<ByteChannel> Open(const std::string& device,
                                    const LineSettings& settings) override;
};

}  // namespace tollaven
