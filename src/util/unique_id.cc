#include "util/unique_id.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "base/error.h"
#include "util/report.h"

namespace tollaven {
namespace {

// Leaves out the terminating zero, which must not be drawn.
constexpr int kAlphabetLength = static_cast<int>(sizeof(kRandomAlphabet) - 1);
constexpr int kUniqueIdLength = 16;

}  // namespace

std::string GetRandomChar(Random& random) {
  return Trap("GetRandomChar", std::string(), [&]() -> std::string {
    const float r = random.NextSingle();
    // Negated so that NaN, for which every comparison is false, is refused too.
    if (!(r >= 0.0f)) {
      throw Error("Invalid random draw " + std::to_string(r) + ": below 0 or not a number");
    }
    // Capping before the cast keeps a huge draw within the range of int.
    const double scaled = std::min(static_cast<double>(r), 1.0) * kAlphabetLength;
    // The index counts from 1: 0.73 scales to 26.28 and gives 27, the "0"; a draw of 1 gives 37,
    // cut to 36.
    const int index = std::min(static_cast<int>(scaled) + 1, kAlphabetLength);
    return std::string(1, kRandomAlphabet[index - 1]);
  });
}

std::string UniqueID(Random& random) {
  return Trap("UniqueID", std::string(), [&]() -> std::string {
    std::string id;
    id.reserve(kUniqueIdLength);
    for (int i = 0; i < kUniqueIdLength; ++i) id += GetRandomChar(random);
    return id;
  });
}

std::string CreateGUID(GuidGenerator& guids, Random& random) {
  std::string guid;
  CreateGUID(guids, random, guid);
  return guid;
}

void CreateGUID(GuidGenerator& guids, Random& random, std::string& out) {
  GuidBytes bytes{};
  if (guids.CreateGuid(bytes) != 0) {
    LogEvent(kTypeWarning, kEventGuidFailed, {"Error creating GUID."});
    out = UniqueID(random);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Where each byte's two digits go: groups of 4, 2, 2, 2 and 6 bytes joined by "-".
  static constexpr uint8_t kAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  char guid[36];
  guid[8] = guid[13] = guid[18] = guid[23] = '-';
  for (size_t i = 0; i < bytes.size(); ++i) {
    guid[kAt[i]] = kHex[bytes[i] >> 4];
    guid[kAt[i] + 1] = kHex[bytes[i] & 0x0F];
  }
  out.assign(guid, sizeof guid);
}

}  // namespace tollaven
