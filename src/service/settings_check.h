#pragma once

#include <string>
#include <vector>

#include "service/module_variables.h"
#include "service/record_pattern.h"

namespace tollaven {

struct Env;
class RegExp;

// What "--check" found in the settings of an installation.
struct SettingsCheck {
  // The settings as the start would take them, as far as they could be read; the folders
  // normalised as the start normalises them.
  ModuleVariables vars;
  RecordPatternSettings pattern;
  // The record pattern compiled in the engine given, with the passes' switches: capture files
  // can be tried with it.
  bool pattern_compiles = false;
  // One text per problem, "<file>:<line>: [<section>] <key>: <what>" (ProblemText), in the
  // order of the checks.
  std::vector<std::string> problems;
};

// Reads the settings file beside the executable in `executable_folder` as a start reads it, and
// checks what a start and its passes need, without taking the installation's lock and without
// writing, creating or changing anything: the file itself; the keys of [TollavenSvc] that are
// unknown (with the close known key) or repeated (with the line that counts); Interval as the
// start converts it, and below 1; RegExp1 to RegExp3 compiled as the start compiles them, and
// the warnings CheckRecordPattern gives; a DateFormat that is neither dd/mm nor mm/dd;
// WaitHours, BackupDays and RejectDays as the start reads them; the
// connection string, and the staging database opened for reading with its table cdr; the data,
// backup and reject folders (missing where the start cannot make them, not a folder, a link
// below the shared data folder, the backup folder being the data folder, not writable by this
// user); and the folder of the metrics file. Traps every error of what it reads; each is one
// problem. Throws only when memory runs out.
SettingsCheck CheckSettings(Env& env, const std::string& executable_folder, RegExp& engine);

}  // namespace tollaven
