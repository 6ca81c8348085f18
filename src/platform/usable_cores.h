#pragma once

// How many cores this process may really use: the processors of its affinity
// mask (taskset, a container's cpuset), capped by the cgroup CPU quota where
// one is set (cgroup v2 "cpu.max", v1 "cpu.cfs_quota_us"). The machine's
// processor count alone overstates both, and threads planned from it only
// queue for the cores there are.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qor {

// The cores of the calling thread's affinity mask, capped by the quota of
// this process's cgroup; std::thread::hardware_concurrency() when the mask
// cannot be read (0 when that knows nothing either). The mask is read on
// every call; the quota once per process.
std::uint32_t usable_core_count();

// The quota of the cgroup named in `self_cgroup` (the text format of
// /proc/self/cgroup) under the hierarchy mounted at `cgroup_root`, as whole
// cores rounded up (at least 1); the tightest limit of the group and its
// ancestors. Nothing when no limit is set or nothing can be read.
std::optional<std::uint32_t> cgroup_cpu_quota_cores(const std::filesystem::path& cgroup_root,
                                                    const std::filesystem::path& self_cgroup);

}  // namespace qor
