#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace tollaven {

class FileSystem;

// Beside the capture program's status file: the last stamp of each site's capture file names,
// which CaptureFileNames keeps.
inline constexpr const char* kCaptureNamesFileName = "tollavencap.names";

// The names of a site's capture files, handed out so that they sort in the order they were
// handed out, as the service stages a site's files in name order: "<site>_<yyyymmddhhnnss>"
// from the wall clock (UTC), and "_001" to "_999" after it for the second and later names of
// one stamp. The counter never goes back within a stamp and the stamp never goes back: a clock
// set back goes on with the last stamp given, and the name after "_999" goes on to the next
// second, so that every rate has names (a stamp then runs ahead of the clock until the clock
// catches up). The last stamp given for each site is kept in a file before a name of it is
// given, so that a run goes on after every name of the runs before it: its first name is in
// the second after the last stamp kept, or later. The sources of one site share one instance.
class CaptureFileNames {
 public:
  // `path`: the file that keeps the stamps; empty keeps them in memory only. The file system
  // belongs to the caller and must outlive this.
  CaptureFileNames(FileSystem& fs, std::string path);

  // Reads the stamps kept. A missing file keeps none. Returns one description for each line
  // it could not read, which is skipped; throws when the file exists but cannot be read.
  std::vector<std::string> Load();

  // The next stem for `site` at `now`: "7_20261222090507" or "7_20261222090507_001". A stamp
  // later than the one kept is kept first (the file replaced, synced, and its folder synced).
  // Throws when that fails; no name is given then, and the next call tries again.
  std::string Next(int32_t site, const LocalDateTime& now);

 private:
  struct SiteNames {
    std::string stamp;  // the last stamp given
    int counter = 0;    // the last counter given in it: 0 for the name without "_nnn"
  };
  void Keep();

  FileSystem& fs_;
  std::string path_;
  std::map<int32_t, SiteNames> sites_;
  std::map<int32_t, std::string> kept_;
};

}  // namespace tollaven
