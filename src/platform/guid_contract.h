#pragma once

// The contract of the platform's GuidGenerator, written once and run against the POSIX and the
// Windows generator (the fake gives fixed bytes). Each platform's test file instantiates it:
//
//   struct Impl { SomeGuidGenerator guids; };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, GuidGeneratorContract, Impl);

#include <gtest/gtest.h>

#include "platform/guid.h"

namespace tollaven {

template <typename Impl>
class GuidGeneratorContract : public testing::Test {
 protected:
  Impl impl_;
};

TYPED_TEST_SUITE_P(GuidGeneratorContract);

// Random (version 4) identifiers of the RFC 4122 variant, in the byte order Windows stores a
// GUID in: the version is the high nibble of byte 7, the variant the top bits of byte 8.
TYPED_TEST_P(GuidGeneratorContract, GivesDistinctVersion4Identifiers) {
  GuidBytes first{};
  GuidBytes second{};
  ASSERT_EQ(this->impl_.guids.CreateGuid(first), 0);
  ASSERT_EQ(this->impl_.guids.CreateGuid(second), 0);
  for (const GuidBytes& bytes : {first, second}) {
    EXPECT_EQ(bytes[7] >> 4, 4);
    EXPECT_EQ(bytes[8] & 0xC0, 0x80);
  }
  EXPECT_NE(first, second);
}

REGISTER_TYPED_TEST_SUITE_P(GuidGeneratorContract, GivesDistinctVersion4Identifiers);

}  // namespace tollaven
