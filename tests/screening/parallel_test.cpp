/*
 * Checks how many row workers a strip gets and how its rows are handed to them. The plan tests
 * pass settings and a hand-built environment to plan_strip_row_threads, or set the process
 * variables and go through rip_row_threads. The others run parallel_for_rows, which gives a worker
 * one chunk, and parallel_for_row_blocks, which hands out small blocks, and record the rows and
 * worker indices their callbacks saw. Callbacks run at the same time on several threads, so they
 * record through a mutex, atomics or a slot belonging to one worker index. Variables set by a test
 * are unset again because they belong to the whole process.
 */
#include "platform/usable_cores.h"
#include "rip/screening/parallel_rows.h"
#include "rip/screening/rip_parallel.h"
#include "support/cpu_mask.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qor {
namespace {

// A null argument leaves its field untouched, so a variable that is not set stays distinct from
// one holding unusable text such as "x5".
RipParallelEnv env_with(const char* parallel_rows, const char* row_threads) {
  RipParallelEnv e;
  if (parallel_rows) e.parallel_rows = parallel_rows;
  if (row_threads) e.row_threads = row_threads;
  return e;
}

// A forced count is cut to 64 and to the number of rows. Without the switch it is also cut to rows
// / 16, so 200 becomes 1000 / 16 = 62. An unusable count falls back to the choice by size, which
// is 8 for one megapixel on 16 threads. The size limit compares the pixel product: 100 x 5000 =
// 500000 passes 262144, 100 x 2000 = 200000 does not.
TEST(RowPlan, Cases) {
  const RipPerformanceSettings automatic;
  struct Case {
    const char* name;
    std::uint32_t rows, width, hw;
    const char* sw;
    const char* count;
    std::uint32_t want;
  } cases[] = {
      {"forced count 200, tall", 1000, 1000, 16, "force", "200", 64},
      {"forced count 200, 10 rows", 10, 1000, 16, "force", "200", 10},
      {"count without switch, capped by rows/16", 1000, 1000, 16, nullptr, "200", 62},
      {"auto, hw 16, 1 Mpx", 1000, 1000, 16, nullptr, nullptr, 8},
      {"auto, short and wide", 100, 5000, 16, nullptr, nullptr, 8},
      {"auto, below 262144 px", 100, 2000, 16, nullptr, nullptr, 1},
      {"auto, 60 Mpx on 8 threads", 20000, 3000, 8, nullptr, nullptr, 6},
      {"one row", 1, 100000, 16, "force", "8", 1},
      {"zero width", 1000, 0, 16, "force", "8", 1},
      {"switch off, lower-cased", 1000, 1000, 16, "Off", "8", 1},
      {"leading blank is not a switch", 1000, 1000, 16, " on", "8", 8},
      {"count without digits ignored", 1000, 1000, 16, "force", "x5", 8},
      {"count 0 ignored", 1000, 1000, 16, "force", "0", 8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plan_strip_row_threads(c.rows, c.width, c.hw, env_with(c.sw, c.count), automatic), c.want) << c.name;
}

TEST(RowPlan, ManualSettings) {
  RipPerformanceSettings manual;
  manual.mode = ParallelMode::manual;
  manual.parallel_rows = TriState::disabled;
  EXPECT_EQ(plan_strip_row_threads(20000, 20000, 16, env_with(nullptr, nullptr), manual), 1u);
  // An explicit switch wins over the saved profile and gives the size candidate.
  EXPECT_EQ(plan_strip_row_threads(20000, 20000, 16, env_with("force", nullptr), manual), 16u);
  // In manual mode the saved count beats the one from the environment, so 5 stands against 40. It
  // is still cut to the row count, which turns 5 into 3 below.
  manual.parallel_rows = TriState::auto_select;
  manual.row_threads = 5;
  EXPECT_EQ(plan_strip_row_threads(1000, 1000, 16, env_with(nullptr, "40"), manual), 5u);
  EXPECT_EQ(plan_strip_row_threads(3, 1000, 16, env_with(nullptr, nullptr), manual), 3u);
  // A saved count of 0 means none was chosen, so the size candidate is used. In automatic mode 100
  // x 100 dots would be far below the pixel limit and give 1.
  manual.row_threads = 0;
  manual.parallel_rows = TriState::enabled;  // on: no automatic cap
  EXPECT_EQ(plan_strip_row_threads(100, 100, 16, env_with(nullptr, nullptr), manual), 8u);
}

// The return value tells whether the text was recognised, and the out parameter carries the
// switch. Each loop starts the flag at the opposite of the expected result, so a parser that never
// wrote it would be noticed.
TEST(RowPlan, SwitchParsing) {
  for (const char* v : {"1", "true", "ON", "Yes", "force"}) {
    bool on = false;
    EXPECT_TRUE(parse_parallel_switch(v, on)) << v;
    EXPECT_TRUE(on) << v;
  }
  for (const char* v : {"0", "FALSE", "off", "no", "disable"}) {
    bool on = true;
    EXPECT_TRUE(parse_parallel_switch(v, on)) << v;
    EXPECT_FALSE(on) << v;
  }
  // Unrecognised text must leave the caller's flag as it was, hence the check that it is still
  // true.
  for (const char* v : {"auto", "", " on", "2"}) {
    bool on = true;
    EXPECT_FALSE(parse_parallel_switch(v, on)) << v;
    EXPECT_TRUE(on) << v;
  }
  bool on = false;
  // A null pointer counts as an unrecognised switch and is not read through.
  EXPECT_FALSE(parse_parallel_switch(static_cast<const char*>(nullptr), on));
}

// The second call must see "off" although the first saw "force" in the same process, so a value
// cached at first use would fail here.
TEST(RowPlan, EnvironmentIsReadAtEveryCall) {
  const RipPerformanceSettings automatic;
  setenv("QOR_RIP_PARALLEL_ROWS", "force", 1);
  setenv("QOR_RIP_ROW_THREADS", "3", 1);
  EXPECT_EQ(rip_row_threads(1000, 1000, automatic), 3u);
  setenv("QOR_RIP_PARALLEL_ROWS", "off", 1);
  EXPECT_EQ(rip_row_threads(1000, 1000, automatic), 1u);
  unsetenv("QOR_RIP_PARALLEL_ROWS");
  unsetenv("QOR_RIP_ROW_THREADS");
  EXPECT_FALSE(read_rip_parallel_env().parallel_rows.has_value());
}

// Planned from the cores the process may run on, not the machine's count;
// the environment still wins over that plan. A wide, short image is split
// into as many row blocks as there are cores (up to its sixteen); a mask of
// one core tells the mask from the machine on any machine with two or more.
TEST(RowPlan, PlansFromTheAffinityMaskAndTheEnvironmentStillWins) {
  // The cores to pin to come from the process's own mask, since a core outside it may not be
  // available to the test.
  const std::vector<int> own = test::own_mask_cpus();
  ASSERT_FALSE(own.empty());
  const RipPerformanceSettings automatic;
  test::run_on_thread_pinned_to({own.front()}, [&] {
    EXPECT_EQ(hardware_thread_count(), 1u);
    EXPECT_EQ(rip_row_threads(100, 10000, automatic), 1u);
    setenv("QOR_RIP_ROW_THREADS", "5", 1);
    // The environment's count may exceed the single core. 100 rows / 16 = 6, so the row cap leaves
    // 5 alone.
    EXPECT_EQ(rip_row_threads(100, 10000, automatic), 5u);
    unsetenv("QOR_RIP_ROW_THREADS");
  });
  if (own.size() >= 2) {
    // A cgroup quota can allow less than two cores even when the mask holds two, so the expected
    // count is the smaller of both. Without a quota it is 2.
    const std::uint32_t two = std::min(2u, cgroup_cpu_quota_cores("/sys/fs/cgroup", "/proc/self/cgroup").value_or(2u));
    test::run_on_thread_pinned_to({own[0], own[1]}, [&] {
      EXPECT_EQ(hardware_thread_count(), two);
      EXPECT_EQ(rip_row_threads(100, 10000, automatic), two);
    });
  }
}

// The bounds follow n * worker / threads rounded down: 10 rows on 4 threads split at 2, 5 and 7.
// More threads than rows gives one worker per row, and zero rows still gives one call with an
// empty range.
TEST(ParallelRows, ChunksCoverRangeOnce) {
  struct Case {
    std::uint32_t n, threads;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> want;
  } cases[] = {
      {10, 4, {{0, 2}, {2, 5}, {5, 7}, {7, 10}}},
      {3, 8, {{0, 1}, {1, 2}, {2, 3}}},
      {0, 4, {{0, 0}}},
      {5, 1, {{0, 5}}},
  };
  // ASSERT macros return from the enclosing function, so each case runs in its own lambda and a
  // failure does not skip the later cases.
  for (const Case& c : cases) [&] {
    std::mutex m;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got(c.want.size());
    std::vector<int> calls(c.want.size(), 0);
    parallel_for_rows(c.n, c.threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t worker) {
      std::lock_guard<std::mutex> lock(m);
      // The index is checked before use so that an unexpected extra worker cannot write outside
      // the vectors.
      ASSERT_LT(worker, got.size());
      got[worker] = {first, end};
      ++calls[worker];
    });
    EXPECT_EQ(got, c.want) << c.n << "/" << c.threads;
    for (int k : calls) EXPECT_EQ(k, 1);
  }();
}

// Workers 1 and 2 both throw. The lower index must win whichever throws first in time.
TEST(ParallelRows, FirstFailingWorkerIsRethrownAfterAllFinish) {
  std::atomic<int> finished{0};
  try {
    parallel_for_rows(10, 4, [&](std::uint32_t, std::uint32_t, std::uint32_t worker) {
      // Counted before the throw, so the total of 4 includes the failing workers.
      ++finished;
      if (worker == 1 || worker == 2) throw std::runtime_error("worker " + std::to_string(worker));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "worker 1");
  }
  EXPECT_EQ(finished.load(), 4);
}

TEST(ParallelRowBlocks, BlocksCoverRangeOnceInRisingOrderPerWorker) {
  struct Case {
    std::uint32_t n, threads;
  } cases[] = {{6144, 6}, {1000, 2}, {17, 4}, {3, 8}, {0, 4}, {5, 1}, {100000, 64}};
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(testing::Message() << c.n << "/" << c.threads);
    // The worker count the call should settle on: no more than the rows and at least one, so 3
    // rows on 8 threads give 3 and 0 rows give 1.
    const std::uint32_t t = std::max<std::uint32_t>(1, std::min(c.n, c.threads));
    std::vector<std::atomic<int>> seen(c.n);
    std::vector<std::uint32_t> last_end(t, 0);
    std::atomic<bool> ok{true};
    parallel_for_row_blocks(c.n, c.threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t worker) {
      // Each worker's entry is touched by that worker only.
      if (worker >= t || first < last_end[worker] || first > end || end > c.n) ok = false;
      if (worker < t) last_end[worker] = end;
      // The block size is checked only with several workers, as a single one may get the whole
      // range at once.
      if (t > 1 && end - first > row_block_size(c.n, t)) ok = false;
      for (std::uint32_t r = first; r < end; ++r) ++seen[r];
    });
    EXPECT_TRUE(ok.load());
    for (std::uint32_t r = 0; r < c.n; ++r) ASSERT_EQ(seen[r].load(), 1) << "row " << r;
  }();
  // About eight blocks a thread, never under 16 rows.
  EXPECT_EQ(row_block_size(6144, 6), 128u);
  EXPECT_EQ(row_block_size(100, 8), 16u);
}

TEST(ParallelRowBlocks, LowestFailingBlockIsRethrown) {
  // 256 rows on 4 threads: 16 blocks of 16 rows. Block 0 always runs, as
  // does a lone failing block, so the block named is certain.
  struct Case {
    std::uint32_t failing_from, failing_to;
    const char* want;
  } cases[] = {{0, 256, "block 0"}, {80, 96, "block 80"}};
  for (const Case& c : cases) {
    try {
      parallel_for_row_blocks(256, 4, [&](std::uint32_t first, std::uint32_t, std::uint32_t) {
        if (first >= c.failing_from && first < c.failing_to) throw std::runtime_error("block " + std::to_string(first));
      });
      // ADD_FAILURE lets the loop go on to the next case, where FAIL would leave the test.
      ADD_FAILURE() << "no exception for " << c.want;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.want);
    }
  }
}

// Calls from several threads at once, each block starting a call of its own,
// share the row workers: every row of every call is covered once, each
// worker index stays within its call's count, and the helpers run with an
// alternate signal stack.
TEST(ParallelRowBlocks, ConcurrentAndNestedCallsShareTheRowWorkers) {
  constexpr std::uint32_t kCallers = 5, kRows = 600, kInner = 40;
  std::vector<std::vector<std::atomic<int>>> seen(kCallers);
  // Atomics can be neither copied nor moved, so each vector is built at its final size and then
  // moved in as a whole.
  for (auto& s : seen) s = std::vector<std::atomic<int>>(std::size_t{kRows} * kInner);
  std::atomic<bool> ok{true};
  std::atomic<int> helpers_without_stack{0};
  std::vector<std::thread> callers;
  for (std::uint32_t k = 0; k < kCallers; ++k) {
    callers.emplace_back([&, k] {
      parallel_for_row_blocks(kRows, 6, [&](std::uint32_t first, std::uint32_t end, std::uint32_t worker) {
        if (worker >= 6) ok = false;
        if (worker != 0) {
          // With a null first argument sigaltstack only reports the current state, and SS_DISABLE
          // means that no alternate stack is set.
          stack_t now{};
          if (sigaltstack(nullptr, &now) != 0 || (now.ss_flags & SS_DISABLE) != 0) ++helpers_without_stack;
        }
        for (std::uint32_t r = first; r < end; ++r) {
          // The inner call starts while outer blocks still occupy workers, so a scheme in which it
          // waited for a free worker could hang here.
          parallel_for_row_blocks(kInner, 3, [&](std::uint32_t a, std::uint32_t b, std::uint32_t inner) {
            if (inner >= 3) ok = false;
            for (std::uint32_t i = a; i < b; ++i) ++seen[k][std::size_t{r} * kInner + i];
          });
        }
      });
    });
  }
  // Joining makes the counts final and keeps the captured locals alive for as long as the callers
  // use them.
  for (auto& c : callers) c.join();
  EXPECT_TRUE(ok.load());
  EXPECT_EQ(helpers_without_stack.load(), 0);
  for (std::uint32_t k = 0; k < kCallers; ++k)
    for (std::size_t i = 0; i < seen[k].size(); ++i) ASSERT_EQ(seen[k][i].load(), 1) << "call " << k << " row " << i;
}

TEST(ParallelRows, StartedWorkersHaveAnAlternateSignalStack) {
  // One int per worker rather than vector<bool>, whose packed bits could not be written from
  // several threads at once. The -1 marks a worker that did not run.
  std::vector<int> has_stack(4, -1);
  parallel_for_rows(8, 4, [&](std::uint32_t, std::uint32_t, std::uint32_t worker) {
    stack_t now{};
    has_stack[worker] = sigaltstack(nullptr, &now) == 0 && (now.ss_flags & SS_DISABLE) == 0;
  });
  // Chunk 0 runs on the calling thread, which has whatever it had.
  EXPECT_EQ(std::vector<int>(has_stack.begin() + 1, has_stack.end()), std::vector<int>(3, 1));
}

}  // namespace
}  // namespace qor
