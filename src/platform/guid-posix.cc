/*
 * Cuts GUIDs from a pool of random bytes and stamps version and variant on each copy.
 */
#include "platform/guid-posix.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace tollaven {

int PosixGuidGenerator::CreateGuid(GuidBytes& bytes) {
  // used_ starts at 4096, so the first call fills the pool for 256 GUIDs. A failed fill leaves
  // used_ alone, and the next call tries again.
  if (used_ + bytes.size() > kPoolSize) {
    size_t filled = 0;
    while (filled < kPoolSize) {
      const ssize_t n = getrandom(pool_ + filled, kPoolSize - filled, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno != 0 ? errno : -1;
      }
      filled += static_cast<size_t>(n);
    }
    used_ = 0;
  }
  std::memcpy(bytes.data(), pool_ + used_, bytes.size());
  used_ += bytes.size();
  // Version 4 and the RFC 4122 variant, where a GUID keeps them in storage order.
  bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return 0;
}

}  // namespace tollaven
