#pragma once

#include <string>
#include <vector>

namespace tollaven {

struct Env;
struct SettingsCheck;
class RegExp;

// "--check" with capture files: runs the files at `paths` (as the command line names them)
// through one pass of their own, the real staging and export, in a file system and a staging
// database that live in memory, so that nothing is locked, written or changed anywhere. The
// pass takes the settings `settings` read, as a start takes them, and `engine`, in which they
// compiled the record pattern; each file is copied whole into the memory's data folder under
// its own name (the name decides its site, as in the data folder), and the staging table holds
// nothing else: a call whose earlier legs wait in the service's own table is not seen. Where
// RejectFolder is empty the memory keeps a reject folder all the same, so that what a pass
// would only count is shown.
//
// Prints on the window's standard output, for each file in the order a pass takes them, each
// record with its staged lines and what the export made of it: the export line it gave, that it
// waits, staged, for the rest of its call, or that it was set aside and why; then the text the
// record pattern did not match; then the entries the pass wrote (event 111 for what it set
// aside, 109 for an error, 112 for dates that suggest another DateFormat); and last the pass's
// summary, as --debug prints it for the same files.
//
// Returns the exit status: 0 when every file gave its records without setting any aside or
// leaving text unmatched, kExitDataError when one set records or text aside, or was set aside
// whole, or is not named as a capture file (a pass leaves it alone), or the pass reported an
// error; kExitNoInput when a file cannot be read (missing, not a regular file, larger than a
// pass reads), and kExitUsage for two files of one name, before anything runs. Traps the
// pass's own errors (they are printed with its entries); throws only when memory runs out or
// the memory's facilities cannot be made.
int TryCaptureFiles(Env& env, const SettingsCheck& settings, RegExp& engine,
                    const std::vector<std::string>& paths);

}  // namespace tollaven
