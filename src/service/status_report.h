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
// Whether the service runs is told by the installation's lock (InstanceLock::IsHeld), and is
// the first line ("running" first in the JSON form). Traps the errors of what it reads: a
// database, folder or status file that cannot be read is shown as such, one this user may not
// read as "permission denied: <path>" and what to do about it. Any other error (writing the
// output) goes to the caller. Returns the exit status as the LSB's status actions do:
// kStatusRunning, kStatusNotRunning, or kStatusUnknown when the lock, the database or anything
// this user may not read left the answer open.
int PrintStatus(Env& env, const std::string& executable_folder, const std::string& data_folder,
                bool json);

}  // namespace tollaven
