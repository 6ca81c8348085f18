/*
 * Pins down the rules that turn a job's size, a thread count, environment overrides and user
 * settings into numbers of jobs, sheet threads and channel threads. A load with a weight is built
 * first and then limits how many jobs may run together. The planning calls take their inputs as
 * arguments, so the tests fill the override structure by hand and need no real environment
 * variables.
 */
#include "rip/stream/rip_thread_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace qor {
namespace {

RipPerformanceSettings manual() {
  RipPerformanceSettings p;
  p.mode = ParallelMode::manual;
  return p;
}

TEST(RipJobLoad, Weights) {
  struct Case {
    bool single;
    std::uint32_t sheets;
    std::uint64_t pixels;
    double weight;
  };
  // Small jobs of one sheet weigh 1.0, and both extra sheets and many pixels add to that: three
  // tiny sheets give 1.7, one sheet of 120 million pixels gives 3.0. A sheet count of zero is
  // treated as one.
  const Case cases[] = {
      {true, 1, 50000000, 2.75},
      {false, 10, 130000000, 5.0},
      {false, 3, 1000, 1.7},
      {false, 0, 44999999, 1.0},
      {false, 1, 120000000, 3.0},
  };
  for (const auto& c : cases) {
    const auto load = make_rip_job_load(c.single, c.sheets, c.pixels);
    EXPECT_NEAR(load.weight, c.weight, 1e-9) << c.pixels;
    EXPECT_EQ(load.single, c.single);
    EXPECT_EQ(load.sheet_job, !c.single);
    EXPECT_GE(load.sheets, 1u);
  }
}

TEST(RipThreadPolicy, MaxConcurrentJobs) {
  const RipPerformanceSettings autos;
  const auto light = make_rip_job_load(false, 1, 1000);
  RipParallelEnv env;
  env.max_concurrent_jobs = "20";
  // The override is a wish, not a guarantee: 20 is cut to 4 here.
  EXPECT_EQ(plan_max_concurrent_rip_jobs(8, light, env, autos), 4u);
  for (const char* ignored : {"0", "x3", ""}) {
    // Zero, text that is not a number and an empty value are ignored, and the automatic result
    // applies.
    env.max_concurrent_jobs = ignored;
    EXPECT_EQ(plan_max_concurrent_rip_jobs(16, light, env, autos), 4u) << ignored;
  }
  env.max_concurrent_jobs.reset();
  // With the same 16, a heavier load lowers the result: 4 for the light job, 2 for this one and 1
  // for the ten large sheets.
  EXPECT_EQ(plan_max_concurrent_rip_jobs(16, make_rip_job_load(false, 1, 50000000), env, autos), 2u);
  EXPECT_EQ(plan_max_concurrent_rip_jobs(16, make_rip_job_load(false, 10, 130000000), env, autos), 1u);
  EXPECT_EQ(plan_max_concurrent_rip_jobs(4, light, env, autos), 1u);
  auto m = manual();
  m.max_concurrent_jobs = 3;
  // A manual count is not reduced by the weight; the automatic plan gave 1 for this same load.
  EXPECT_EQ(plan_max_concurrent_rip_jobs(16, make_rip_job_load(false, 10, 130000000), env, m), 3u);
}

TEST(RipThreadPolicy, SheetThreads) {
  const RipPerformanceSettings autos;
  RipParallelEnv env;
  env.sheet_threads = "16";
  // More threads than sheets would be idle, so 16 becomes 3.
  EXPECT_EQ(plan_sheet_threads(3, 8, env, autos), 3u);
  env.sheet_threads = "6";
  EXPECT_EQ(plan_sheet_threads(20, 8, env, autos), 6u);
  env.sheet_threads.reset();
  // Forcing parallel sheets does not force a second thread: one sheet still gets 1, and so do ten
  // sheets with a count of 8. With 24 the plan reaches 4.
  env.parallel_sheets = "FORCE";
  EXPECT_EQ(plan_sheet_threads(1, 8, env, autos), 1u);
  EXPECT_EQ(plan_sheet_threads(10, 8, env, autos), 1u);
  EXPECT_EQ(plan_sheet_threads(10, 24, env, autos), 4u);
  env.parallel_sheets = "off";
  env.sheet_threads = "6";
  // Switching parallel sheets off wins over an explicit thread number.
  EXPECT_EQ(plan_sheet_threads(10, 24, env, autos), 1u);
  env = RipParallelEnv{};
  auto m = manual();
  m.sheet_threads = 8;
  EXPECT_EQ(plan_sheet_threads(5, 8, env, m), 5u);
  m.parallel_sheets = TriState::disabled;
  EXPECT_EQ(plan_sheet_threads(5, 8, env, m), 1u);
}

TEST(RipThreadPolicy, ChannelThreadsAndParallelChannels) {
  const RipPerformanceSettings autos;
  RipParallelEnv env;
  EXPECT_EQ(plan_channel_threads(16, autos), 5u);
  // An unknown count of 0 still gives a usable number.
  EXPECT_EQ(plan_channel_threads(0, autos), 2u);
  auto m = manual();
  m.parallel_channels = TriState::enabled;
  // Enabled by hand, channels get at least two threads even with a count of 1, and the decision
  // below skips the size threshold.
  EXPECT_EQ(plan_channel_threads(1, m), 2u);
  EXPECT_TRUE(decide_parallel_channels(false, 1, 1000000, 1, env, m));
  // One channel thread leaves nothing to run in parallel, so it overrules the enabled setting and
  // the large size.
  m.channel_threads = 1;
  EXPECT_FALSE(decide_parallel_channels(true, 1u << 30, 1000000, 16, env, m));
  m.channel_threads = 3;
  EXPECT_EQ(plan_channel_threads(16, m), 3u);

  // The threshold is inclusive: 1000000 passes and 999999 does not.
  EXPECT_TRUE(decide_parallel_channels(true, 1000000, 1000000, 8, env, autos));
  EXPECT_FALSE(decide_parallel_channels(true, 999999, 1000000, 8, env, autos));
  // In automatic mode a false first argument rules out parallel channels whatever the size.
  EXPECT_FALSE(decide_parallel_channels(false, 1u << 30, 1000000, 8, env, autos));
  env.parallel_channels = "no";
  EXPECT_FALSE(decide_parallel_channels(true, 1ull << 40, 1000000, 8, env, autos));
  // An explicit "yes" overrides both the false first argument and the size limit, just as "no"
  // above beats a size far past it.
  env.parallel_channels = "yes";
  EXPECT_TRUE(decide_parallel_channels(false, 1, 1000000, 8, env, autos));
}

}  // namespace
}  // namespace qor
