#pragma once

#include <string>

namespace tollaven {

// What became of a try to hold a data folder.
enum class DataFolderHold {
  kHeld,             // this object holds it now
  kHeldByAnother,    // another holds it
  kCannotBeMadeYet,  // the folder may not be written, so its hold cannot be made; nothing can be
                     // claimed or written there either, until it can, when a new try makes it
};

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

  // The service's hold on a data folder, by the folder's identity as TryAcquire's. It is a lock
  // of its own, apart from TryAcquire's lock of the same folder: the capture program holds the
  // data folder through TryAcquire while the service runs beside it, and a second service that
  // reaches the folder by another path is refused here. Throws when the folder cannot be opened
  // or its hold cannot be made for another reason than a folder that may not be written.
  virtual DataFolderHold TryAcquireDataFolder(const std::string& folder) = 0;
  // Whether an instance (another, or this object) holds the installation's lock now. Takes
  // none that lasts: on POSIX a shared lock for an instant, which a starting instance may meet
  // and then refuses to run, as beside a running one. Throws when the folder cannot be opened.
  virtual bool IsHeld(const std::string& folder) = 0;
};

}  // namespace tollaven
