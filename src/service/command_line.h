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
  kInvalid,        // anything else
};

// The command of the arguments (without the program name). The whole command line is one
// option: the arguments joined by single blanks, without the blanks at either end, in lower
// case. No argument at all is the service; an argument that is empty or only blanks is invalid.
// The one option with a value is "--refeed" followed by the path of a reject file as a second
// argument of its own. Fails in no way.
Command ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace tollaven
