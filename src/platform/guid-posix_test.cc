/*
 * Runs the shared generator contract against the generator that draws on getrandom.
 */
#include "platform/guid-posix.h"

#include "platform/guid_contract.h"

namespace tollaven {
namespace {

struct PosixGuids {
  PosixGuidGenerator guids;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Posix, GuidGeneratorContract, PosixGuids);

}  // namespace
}  // namespace tollaven
