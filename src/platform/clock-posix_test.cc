/*
 * Runs the shared clock contract against PosixClock, on the machine's real time.
 */
#include "platform/clock-posix.h"

#include "platform/clock_contract.h"

namespace tollaven {
namespace {

struct PosixClocks {
  PosixClock clock;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Posix, ClockContract, PosixClocks);

}  // namespace
}  // namespace tollaven
