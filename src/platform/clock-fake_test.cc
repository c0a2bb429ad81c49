/*
 * Runs the shared clock contract against a default-constructed FakeClock, whose preset times
 * agree.
 */
#include "platform/clock-fake.h"

#include "platform/clock_contract.h"

namespace tollaven {
namespace {

struct FakeClocks {
  FakeClock clock;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, ClockContract, FakeClocks);

}  // namespace
}  // namespace tollaven
