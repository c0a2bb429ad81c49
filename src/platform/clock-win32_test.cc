/*
 * Runs the shared clock contract against Win32Clock, on the machine's real time.
 */
#include "platform/clock-win32.h"

#include "platform/clock_contract.h"

namespace tollaven {
namespace {

struct Win32Clocks {
  Win32Clock clock;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, ClockContract, Win32Clocks);

}  // namespace
}  // namespace tollaven
