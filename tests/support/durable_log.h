#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tollaven::testing_support {

// A file or a folder of a tree below a root folder, known by its node number (as a file system
// knows a file by its inode): a rename keeps the node, and a file created under a name that
// another file had is another node.
struct DurableNode {
  bool folder = false;
  std::string content;                 // a file's bytes
  std::map<std::string, int> entries;  // a folder's entries: name -> node
};
// Node 0 is the root folder.
using DurableTree = std::vector<DurableNode>;

// The operations that change what a power cut may leave, as a run made them.
enum class DurableOp {
  kCreate,      // a new file `node` as `name` in `folder` (replacing whatever had the name)
  kMakeFolder,  // a new folder `node` as `name` in `folder`
  kWrite,       // `data` written into file `node` at `offset`
  kTruncate,    // file `node` cut (or grown) to `offset` bytes
  kSyncFile,    // file `node`'s bytes made durable (fsync, fdatasync)
  kSyncFolder,  // folder `node`'s entries made durable
  kRename,      // `node` from `name` in `folder` to `to_name` in `to_folder`, replacing
  kUnlink,      // the entry `name` of `folder`, which reaches `node`, removed
  kLink,        // `node`, reached as `name` in `folder`, also as `to_name` in `to_folder`
};

struct DurableStep {
  DurableOp op = DurableOp::kWrite;
  int node = -1;
  int folder = -1;
  std::string name;
  int to_folder = -1;
  std::string to_name;
  int64_t offset = 0;
  std::string data;
  std::string description;  // as Describe gives it, with the names of the moment
};

// The log of the durable operations of a run below a root folder, in the order they were made,
// over a snapshot of the tree the run began with. The recorders (the recording file system
// and the recording SQLite VFS) tell it each operation once it succeeded, with the absolute
// paths they were given; a path outside the root is not logged. It keeps the tree as the run
// leaves it (which node each path reaches), so that each operation is logged by node.
// Not thread-safe: the runs it records have one thread.
class DurableLog {
 public:
  // Reads the tree below `root` (regular files and folders; anything else is left out) as it is
  // now: the snapshot, every byte and entry of it durable.
  explicit DurableLog(const std::string& root);

  // The node a path reaches now; -1 when none or outside the root.
  int NodeAt(const std::string& path) const;
  // A file or folder created at the path; returns its node (-1 outside the root). An entry
  // that had the name is replaced (the file system's own unlink before it is logged apart).
  int Created(const std::string& path, bool folder);
  void Wrote(int node, int64_t offset, std::string_view data);
  void Truncated(int node, int64_t size);
  void SyncedFile(int node);
  void SyncedFolder(const std::string& path);
  // A rename of the entry at `from` to `to`, which it replaces; a folder takes its entries along.
  void Renamed(const std::string& from, const std::string& to);
  void Unlinked(const std::string& path);
  // A hard link at `to` to the file at `from`.
  void Linked(const std::string& from, const std::string& to);

  const DurableTree& snapshot() const { return snapshot_; }
  const std::vector<DurableStep>& steps() const { return steps_; }
  // The path below the root that a node had when it was last named, for messages.
  std::string NameOf(int node) const;
  // One line for a step: "write data/7_a.med.tmp 0+177", "sync data/".
  std::string Describe(size_t step) const;

 private:
  // The path relative to the root ("" for the root itself), or false when outside it.
  bool Relative(const std::string& path, std::string& relative) const;
  // The node of the folder above a relative path, -1 when it is unknown.
  int ParentOf(const std::string& relative, std::string& name) const;
  void Add(DurableStep step);
  std::string DescribeNow(const DurableStep& step) const;

  std::string root_;
  DurableTree snapshot_;
  std::vector<DurableStep> steps_;
  std::map<std::string, int> live_;   // relative path -> node, as the run left the tree
  std::map<int, std::string> names_;  // node -> the relative path it was last given
  std::map<int, bool> folders_;       // node -> whether it is a folder
  int next_node_ = 0;
};

}  // namespace tollaven::testing_support
