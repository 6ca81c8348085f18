/*
 * Combines two sources into one core count: the size of the calling thread's affinity mask and the
 * CPU quota of the process's cgroup. The quota side reads the group list line by line, maps each
 * relevant line to a folder under the cgroup mount, and climbs from there to the mount, keeping
 * the lowest limit met. Helpers report unreadable or unlimited input as an empty value or 0, so a
 * failure in one source leaves the other to decide.
 */
#include "platform/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qor {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_cgroup_text(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text;
  // Reading up to a NUL takes the whole text at once. An empty file yields an empty string rather
  // than nullopt, because only the bad bit counts as a failure here.
  std::getline(in, text, '\0');
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<std::int64_t> parse_cgroup_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::int64_t value = 0;
  // from_chars stops at the first non-digit, so the newline in "100000\n" does no harm. It skips
  // no leading blanks, hence the loop above, and it accepts a minus sign, so v1's "-1" parses and
  // the callers reject it.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr == text.data()) return std::nullopt;
  return value;
}

std::uint32_t cgroup_quota_cores(std::int64_t quota, std::int64_t period) {
  // Rounds up: a quota of 150000 over a period of 100000 gives 249999 / 100000 = 2 cores. Callers
  // must pass a positive period. The clamp comes before the cast so that the narrowing to 32 bits
  // cannot wrap.
  const std::int64_t cores = (quota + period - 1) / period;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(cores, 1, 1 << 20));
}

// cgroup v2: "cpu.max" holds "<quota> <period>" or "max <period>".
std::optional<std::uint32_t> cgroup_v2_limit(const fs::path& dir) {
  const auto text = read_cgroup_text(dir / "cpu.max");
  if (!text || text->rfind("max", 0) == 0) return std::nullopt;
  const std::size_t space = text->find(' ');
  if (space == std::string::npos) return std::nullopt;
  const auto quota = parse_cgroup_number(std::string_view(*text).substr(0, space));
  const auto period = parse_cgroup_number(std::string_view(*text).substr(space + 1));
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return cgroup_quota_cores(*quota, *period);
}

// cgroup v1: "cpu.cfs_quota_us" (-1: none) over "cpu.cfs_period_us".
std::optional<std::uint32_t> cgroup_v1_limit(const fs::path& dir) {
  const auto quota_text = read_cgroup_text(dir / "cpu.cfs_quota_us");
  const auto period_text = read_cgroup_text(dir / "cpu.cfs_period_us");
  if (!quota_text || !period_text) return std::nullopt;
  const auto quota = parse_cgroup_number(*quota_text);
  const auto period = parse_cgroup_number(*period_text);
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return cgroup_quota_cores(*quota, *period);
}

// The tightest limit from `leaf` up to `top` (both inside the hierarchy).
template <typename Limit>
std::optional<std::uint32_t> tightest_cgroup_limit(const fs::path& top, fs::path leaf, Limit limit) {
  std::optional<std::uint32_t> best;
  for (;;) {
    if (const auto l = limit(leaf)) best = best ? std::min(*best, *l) : *l;
    // The limit of `top` itself is read before this stops the climb. `leaf` and `top` must be
    // spelled alike, without a trailing slash on one of them, for the comparison to match; the
    // length test below ends the walk if it ever gets above `top`.
    if (leaf == top || !leaf.has_relative_path() || leaf.parent_path() == leaf) break;
    const fs::path up = leaf.parent_path();
    if (up.native().size() < top.native().size()) break;
    leaf = up;
  }
  return best;
}

// The folder of the group `group` ("/a/b") under `mount`; inside a container
// the mount may already be the group itself, so the mount stands in when the
// named folder is not there.
fs::path cgroup_group_dir(const fs::path& mount, const std::string& group) {
  const fs::path relative = fs::path(group).relative_path();
  const fs::path named = (mount / relative).lexically_normal();
  const fs::path inside = named.lexically_relative(mount);
  // A group such as "/../a" would normalise to a folder outside the mount, so the mount is used
  // instead. This also keeps the later climb inside the hierarchy.
  if (inside.empty() || *inside.begin() == "..") return mount;
  std::error_code ec;
  if (!relative.empty() && fs::is_directory(named, ec)) return named;
  return mount;
}

bool cgroup_lists_controller(std::string_view controllers, std::string_view wanted) {
  while (!controllers.empty()) {
    const std::size_t comma = controllers.find(',');
    // Compares whole names, so "cpu" is found in "cpu,cpuacct" but not in "cpuset".
    if (controllers.substr(0, comma) == wanted) return true;
    if (comma == std::string_view::npos) break;
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

std::uint32_t affinity_core_count() {
  // Masks beyond the fixed cpu_set_t (machines of over 1024 processors).
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    const int rc = ::sched_getaffinity(0, bytes, set);
    const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
    // EINVAL means the kernel's mask is larger than the buffer, so the next round doubles it.
    // errno is taken before the set is freed, as later calls may change it.
    const bool too_small = rc != 0 && errno == EINVAL;
    CPU_FREE(set);
    if (rc == 0) return static_cast<std::uint32_t>(count);
    if (!too_small) return 0;
  }
  return 0;
}

}  // namespace

std::optional<std::uint32_t> cgroup_cpu_quota_cores(const fs::path& cgroup_root_given, const fs::path& self_cgroup) {
  fs::path cgroup_root = cgroup_root_given.lexically_normal();
  // Drops a trailing slash, which would make the root differ from the parent paths that the climb
  // compares with it.
  if (cgroup_root.has_relative_path() && cgroup_root.filename().empty()) cgroup_root = cgroup_root.parent_path();
  const auto text = read_cgroup_text(self_cgroup);
  if (!text) return std::nullopt;
  std::optional<std::uint32_t> best;
  const auto take = [&best](std::optional<std::uint32_t> l) {
    if (l) best = best ? std::min(*best, *l) : *l;
  };
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    // "<id>:<controllers>:<path>"; v2 has id 0 and no controllers.
    const std::size_t first = line.find(':');
    // For "4:cpu,cpuacct:/a" the colons are at 1 and 13, which leaves "cpu,cpuacct" between them.
    // Everything after the second colon is the group, even if it holds more colons.
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    if (controllers.empty()) {
      const fs::path dir = cgroup_group_dir(cgroup_root, group);
      take(tightest_cgroup_limit(cgroup_root, dir, cgroup_v2_limit));
    } else if (cgroup_lists_controller(controllers, "cpu")) {
      // The v1 cpu hierarchy is mounted under its controller list ("cpu,cpuacct") or as "cpu".
      for (const fs::path& mount : {cgroup_root / std::string(controllers), cgroup_root / "cpu"}) {
        std::error_code ec;
        if (!fs::is_directory(mount, ec)) continue;
        take(tightest_cgroup_limit(mount, cgroup_group_dir(mount, group), cgroup_v1_limit));
        // The first mount that exists is enough; the second name is tried only when the first is
        // absent.
        break;
      }
    }
  }
  return best;
}

std::uint32_t usable_core_count() {
  static std::once_flag once;
  static std::optional<std::uint32_t> quota;
  std::call_once(once, [] { quota = cgroup_cpu_quota_cores("/sys/fs/cgroup", "/proc/self/cgroup"); });
  std::uint32_t cores = affinity_core_count();
  if (cores == 0) cores = std::thread::hardware_concurrency();
  // With 16 processors in the mask and a quota of 4 the result is 4. When the processor count is
  // unknown (0), the quota stands alone instead of being lost in the minimum.
  if (quota) cores = cores == 0 ? *quota : std::min(cores, *quota);
  return cores;
}

}  // namespace qor
