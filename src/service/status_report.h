#pragma once

#include <string>

namespace tollaven {

struct Env;

// "--status": what waits in an installation, for an operator beside a running service. Reads
// the INI file (for the connection string and the reject folder; defaults when it is missing),
// opens the staging database read-only with the connection string's busy timeout, lists the
// data and reject folders and reads the status file of the last pass; it takes no lock and
// changes nothing. Prints, through the Env's window, per site the rows staged, the calls
// waiting for their last leg (count and the date and time of the oldest one's first record)
// and the rows that stay staged for good by letter; then the capture files waiting, the ".tmp"
// files left by failed passes (count and the oldest), the reject files, and the last pass.
// With `json`, the same as one JSON object on one line.
//
// Traps the errors of what it reads: a database that cannot be read is shown as such and gives
// exit status 1; a folder or status file that cannot be read is shown as unknown. Any other
// error (writing the output) goes to the caller. Returns the exit status: 0, or 1 when the
// database could not be read.
int PrintStatus(Env& env, const std::string& executable_folder, const std::string& data_folder,
                bool json);

}  // namespace tollaven
