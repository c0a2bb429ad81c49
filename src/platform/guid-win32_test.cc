/*
 * Runs the shared generator contract against the generator that calls CoCreateGuid.
 */
#include "platform/guid-win32.h"

#include "platform/guid_contract.h"

namespace tollaven {
namespace {

struct Win32Guids {
  Win32GuidGenerator guids;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, GuidGeneratorContract, Win32Guids);

}  // namespace
}  // namespace tollaven
