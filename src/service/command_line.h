#pragma once

#include <string>
#include <vector>

namespace tollaven {

// What the command line asks the process to do.
enum class Command {
  kService,        // nothing at all: run as the service, started by the service manager
  kInteractive,    // "--interactive"
  kDebug,          // "--debug"
  kInstall,        // "--install"
  kRemove,         // "--remove"
  kSilentInstall,  // "--silentinstall"
  kSilentRemove,   // "--silentremove"
  kHelp,           // "--help"
  kVersion,        // "--version"
  kStatus,         // "--status"
  kStatusJson,     // "--status --json"
  kRefeed,         // "--refeed FILE": FILE is the second argument, as it stands
  kCheck,          // "--check", followed by the capture files to try, if any
  kInvalid,        // anything else
};

// The command of the arguments (without the program name). The whole command line is one
// option: the arguments joined by single blanks, without the blanks at either end, in lower
// case. No argument at all is the service; an argument that is empty or only blanks is invalid.
// "--refeed" is followed by the path of a reject file as a second argument of its own, and a
// first argument "--check" (case and blanks ignored) by the paths of capture files to try, as
// they stand. Fails in no way.
Command ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace tollaven
