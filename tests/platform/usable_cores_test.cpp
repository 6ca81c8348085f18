/*
 * Checks the number of cores the process may use, which is the size of the affinity mask capped by
 * the cgroup CPU quota. The mask test runs against the real machine, while the quota test builds
 * small cgroup trees in temporary directories and passes their paths to cgroup_cpu_quota_cores, so
 * both cgroup versions can be covered anywhere.
 */
#include "platform/usable_cores.h"

#include "support/cpu_mask.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qor {
namespace {

namespace fs = std::filesystem;

// A mask of one core of the process's own, then the whole own mask: the count
// follows the mask (capped by this process's cgroup quota), on any machine.
TEST(UsableCores, FollowTheAffinityMask) {
  const std::vector<int> own = test::own_mask_cpus();
  ASSERT_FALSE(own.empty());
  const std::optional<std::uint32_t> quota = cgroup_cpu_quota_cores("/sys/fs/cgroup", "/proc/self/cgroup");
  // A missing quota becomes UINT32_MAX so that min leaves the mask size alone. With 8 cores in the
  // mask and a quota of 3, the expected count is 3.
  const std::uint32_t whole = std::min(static_cast<std::uint32_t>(own.size()), quota.value_or(UINT32_MAX));
  const struct {
    const char* what;
    std::vector<int> cpus;
    std::uint32_t cores;
  } cases[] = {
      {"one core", {own.front()}, 1u},
      {"the process's own mask", own, whole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The count is taken inside the pinned thread, because affinity belongs to the thread. One
    // core stays 1 under a quota too, as quotas are rounded up to at least one core.
    test::run_on_thread_pinned_to(c.cpus, [&] { EXPECT_EQ(usable_core_count(), c.cores); });
  }
}

void write_cgroup_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The quota is divided by the period and rounded up: 150000 / 100000 gives 2, 250000 / 100000
// gives 3. With 4 cores on the group and 1 on its parent, the answer is 1. A group path that does
// not exist under the root falls back to the limit at the root itself, where 50000 / 100000 gives
// 1. An empty optional means no limit was found.
TEST(UsableCores, CgroupQuotaIsTheTightestOfTheGroupAndItsParents) {
  const struct {
    const char* what;
    const char* self;  // as /proc/self/cgroup reads
    std::vector<std::pair<const char*, const char*>> files;
    std::optional<std::uint32_t> cores;
  } cases[] = {
      {"v2 limit on the group", "0::/app/run\n", {{"app/run/cpu.max", "200000 100000\n"}}, 2u},
      {"v2 fractions round up", "0::/app\n", {{"app/cpu.max", "150000 100000\n"}}, 2u},
      {"v2 a parent limits tighter", "0::/app/run\n",
       {{"app/run/cpu.max", "400000 100000\n"}, {"app/cpu.max", "100000 100000\n"}}, 1u},
      {"v2 no limit", "0::/app\n", {{"app/cpu.max", "max 100000\n"}}, std::nullopt},
      {"v2 container: the mount is the group", "0::/\n", {{"cpu.max", "300000 100000\n"}}, 3u},
      {"v2 group path not mounted here", "0::/elsewhere/deep\n", {{"cpu.max", "50000 100000\n"}}, 1u},
      {"v2 path leaving the root is not followed", "0::/../../outside\n", {{"cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v1 cpu,cpuacct", "12:memory:/x\n4:cpu,cpuacct:/job\n",
       {{"cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}}, 3u},
      {"v1 no quota", "4:cpu,cpuacct:/job\n",
       {{"cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 plain cpu mount", "3:cpuacct,cpu:/\n", {{"cpu/cpu.cfs_quota_us", "100000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       1u},
      {"v1 cpuset only is no quota", "5:cpuset:/job\n", {{"cpuset/job/cpu.cfs_quota_us", "100000\n"}}, std::nullopt},
      {"garbage", "0::/app\n", {{"app/cpu.max", "lots 100000\n"}}, std::nullopt},
      {"nothing mounted", "0::/app\n", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path dir = test::make_temp_dir("cgroup");
    const fs::path root = dir / "sys_fs_cgroup";
    // The root is made even for a case without files, so "nothing mounted" is an empty directory,
    // unlike the missing one checked after the loop.
    fs::create_directories(root);
    for (const auto& [name, text] : c.files) write_cgroup_file(root / name, text);
    write_cgroup_file(dir / "self_cgroup", c.self);
    EXPECT_EQ(cgroup_cpu_quota_cores(root, dir / "self_cgroup"), c.cores) << c.what;
  }
  EXPECT_EQ(cgroup_cpu_quota_cores("/nonexistent", "/nonexistent/cgroup"), std::nullopt);
}

}  // namespace
}  // namespace qor
