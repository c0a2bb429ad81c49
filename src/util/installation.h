#pragma once

#include <string>

#include "platform/path.h"

namespace tollaven {

class ServiceHost;
class Window;

// What the programs of one installation share: the service and the capture program read the
// same INI file beside their executable, and the capture program finds the service's database
// (and keeps its status file beside it) through the service's own section.

// The INI file beside the executable.
inline constexpr const char* kIniFileName = "tollavensvc.ini";
// The service's section of it, which holds ConnectionString.
inline constexpr const char* kIniSection = "TollavenSvc";

// What a user who may not read the installation's files is told to do: the package makes them
// the group tollaven's.
#ifdef _WIN32
inline constexpr const char* kAccessHint = "run as an administrator";
#else
inline constexpr const char* kAccessHint = "run as root or a member of the group tollaven";
#endif

// The connection string used when the INI file names none: the database tollaven.dat beside
// the executable in `executable_folder`. Cannot fail.
inline std::string DefaultConnectionString(const std::string& executable_folder) {
  return "Driver=SQLite3 ODBC Driver;Database=" + executable_folder + PathSeparator() +
         "tollaven.dat;LongNames=0;Timeout=3000;NoTXN=0;SyncPragma=NORMAL;StepAPI=0;";
}

// The version of this build, "<major>.<minor>.<revision>", as both programs' --version, --help
// and start-up entries give it. Throws nothing.
std::string VersionText();

// "--install" (`install`) or "--remove": registers or unregisters the program's service through
// `host`. Unless `silent` ("--silentinstall", "--silentremove"), a message box titled `title`
// says how that went ("Service installed successfully", "Service failed to install", "Service
// removed successfully", "Service failed to remove"), and after a failed one the host's reason,
// when it has one, follows on standard error. Returns whether the service was registered or
// unregistered. Throws only what the host or the window throws.
bool InstallOrRemoveService(ServiceHost& host, Window& window, bool install, bool silent,
                            const std::string& title);

}  // namespace tollaven
