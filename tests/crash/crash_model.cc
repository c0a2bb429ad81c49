/*
 * Works out what a power cut right after one logged step may leave on disk, and rebuilds each such
 * outcome. The constructor finds the sync that makes each step durable; At gathers the steps still
 * pending at a point and lists the ways they may end; States picks combinations of those; Build
 * replays the log under one combination and WriteTree puts the result on the real disk. A State
 * holds only positions in the Choices it came from, so the two must be passed together, to a model
 * of the same log.
 */
#include "crash/crash_model.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>

namespace tollaven::testing_support {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSector = 512;

bool IsData(DurableOp op) { return op == DurableOp::kWrite || op == DurableOp::kTruncate; }
bool IsName(DurableOp op) {
  return op == DurableOp::kCreate || op == DurableOp::kMakeFolder || op == DurableOp::kRename ||
         op == DurableOp::kUnlink || op == DurableOp::kLink;
}

// Makes `node` a valid index; a negative one leaves the tree alone. The resize may move the nodes,
// so references into the tree must be taken after it.
void Grow(DurableTree& tree, int node) {
  if (node >= 0 && static_cast<size_t>(node) >= tree.size()) {
    tree.resize(static_cast<size_t>(node) + 1);
  }
}

// The parent of `path` must exist already, hence each folder is created before its entries. A node
// with two names is written as two separate files.
void WriteNode(const DurableTree& tree, int node, const fs::path& path) {
  const DurableNode& n = tree[static_cast<size_t>(node)];
  if (n.folder) {
    fs::create_directory(path);
    for (const auto& [name, child] : n.entries) WriteNode(tree, child, path / name);
    return;
  }
  std::ofstream out(path, std::ios::binary);
  out.write(n.content.data(), static_cast<std::streamsize>(n.content.size()));
}

}  // namespace

// The commas keep states apart: cuts 1 and 12 give "1,12,", cuts 11 and 2 give "11,2,". States
// uses the key to drop duplicates.
std::string CrashModel::State::Key() const {
  std::string key;
  for (const size_t c : cut) key += std::to_string(c) + ",";
  key += "|";
  for (const bool k : kept) key += k ? '1' : '0';
  return key;
}

// The log is held by reference and must outlive the model; steps added to it later would have no
// entry in durable_at_.
CrashModel::CrashModel(const DurableLog& log) : log_(log) {
  const std::vector<DurableStep>& steps = log.steps();
  durable_at_.assign(steps.size(), SIZE_MAX);
  // The next fsync of each file and sync of each folder, walking back from the end.
  std::map<int, size_t> next_file_sync;
  std::map<int, size_t> next_folder_sync;
  const auto next = [](const std::map<int, size_t>& syncs, int node) {
    const auto it = syncs.find(node);
    return it == syncs.end() ? SIZE_MAX : it->second;
  };
  // Going backwards, the maps hold the nearest later sync at each step. With a write at 2, an
  // fsync at 5 and a last write at 6 of one file, step 2 gets 5 and step 6 gets SIZE_MAX.
  for (size_t i = steps.size(); i-- > 0;) {
    const DurableStep& s = steps[i];
    switch (s.op) {
      case DurableOp::kSyncFile:
        durable_at_[i] = i;
        next_file_sync[s.node] = i;
        break;
      case DurableOp::kSyncFolder:
        durable_at_[i] = i;
        next_folder_sync[s.node] = i;
        break;
      case DurableOp::kWrite:
      case DurableOp::kTruncate:
        durable_at_[i] = next(next_file_sync, s.node);
        break;
      case DurableOp::kRename:
        // The later of the two syncs counts: 8 and 11 give 11, and a folder never synced again
        // gives SIZE_MAX.
        durable_at_[i] =
            std::max(next(next_folder_sync, s.folder), next(next_folder_sync, s.to_folder));
        break;
      case DurableOp::kCreate:
      case DurableOp::kMakeFolder:
      case DurableOp::kUnlink:
        durable_at_[i] = next(next_folder_sync, s.folder);
        break;
      case DurableOp::kLink:  // the new entry's folder
        durable_at_[i] = next(next_folder_sync, s.to_folder);
        break;
    }
  }
}

CrashModel::Choices CrashModel::At(size_t point) const {
  const std::vector<DurableStep>& steps = log_.steps();
  Choices choices;
  choices.point = point;
  std::map<int, size_t> file_index;
  for (size_t i = 0; i <= point && i < steps.size(); ++i) {
    // A write at 2 with its fsync at 5 is pending at point 4 and durable at point 5. A sync is its
    // own durable step, so it is never pending.
    if (durable_at_[i] <= point) continue;
    const DurableStep& s = steps[i];
    if (IsData(s.op)) {
      auto [it, added] = file_index.emplace(s.node, choices.files.size());
      if (added) choices.files.push_back(FileCut{s.node, {}});
      choices.files[it->second].steps.push_back(i);
    } else if (IsName(s.op)) {
      choices.names.push_back(i);
    }
  }
  for (const FileCut& file : choices.files) {
    // The order matters: the first cut keeps nothing and the last keeps everything, which States
    // and Everything rely on.
    std::vector<Cut> cuts;
    for (size_t k = 0; k <= file.steps.size(); ++k) {
      cuts.push_back(Cut{k, 0});
      if (k == file.steps.size()) break;
      const DurableStep& s = steps[file.steps[k]];
      if (s.op != DurableOp::kWrite) continue;
      const int64_t end = s.offset + static_cast<int64_t>(s.data.size());
      // Boundaries strictly inside the write, so a torn length is neither 0 nor the whole write. A
      // write of 600 bytes at offset 500 ends at 1100 and may be torn at 512 or 1024, after 12 or
      // 524 bytes.
      for (int64_t b = (s.offset / kSector + 1) * kSector; b < end; b += kSector) {
        cuts.push_back(Cut{k, b - s.offset});
      }
    }
    choices.cuts.push_back(std::move(cuts));
  }
  return choices;
}

uint64_t CrashModel::Count(const Choices& choices, uint64_t cap) {
  uint64_t count = 1;
  for (const auto& cuts : choices.cuts) {
    count *= cuts.size();
    // Checked after each factor, so the product stops growing as soon as it reaches the cap. Files
    // with 3 and 2 cuts and one name step give 12 states.
    if (count >= cap) return cap;
  }
  for (size_t i = 0; i < choices.names.size(); ++i) {
    count *= 2;
    if (count >= cap) return cap;
  }
  return count;
}

CrashModel::State CrashModel::Everything(const Choices& choices) {
  State state;
  for (const auto& cuts : choices.cuts) state.cut.push_back(cuts.size() - 1);
  state.kept.assign(choices.names.size(), true);
  return state;
}

std::vector<CrashModel::State> CrashModel::States(const Choices& choices, uint64_t all_up_to,
                                                  size_t sample, std::mt19937_64& random) {
  std::vector<State> states;
  // One above the limit is enough to tell that there are too many.
  const uint64_t count = Count(choices, all_up_to + 1);
  if (count <= all_up_to) {
    // Every state, as the digits of a number in mixed radix.
    for (uint64_t n = 0; n < count; ++n) {
      State state;
      uint64_t rest = n;
      for (const auto& cuts : choices.cuts) {
        // With 3 and 2 cuts and one name step, n = 5 gives cuts 2 and 1 and the name undone; n =
        // 11 gives the same cuts and the name kept.
        state.cut.push_back(static_cast<size_t>(rest % cuts.size()));
        rest /= cuts.size();
      }
      for (size_t i = 0; i < choices.names.size(); ++i) {
        state.kept.push_back(rest % 2 == 1);
        rest /= 2;
      }
      states.push_back(std::move(state));
    }
    return states;
  }
  std::set<std::string> seen;
  const auto add = [&](State state) {
    if (seen.insert(state.Key()).second) states.push_back(std::move(state));
  };
  add(Everything(choices));
  State nothing;
  nothing.cut.assign(choices.cuts.size(), 0);
  nothing.kept.assign(choices.names.size(), false);
  add(nothing);
  // Draws may repeat, so the attempts are bounded: a sample of 10 takes at most 200 draws and may
  // come out smaller.
  for (size_t attempt = 0; states.size() < sample && attempt < sample * 20; ++attempt) {
    State state;
    for (const auto& cuts : choices.cuts) {
      state.cut.push_back(std::uniform_int_distribution<size_t>(0, cuts.size() - 1)(random));
    }
    for (size_t i = 0; i < choices.names.size(); ++i) {
      state.kept.push_back(std::uniform_int_distribution<int>(0, 1)(random) == 1);
    }
    add(std::move(state));
  }
  return states;
}

// The point must be the index of a logged step. Pending steps are first marked lost, then the
// state's choices bring some back, and the survivors are replayed in log order over the snapshot.
DurableTree CrashModel::Build(const Choices& choices, const State& state) const {
  const std::vector<DurableStep>& steps = log_.steps();
  // What survives of each step up to the crash point: -1 nothing, 0 all of it, n > 0 its first
  // n bytes.
  std::vector<int64_t> survives(choices.point + 1, 0);
  for (size_t i = 0; i <= choices.point; ++i) {
    if (durable_at_[i] > choices.point) survives[i] = -1;
  }
  for (size_t f = 0; f < choices.files.size(); ++f) {
    const Cut& cut = choices.cuts[f][state.cut[f]];
    const std::vector<size_t>& pending = choices.files[f].steps;
    for (size_t k = 0; k < cut.whole; ++k) survives[pending[k]] = 0;
    // A torn cut always has a next step, since At makes one only for a write still in the list.
    if (cut.torn > 0) survives[pending[cut.whole]] = cut.torn;
  }
  for (size_t n = 0; n < choices.names.size(); ++n) {
    if (state.kept[n]) survives[choices.names[n]] = 0;
  }

  DurableTree tree = log_.snapshot();
  for (size_t i = 0; i <= choices.point; ++i) {
    if (survives[i] < 0) continue;
    const DurableStep& s = steps[i];
    Grow(tree, s.node);
    Grow(tree, s.folder);
    Grow(tree, s.to_folder);
    switch (s.op) {
      case DurableOp::kCreate:
      case DurableOp::kMakeFolder:
        tree[static_cast<size_t>(s.node)] = DurableNode{s.op == DurableOp::kMakeFolder, {}, {}};
        tree[static_cast<size_t>(s.folder)].entries[s.name] = s.node;
        break;
      case DurableOp::kWrite: {
        // If the file's create was lost, the bytes still land in its node, but that create adds no
        // entry leading to it.
        std::string& content = tree[static_cast<size_t>(s.node)].content;
        const size_t length = survives[i] > 0 ? static_cast<size_t>(survives[i]) : s.data.size();
        const size_t offset = static_cast<size_t>(s.offset);
        // A gap before the offset reads as zeros. Bytes past a torn length keep their old content.
        if (content.size() < offset + length) content.resize(offset + length, '\0');
        content.replace(offset, length, s.data, 0, length);
        break;
      }
      case DurableOp::kTruncate:
        tree[static_cast<size_t>(s.node)].content.resize(static_cast<size_t>(s.offset), '\0');
        break;
      case DurableOp::kRename: {
        auto& from = tree[static_cast<size_t>(s.folder)].entries;
        const auto it = from.find(s.name);
        // When an earlier step was lost, the name may be absent or belong to another node; the
        // rename then does nothing.
        if (it == from.end() || it->second != s.node) break;
        // Erasing comes first so that a rename onto the same name keeps its entry.
        from.erase(it);
        tree[static_cast<size_t>(s.to_folder)].entries[s.to_name] = s.node;
        break;
      }
      case DurableOp::kUnlink: {
        auto& entries = tree[static_cast<size_t>(s.folder)].entries;
        const auto it = entries.find(s.name);
        if (it != entries.end() && it->second == s.node) entries.erase(it);
        break;
      }
      case DurableOp::kLink: {
        const auto& from = tree[static_cast<size_t>(s.folder)].entries;
        const auto it = from.find(s.name);
        if (it == from.end() || it->second != s.node) break;
        // Both entries hold the same node index, so later writes show under either name.
        tree[static_cast<size_t>(s.to_folder)].entries[s.to_name] = s.node;
        break;
      }
      case DurableOp::kSyncFile:
      case DurableOp::kSyncFolder:
        break;
    }
  }
  return tree;
}

std::string CrashModel::Describe(const Choices& choices, const State& state) const {
  std::string text;
  for (size_t f = 0; f < choices.files.size(); ++f) {
    const Cut& cut = choices.cuts[f][state.cut[f]];
    const size_t pending = choices.files[f].steps.size();
    if (cut.whole == pending) continue;
    text += "; " + log_.NameOf(choices.files[f].node) + ": " + std::to_string(cut.whole) + " of " +
            std::to_string(pending) + " unsynced writes kept";
    if (cut.torn > 0) text += ", the next torn after " + std::to_string(cut.torn) + " bytes";
  }
  for (size_t n = 0; n < choices.names.size(); ++n) {
    text += (state.kept[n] ? "; kept: " : "; undone: ") + log_.Describe(choices.names[n]);
  }
  // Each part begins with "; ", so the first two characters are dropped. Kept name steps are
  // listed too, so "everything kept" appears only when no name step is pending.
  return text.empty() ? "everything kept" : text.substr(2);
}

// Node 0 is the root and must exist; its entries go straight into `folder`. Emptying the folder
// keeps files of a previously written state out of this one.
void WriteTree(const DurableTree& tree, const std::string& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto& [name, child] : tree[0].entries) WriteNode(tree, child, fs::path(folder) / name);
}

}  // namespace tollaven::testing_support
