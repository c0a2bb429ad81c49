#pragma once

namespace tollaven {

// The exit statuses of both programs, after sysexits.h, so that a script or the service
// manager can tell a typing error from a broken setting and from a folder that is not there.
inline constexpr int kExitSuccess = 0;
// Any other failure: a failed --install or --remove, a --debug pass that reported an error.
inline constexpr int kExitFailure = 1;
// An unknown option (EX_USAGE).
inline constexpr int kExitUsage = 64;
// --check: a capture file has records it would set aside or text it would not match
// (EX_DATAERR).
inline constexpr int kExitDataError = 65;
// --check: a capture file named cannot be read (EX_NOINPUT).
inline constexpr int kExitNoInput = 66;
// The database or the data folder cannot be used at the start (EX_UNAVAILABLE).
inline constexpr int kExitUnavailable = 69;
// Another instance runs (EX_TEMPFAIL): the same command works once it has ended.
inline constexpr int kExitAlreadyRunning = 75;
// A setting is wrong (EX_CONFIG): starting again does not help until it is mended.
inline constexpr int kExitConfig = 78;

// --status, as the LSB's status actions answer.
inline constexpr int kStatusRunning = 0;
inline constexpr int kStatusNotRunning = 3;
inline constexpr int kStatusUnknown = 4;

}  // namespace tollaven
