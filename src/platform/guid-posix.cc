#include "platform/guid-posix.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

namespace tollaven {

int PosixGuidGenerator::CreateGuid(GuidBytes& bytes) {
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : -1;
    }
    filled += static_cast<size_t>(n);
  }
  // Version 4 and the RFC 4122 variant, where a GUID keeps them in storage order.
  bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return 0;
}

}  // namespace tollaven
