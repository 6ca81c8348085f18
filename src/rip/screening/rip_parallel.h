#pragma once

// Parallelism switches of the RIP from the environment, and the number of row
// threads planned for one piece of row-parallel work.

#include <cstdint>
#include <optional>
#include <string>

#include "settings/rip_performance_settings.h"

namespace qor {

// The six variables read at one moment; empty when a variable is not set.
// Values are copied, so a later change of the environment cannot invalidate them.
struct RipParallelEnv {
  std::optional<std::string> parallel_sheets;      // "QOR_RIP_PARALLEL_SHEETS"
  std::optional<std::string> sheet_threads;        // "QOR_RIP_SHEET_THREADS"
  std::optional<std::string> parallel_channels;    // "QOR_RIP_PARALLEL_CHANNELS"
  std::optional<std::string> parallel_rows;        // "QOR_RIP_PARALLEL_ROWS"
  std::optional<std::string> row_threads;          // "QOR_RIP_ROW_THREADS"
  std::optional<std::string> max_concurrent_jobs;  // "QOR_RIP_MAX_CONCURRENT_JOBS"
};

RipParallelEnv read_rip_parallel_env();

// "1", "true", "on", "yes", "force" -> on; "0", "false", "off", "no",
// "disable" -> off (lower-cased, not trimmed). Returns whether the value was
// recognised; an unrecognised one leaves `on` untouched.
bool parse_parallel_switch(const char* value, bool& on);
bool parse_parallel_switch(const std::optional<std::string>& value, bool& on);

// The cores this process may run on (usable_core_count: affinity mask and
// cgroup quota), or 2 when nothing is known.
std::uint32_t hardware_thread_count();

std::uint32_t plan_strip_row_threads(std::uint32_t rows, std::uint32_t width, std::uint32_t hardware_threads,
                                     const RipParallelEnv& env, const RipPerformanceSettings& settings);

// The plan with this machine's thread count and the environment of this moment.
std::uint32_t rip_row_threads(std::uint32_t rows, std::uint32_t width, const RipPerformanceSettings& settings);

}  // namespace qor
