/*
 * Runs the shared service host contract tests against the Win32 host.
 */
#include "platform/service_host-win32.h"

#include "platform/host_window-win32.h"
#include "platform/service_host_contract.h"

namespace tollaven {
namespace {

struct Win32Hosts {
  // Declared before the host, whose constructor takes it by reference.
  Win32HostWindow window{"Vantreso Tollaven Service"};
  Win32ServiceHost host{"C:\\Tollaven\\tollavensvc.exe", window};
};
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, ServiceHostContract, Win32Hosts);

}  // namespace
}  // namespace tollaven
