#pragma once

#include <cstdint>

#include "rip/screening/rip_parallel.h"
#include "settings/rip_performance_settings.h"

namespace qor {

// The size class of one queued RIP job, as the job queue weighs it.
struct RipJobLoad {
  bool sheet_job = false;
  bool single = false;
  std::uint32_t sheets = 1;
  std::uint64_t pixels = 0;
  double weight = 0.0;
};

// Each decision takes an explicit environment value first, then a saved
// profile in manual mode, then a built-in rule on hardware threads and size.
RipJobLoad make_rip_job_load(bool single, std::uint32_t sheets, std::uint64_t pixels);

std::uint32_t plan_max_concurrent_rip_jobs(std::uint32_t hardware_threads, const RipJobLoad& load,
                                           const RipParallelEnv& env,
                                           const RipPerformanceSettings& perf);

std::uint32_t plan_sheet_threads(std::uint32_t sheets, std::uint32_t hardware_threads,
                                 const RipParallelEnv& env, const RipPerformanceSettings& perf);

// 1..5 channel threads.
std::uint32_t plan_channel_threads(std::uint32_t hardware_threads, const RipPerformanceSettings& perf);

bool decide_parallel_channels(bool allowed, std::uint64_t device_pixels, std::uint64_t threshold,
                              std::uint32_t hardware_threads, const RipParallelEnv& env,
                              const RipPerformanceSettings& perf);

}  // namespace qor
