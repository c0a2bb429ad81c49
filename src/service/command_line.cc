/*
 * Maps the argument list to one Command: the two forms that carry file names are recognised by
 * their first argument, and the rest is joined and looked up in a table.
 */
#include "service/command_line.h"

#include <string_view>

#include "base/ascii.h"

namespace tollaven {
namespace {

struct Option {
  std::string_view text;
  Command command;
};

// Compared with lowered input, so a text with a capital here would never match.
constexpr Option kOptions[] = {
    {"--interactive", Command::kInteractive},
    {"--debug", Command::kDebug},
    {"--install", Command::kInstall},
    {"--remove", Command::kRemove},
    {"--silentinstall", Command::kSilentInstall},
    {"--silentremove", Command::kSilentRemove},
    {"--help", Command::kHelp},
    {"--version", Command::kVersion},
    {"--status", Command::kStatus},
    {"--status --json", Command::kStatusJson},
};

}  // namespace

Command ParseCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return Command::kService;
  // A missing, empty or extra file falls through to the table, which has no "--refeed", and so
  // ends as kInvalid.
  if (arguments.size() == 2 && TrimmedLower(arguments[0]) == "--refeed" && !arguments[1].empty()) {
    return Command::kRefeed;
  }
  if (TrimmedLower(arguments[0]) == "--check") return Command::kCheck;
  std::string command_line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) command_line += ' ';
    command_line += arguments[i];
  }
  const std::string option = TrimmedLower(command_line);
  for (const Option& known : kOptions) {
    if (option == known.text) return known.command;
  }
  return Command::kInvalid;
}

}  // namespace tollaven
