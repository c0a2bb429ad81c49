/*
 * Turns the file operations of a run into a list of steps on numbered nodes, over a snapshot of
 * the tree the run began with. The constructor numbers what lies below the root; afterwards each
 * reporting method resolves its paths through live_, updates live_ where names change, and hands a
 * step to Add, which fixes its description and appends it. Paths outside the root, and the node -1
 * that stands for them, give no step. Operations must be reported in the order they happened,
 * because a path is resolved against the tree as the earlier reports left it.
 */
#include "support/durable_log.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tollaven::testing_support {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

// The root must exist, or canonical throws. Its links are resolved here once; Relative later
// compares plain text against this form, so callers have to name paths through the resolved root
// too.
DurableLog::DurableLog(const std::string& root) : root_(fs::canonical(root).string()) {
  snapshot_.push_back(DurableNode{true, {}, {}});
  live_[""] = 0;
  names_[0] = "";
  folders_[0] = true;
  next_node_ = 1;
  // Folders before their entries: a walk in which each folder comes before what it holds.
  for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::directory_entry& entry = *it;
    // is_directory and is_regular_file look through a symbolic link, so links are ruled out
    // explicitly, here and in the next test.
    const bool folder = entry.is_directory() && !entry.is_symlink();
    if (!folder && !(entry.is_regular_file() && !entry.is_symlink())) continue;
    std::string relative;
    Relative(entry.path().string(), relative);
    std::string name;
    const int parent = ParentOf(relative, name);
    if (parent < 0) continue;
    // The number is taken just before the node is appended, so a node's number is also its index
    // in snapshot_. The parent lookup below depends on that, and skipped entries must not use up a
    // number.
    const int node = next_node_++;
    snapshot_.push_back(DurableNode{folder, folder ? std::string() : ReadWhole(entry.path()), {}});
    snapshot_[static_cast<size_t>(parent)].entries[name] = node;
    live_[relative] = node;
    names_[node] = relative;
    folders_[node] = folder;
  }
}

bool DurableLog::Relative(const std::string& path, std::string& relative) const {
  // The path is normalised as text without asking the file system, so "data/../data/a" becomes
  // "data/a" even when the file is already gone.
  const std::string normal = fs::path(path).lexically_normal().string();
  if (normal.compare(0, root_.size(), root_) != 0) return false;
  if (normal.size() == root_.size()) {
    relative.clear();
    return true;
  }
  // The prefix has to end at a separator: with the root "/t/a", the path "/t/ab/x" passes the
  // comparison above but is outside.
  if (normal[root_.size()] != '/') return false;
  relative = normal.substr(root_.size() + 1);
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  return true;
}

// For "data/a.med" this looks up "data" and gives the name "a.med"; for "a.med" it looks up "",
// the root, node 0. The name is set even when the folder is unknown.
int DurableLog::ParentOf(const std::string& relative, std::string& name) const {
  const size_t slash = relative.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : relative.substr(0, slash);
  name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  const auto it = live_.find(parent);
  return it == live_.end() ? -1 : it->second;
}

void DurableLog::Add(DurableStep step) {
  // Described at once, because a later rename changes names_ and would put the new path into the
  // text of an old step.
  step.description = DescribeNow(step);
  steps_.push_back(std::move(step));
}

int DurableLog::NodeAt(const std::string& path) const {
  std::string relative;
  if (!Relative(path, relative)) return -1;
  const auto it = live_.find(relative);
  return it == live_.end() ? -1 : it->second;
}

int DurableLog::Created(const std::string& path, bool folder) {
  std::string relative;
  if (!Relative(path, relative)) return -1;
  DurableStep step;
  step.op = folder ? DurableOp::kMakeFolder : DurableOp::kCreate;
  step.folder = ParentOf(relative, step.name);
  // Thrown before live_ changes. A folder the log does not know means that its own creation was
  // not reported.
  if (step.folder < 0) throw std::logic_error("created in an unknown folder: " + path);
  step.node = next_node_++;
  // A name already in use now reaches the new node. The old node keeps its number, so earlier
  // steps still refer to the right file.
  live_[relative] = step.node;
  names_[step.node] = relative;
  folders_[step.node] = folder;
  const int node = step.node;
  Add(std::move(step));
  return node;
}

void DurableLog::Wrote(int node, int64_t offset, std::string_view data) {
  if (node < 0 || data.empty()) return;
  DurableStep step;
  step.op = DurableOp::kWrite;
  step.node = node;
  step.offset = offset;
  step.data = std::string(data);
  Add(std::move(step));
}

void DurableLog::Truncated(int node, int64_t size) {
  if (node < 0) return;
  DurableStep step;
  step.op = DurableOp::kTruncate;
  step.node = node;
  // For a truncation the offset field carries the new size.
  step.offset = size;
  Add(std::move(step));
}

void DurableLog::SyncedFile(int node) {
  if (node < 0) return;
  DurableStep step;
  step.op = DurableOp::kSyncFile;
  step.node = node;
  Add(std::move(step));
}

void DurableLog::SyncedFolder(const std::string& path) {
  const int node = NodeAt(path);
  if (node < 0) return;
  DurableStep step;
  step.op = DurableOp::kSyncFolder;
  step.node = node;
  Add(std::move(step));
}

void DurableLog::Renamed(const std::string& from, const std::string& to) {
  std::string from_relative;
  std::string to_relative;
  if (!Relative(from, from_relative) || !Relative(to, to_relative)) return;
  const auto it = live_.find(from_relative);
  if (it == live_.end()) throw std::logic_error("renamed an unknown entry: " + from);
  DurableStep step;
  step.op = DurableOp::kRename;
  // Node and both folders are resolved while live_ still shows the tree before the rename.
  step.node = it->second;
  step.folder = ParentOf(from_relative, step.name);
  step.to_folder = ParentOf(to_relative, step.to_name);
  if (step.to_folder < 0) throw std::logic_error("renamed into an unknown folder: " + to);
  // The entries below a folder go along, under their new paths.
  std::map<std::string, int> moved;
  // Renaming "a" to "b" takes "a" itself and "a/x", which becomes "b/x", but leaves "ab" alone
  // because of the added slash. The moved entries wait in their own map, so that the next loop can
  // clear the target without removing them.
  for (auto entry = live_.begin(); entry != live_.end();) {
    if (entry->first == from_relative || entry->first.starts_with(from_relative + "/")) {
      moved[to_relative + entry->first.substr(from_relative.size())] = entry->second;
      entry = live_.erase(entry);
    } else {
      ++entry;
    }
  }
  // Whatever the target name reached, including entries below it, is no longer reachable.
  for (auto entry = live_.begin(); entry != live_.end();) {
    if (entry->first == to_relative || entry->first.starts_with(to_relative + "/")) {
      entry = live_.erase(entry);
    } else {
      ++entry;
    }
  }
  for (const auto& [path, node] : moved) {
    live_[path] = node;
    names_[node] = path;
  }
  Add(std::move(step));
}

void DurableLog::Unlinked(const std::string& path) {
  std::string relative;
  if (!Relative(path, relative)) return;
  const auto it = live_.find(relative);
  // An unknown path is ignored, so a caller may report the removal of a name before reusing it
  // without checking that it was there.
  if (it == live_.end()) return;
  DurableStep step;
  step.op = DurableOp::kUnlink;
  step.node = it->second;
  step.folder = ParentOf(relative, step.name);
  live_.erase(it);
  Add(std::move(step));
}

void DurableLog::Linked(const std::string& from, const std::string& to) {
  std::string from_relative;
  std::string to_relative;
  if (!Relative(from, from_relative) || !Relative(to, to_relative)) return;
  const auto it = live_.find(from_relative);
  if (it == live_.end()) throw std::logic_error("linked an unknown entry: " + from);
  DurableStep step;
  step.op = DurableOp::kLink;
  step.node = it->second;
  step.folder = ParentOf(from_relative, step.name);
  step.to_folder = ParentOf(to_relative, step.to_name);
  if (step.to_folder < 0) throw std::logic_error("linked into an unknown folder: " + to);
  // Both paths now reach the same node. names_ is left as it was, so messages go on using the
  // earlier path.
  live_[to_relative] = step.node;
  Add(std::move(step));
}

std::string DurableLog::NameOf(int node) const {
  const auto it = names_.find(node);
  // A number without a name prints as "#5".
  return it == names_.end() ? "#" + std::to_string(node) : it->second;
}

// Throws std::out_of_range for an index past the last step.
std::string DurableLog::Describe(size_t index) const { return steps_.at(index).description; }

std::string DurableLog::DescribeNow(const DurableStep& s) const {
  const auto in = [&](int folder, const std::string& name) {
    const std::string path = NameOf(folder);
    // The root's own path is empty, so an entry directly in it is shown without a leading slash.
    return path.empty() ? name : path + "/" + name;
  };
  switch (s.op) {
    case DurableOp::kCreate:
      return "create " + in(s.folder, s.name);
    case DurableOp::kMakeFolder:
      return "mkdir " + in(s.folder, s.name);
    case DurableOp::kWrite:
      return "write " + NameOf(s.node) + " " + std::to_string(s.offset) + "+" +
             std::to_string(s.data.size());
    case DurableOp::kTruncate:
      return "truncate " + NameOf(s.node) + " " + std::to_string(s.offset);
    case DurableOp::kSyncFile:
      return "fsync " + NameOf(s.node);
    case DurableOp::kSyncFolder:
      return "sync " + NameOf(s.node) + "/";
    case DurableOp::kRename:
      return "rename " + in(s.folder, s.name) + " " + in(s.to_folder, s.to_name);
    case DurableOp::kUnlink:
      return "unlink " + in(s.folder, s.name);
    case DurableOp::kLink:
      return "link " + in(s.folder, s.name) + " " + in(s.to_folder, s.to_name);
  }
  return "?";
}

}  // namespace tollaven::testing_support
