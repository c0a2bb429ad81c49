#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/durable_log.h"

namespace tollaven::testing_support {

// What a power cut may leave of a run, at a crash point: right after step `point` of its log
// (the steps before it and that one made, none after). The model, no kinder than POSIX:
// - Every step made durable before the crash point survives: a write or truncation of a file
//   that the file's fsync followed; a create, mkdir, rename or unlink in a folder that the
//   folder's sync followed (a rename: both folders' syncs, when it goes from one to another).
//   An fsync of a file makes its bytes durable, never its name.
// - Of a file's writes and truncations after its last fsync, any prefix in program order
//   survives, and the last write of the prefix may be torn at a 512-byte boundary of the file
//   (its bytes up to the boundary written, the rest as they were).
// - Each create, mkdir, rename, link and unlink that its folder's sync did not follow survives
//   or not, each on its own (both explored); a link counts in the folder of its new entry. A rename
//   is atomic: done whole or not at all. A step that no longer applies where an earlier one did not
//   survive (the rename of an entry never created) does nothing; a create that survives where the
//   unlink before it did not replaces the entry.
// - A file whose entry did not survive is gone with its bytes.
// SQLite's database and journal are files like any other: the recording VFS logs their
// writes, syncs, creates and deletes, and the model treats them so.
class CrashModel {
 public:
  explicit CrashModel(const DurableLog& log);

  // The choices the model leaves at a crash point.
  struct FileCut {
    int node = -1;
    std::vector<size_t> steps;  // the file's writes and truncations after its last fsync
  };
  // One way a file's pending steps may end: the first `whole` of them survive, and when `torn`
  // is above 0 the next one (a write) survives with its first `torn` bytes.
  struct Cut {
    size_t whole = 0;
    int64_t torn = 0;
  };
  struct Choices {
    size_t point = 0;
    std::vector<FileCut> files;
    std::vector<std::vector<Cut>> cuts;  // per file: every way its pending steps may end
    std::vector<size_t> names;           // the create, mkdir, rename and unlink steps pending
  };
  // One crash state: a cut per file (an index into its cuts) and a verdict per pending name step.
  struct State {
    std::vector<size_t> cut;
    std::vector<bool> kept;
    std::string Key() const;
  };

  size_t points() const { return log_.steps().size(); }
  Choices At(size_t point) const;
  // How many states the choices allow, up to `cap` (it stops counting there).
  static uint64_t Count(const Choices& choices, uint64_t cap);
  // Every state the choices allow when there are at most `all_up_to` of them; otherwise
  // `sample` distinct ones drawn with `random`, the two ends first (everything pending kept,
  // nothing pending kept).
  static std::vector<State> States(const Choices& choices, uint64_t all_up_to, size_t sample,
                                   std::mt19937_64& random);
  // Everything pending kept.
  static State Everything(const Choices& choices);

  // The tree that the state leaves.
  DurableTree Build(const Choices& choices, const State& state) const;
  // A line for the state, for a failure's message: what of the pending steps was lost.
  std::string Describe(const Choices& choices, const State& state) const;

 private:
  const DurableLog& log_;
  // For each step, the first step after it that makes it durable; SIZE_MAX when none.
  std::vector<size_t> durable_at_;
};

// Writes the tree's reachable files and folders into `folder` (made fresh, emptied first).
void WriteTree(const DurableTree& tree, const std::string& folder);

}  // namespace tollaven::testing_support
