#pragma once

namespace tollaven {

// Renames `from` (relative to the folder descriptor `from_dir`, or AT_FDCWD) to `to` (relative
// to `to_dir`), never replacing an entry of that name: renameat2 with RENAME_NOREPLACE, and
// where the file system has no such flag (renameat2 fails with EINVAL or ENOSYS: FUSE file
// systems, some network file systems) a hard link under the new name, which refuses a name
// taken just as well, then an unlink of the old one. Returns 0, or the errno of the failure:
// EEXIST when the new name is taken, EXDEV across file systems.
//
// The fallback has one window that the rename has not: between the link and the unlink the
// file has both names, so a crash there leaves it under the old name and the new one. The new
// name's folder is synced before the unlink, so that a power cut never leaves the unlink without
// the link (the file under neither name). An unlink (or that sync) that fails takes the new
// name away again, so the window is never left open by a failure, only by a crash. Throws
// nothing.
int RenameWithoutReplacing(int from_dir, const char* from, int to_dir, const char* to);

// The renameat2 that RenameWithoutReplacing calls: a test seam, so that a test can stand for
// a file system without RENAME_NOREPLACE. Returns the one it replaces; null sets the system's
// back. Not for concurrent use.
using RenameAt2Function = int (*)(int from_dir, const char* from, int to_dir, const char* to,
                                  unsigned int flags);
RenameAt2Function SetRenameAt2ForTesting(RenameAt2Function renameat2);

// Told of each step of the fallback once it succeeded: "link" (of `to`, to the file at `from`),
// "sync" (of the folder of `to`) and "unlink" (of `from`); a test seam, so that a test can
// log the durable steps as they are made. Returns the one it replaces; null: none. Not for
// concurrent use.
using RenameStepObserver = void (*)(const char* step, int from_dir, const char* from, int to_dir,
                                    const char* to);
RenameStepObserver SetRenameStepObserverForTesting(RenameStepObserver observer);

}  // namespace tollaven
