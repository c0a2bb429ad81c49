#include "platform/memory-posix.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/memory.h"

namespace tollaven {
namespace {

// At or above this a v1 limit means none: the kernel shows "no limit" as a page-rounded
// LONG_MAX.
constexpr int64_t kNoV1Limit = int64_t{1} << 62;

// The limit that a cgroup's file gives; 0 for none ("max", a file that is not there, anything
// that is not a number).
int64_t ReadLimit(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!in || !(in >> text)) return 0;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > (INT64_MAX - 9) / 10) return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The lesser of two limits, 0 standing for none.
int64_t Least(int64_t a, int64_t b) {
  if (a <= 0) return b;
  if (b <= 0) return a;
  return a < b ? a : b;
}

// The least limit of the cgroup at `path` below `folder` and of every cgroup above it: a
// limit of a parent binds its children too.
int64_t LeastUpwards(const std::string& folder, std::string path, const char* file,
                     int64_t none_from) {
  int64_t least = 0;
  while (true) {
    const int64_t limit = ReadLimit(folder + path + (path.ends_with('/') ? "" : "/") + file);
    if (limit < none_from) least = Least(least, limit);
    if (path.empty() || path == "/") break;
    const size_t slash = path.find_last_of('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  return least;
}

}  // namespace

int64_t CgroupMemoryLimitBytes(std::string_view proc_self_cgroup, const std::string& root) {
  int64_t least = 0;
  while (!proc_self_cgroup.empty()) {
    const size_t end = proc_self_cgroup.find('\n');
    const std::string_view line = proc_self_cgroup.substr(0, end);
    proc_self_cgroup.remove_prefix(end == std::string_view::npos ? proc_self_cgroup.size()
                                                                 : end + 1);
    // "<hierarchy>:<controllers>:<path>"
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    if (path.empty() || path[0] != '/') continue;
    if (line.substr(0, first) == "0" && controllers.empty()) {
      least = Least(least, LeastUpwards(root, path, "memory.max", INT64_MAX));
      continue;
    }
    std::string_view rest = controllers;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      if (rest.substr(0, comma) == "memory") {
        least =
            Least(least, LeastUpwards(root + "/memory", path, "memory.limit_in_bytes", kNoV1Limit));
        break;
      }
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
  }
  return least;
}

int64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  // Widened before multiplying, since the product can exceed a 32-bit long.
  return static_cast<int64_t>(pages) * page_size;
}

int64_t ProcessMemoryLimitBytes() {
  int64_t least = 0;
  std::ifstream in("/proc/self/cgroup");
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    least = CgroupMemoryLimitBytes(text.str(), "/sys/fs/cgroup");
  }
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur <= static_cast<rlim_t>(INT64_MAX)) {
    least = Least(least, static_cast<int64_t>(limit.rlim_cur));
  }
  return least;
}

}  // namespace tollaven
