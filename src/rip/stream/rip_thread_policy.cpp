/*
 * Decides how many jobs, sheets and channels may run at once from the thread count, the job size,
 * environment values and saved performance settings. The functions hold no state of their own.
 * make_rip_job_load produces the weight that plan_max_concurrent_rip_jobs judges, and
 * decide_parallel_channels relies on plan_channel_threads to see whether more than one thread
 * would be available.
 */
#include "rip/stream/rip_thread_policy.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>

namespace qor {

namespace {

constexpr std::uint32_t kMaxSheetThreads = 8;
constexpr std::uint32_t kMaxChannelThreads = 5;
// These three are compared with settings enums cast to int, so they must stay equal to the
// enumerators' values.
constexpr int kModeManual = 1;
constexpr int kSwitchDisabled = 1;
constexpr int kSwitchEnabled = 2;

// A thread count of 0 means it is unknown and is planned as 2.
std::uint32_t effective_hw(std::uint32_t hw) { return hw == 0 ? 2 : hw; }

// A count variable counts only when it starts with a digit and is not 0;
// trailing text is ignored and a value beyond 64 bits reads as "very many".
std::optional<std::uint64_t> env_count(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  const char* first = value->data();
  const char* last = first + value->size();
  std::uint64_t n = 0;
  const auto [ptr, ec] = std::from_chars(first, last, n, 10);
  if (ptr == first) return std::nullopt;
  // The huge value is harmless to callers, which take the minimum of it and their own cap.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (ec != std::errc() || n == 0) return std::nullopt;
  return n;
}

// Text that parse_parallel_switch does not accept gives no answer, so the caller moves on to its
// next source.
std::optional<bool> env_switch(const std::optional<std::string>& value) {
  bool on = false;
  if (parse_parallel_switch(value, on)) return on;
  return std::nullopt;
}

RipPerformanceSettings normalized(const RipPerformanceSettings& perf, std::uint32_t h) {
  return normalize_rip_performance_settings(perf, h);
}

bool is_manual(const RipPerformanceSettings& p) { return static_cast<int>(p.mode) == kModeManual; }

}  // namespace

// Weight starts at 1, 2 or 3 by pixels. A single image of 50 million pixels weighs 2.0 + 0.75 =
// 2.75; four sheets with 130 million weigh 3.0 + 0.35 * 3 = 4.05. The sheet surcharge stops at
// 2.0, reached with seven sheets.
RipJobLoad make_rip_job_load(bool single, std::uint32_t sheets, std::uint64_t pixels) {
  RipJobLoad load;
  load.single = single;
  load.sheet_job = !single;
  load.pixels = pixels;
  load.sheets = std::max<std::uint32_t>(sheets, 1);
  if (pixels >= 120000000ull) {
    load.weight = 3.0;
  } else if (pixels < 45000000ull) {
    load.weight = 1.0;
  } else {
    load.weight = 2.0;
  }
  if (single) load.weight += 0.75;
  if (load.sheets > 1) load.weight += std::min(0.35 * (load.sheets - 1), 2.0);
  return load;
}

std::uint32_t plan_max_concurrent_rip_jobs(std::uint32_t hardware_threads, const RipJobLoad& load,
                                           const RipParallelEnv& env,
                                           const RipPerformanceSettings& perf) {
  const std::uint32_t h = effective_hw(hardware_threads);
  // Half the threads, held to 1..8: 6 threads allow 3 jobs and 32 allow 8. Environment and manual
  // values are limited by it too.
  const std::uint32_t cap = std::min<std::uint32_t>(std::max<std::uint32_t>(h / 2, 1), 8);
  if (const auto v = env_count(env.max_concurrent_jobs); v && cap != 0) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(*v, cap));
  }
  const RipPerformanceSettings p = normalized(perf, h);
  if (is_manual(p) && p.max_concurrent_jobs != 0) {
    return std::max<std::uint32_t>(1, std::min<std::uint32_t>(static_cast<std::uint32_t>(p.max_concurrent_jobs), cap));
  }
  const double w = load.weight;
  // A weight of 4 or more runs alone. With 16 threads, a weight of 3 gives 16 / 8 = 2 jobs, 2.75
  // gives 4 cut to 2, and 1 gives 4.
  if (h < 4 || w >= 4.0) return 1;
  if (w >= 3.0) return std::min<std::uint32_t>(std::max<std::uint32_t>(h / 8, 1), 2);
  if (w >= 2.0) return std::min<std::uint32_t>(std::max<std::uint32_t>(h / 4, 1), 2);
  return std::min<std::uint32_t>(std::max<std::uint32_t>(h / 4, 1), cap);
}

std::uint32_t plan_sheet_threads(std::uint32_t sheets, std::uint32_t hardware_threads,
                                 const RipParallelEnv& env, const RipPerformanceSettings& perf) {
  if (sheets < 2) return 1;
  // An explicit off beats a thread count in the environment; an explicit on forces nothing and
  // lets the rules below decide.
  if (const auto on = env_switch(env.parallel_sheets); on && !*on) return 1;
  const std::uint32_t h = effective_hw(hardware_threads);
  const std::uint32_t c = std::min(sheets, kMaxSheetThreads);
  if (const auto v = env_count(env.sheet_threads); v && c != 0) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(*v, c));
  }
  const RipPerformanceSettings p = normalized(perf, h);
  if (is_manual(p)) {
    if (static_cast<int>(p.parallel_sheets) == kSwitchDisabled) return 1;
    if (p.sheet_threads != 0) return std::min(static_cast<std::uint32_t>(p.sheet_threads), c);
  }
  // 24 threads and 10 sheets give min(4, 8, 4) = 4; 8 threads give 1.
  return std::max<std::uint32_t>(1, std::min({std::max<std::uint32_t>(h / 6, 1), c, 4u}));
}

std::uint32_t plan_channel_threads(std::uint32_t hardware_threads, const RipPerformanceSettings& perf) {
  const std::uint32_t h = effective_hw(hardware_threads);
  const RipPerformanceSettings p = normalized(perf, h);
  if (is_manual(p) && p.channel_threads != 0) {
    return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(p.channel_threads), 1, kMaxChannelThreads);
  }
  // The built-in rule yields 2..5, so only a manual setting can bring the plan down to 1.
  return std::min<std::uint32_t>(std::max<std::uint32_t>(h, 2), kMaxChannelThreads);
}

bool decide_parallel_channels(bool allowed, std::uint64_t device_pixels, std::uint64_t threshold,
                              std::uint32_t hardware_threads, const RipParallelEnv& env,
                              const RipPerformanceSettings& perf) {
  // The environment switch skips the allowed flag, the threshold and the thread check.
  if (const auto on = env_switch(env.parallel_channels)) return *on;
  const std::uint32_t h = effective_hw(hardware_threads);
  const RipPerformanceSettings p = normalized(perf, h);
  if (is_manual(p)) {
    if (static_cast<int>(p.parallel_channels) == kSwitchDisabled) return false;
    // Manual on skips the allowed flag and the threshold, but still needs more than one channel
    // thread.
    if (static_cast<int>(p.parallel_channels) == kSwitchEnabled) return plan_channel_threads(h, perf) > 1;
  }
  return allowed && plan_channel_threads(h, perf) > 1 && device_pixels >= threshold;
}

}  // namespace qor
