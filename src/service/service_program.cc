#include "service/service_program.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/service_host.h"
#include "service/frm_service.h"
#include "util/report.h"

namespace tollaven {

int RunServiceProgram(const std::function<std::unique_ptr<PlatformEnv>()>& compose,
                      const std::vector<std::string>& arguments) {
  // What fails before the window loads is reported as the load handler's.
  return Trap("Load", 1, [&] {
    const std::unique_ptr<PlatformEnv> platform = compose();
    Env& env = platform->env();
    int status = 0;
    {
      frmService form(env);
      status = form.Main(arguments);
    }
    // The window has unloaded: only now may the service manager learn that the service stopped.
    env.service_host->ReportStopped();
    return status;
  });
}

}  // namespace tollaven
