#pragma once

#include <string>

namespace tollaven {

// Detects another running instance of the same installation, or of another installation that
// reaches the same data folder. A lock is taken on a folder by its identity, so every path that
// reaches the folder (a link, another mount) meets it; each lock is held until the object is
// destroyed or the process ends.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
  // True when this object now holds the folder's lock (it may hold the locks of several
  // folders), false when another holds it. Throws when the folder cannot be opened.
  virtual bool TryAcquire(const std::string& folder) = 0;
};

}  // namespace tollaven
