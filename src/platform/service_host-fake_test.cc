/*
 * Runs the shared service host contract against the in-memory fake with its default, succeeding
 * results.
 */
#include "platform/service_host-fake.h"

#include "platform/service_host_contract.h"

namespace tollaven {
namespace {

struct FakeHosts {
  FakeServiceHost host;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, ServiceHostContract, FakeHosts);

}  // namespace
}  // namespace tollaven
