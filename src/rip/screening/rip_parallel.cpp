/*
 * Plans how many row workers one piece of row-parallel work gets. The size of the work and the
 * core count give a base number, and the environment variables and performance settings can
 * replace it, switch it off or lift its limits. An environment switch for rows outranks the
 * settings, and the settings are read only when that switch is absent or unrecognised. The
 * environment is read afresh for each plan, while the planner itself works only from its
 * arguments.
 */
#include "rip/screening/rip_parallel.h"

#include "core/ascii_text.h"
#include "platform/usable_cores.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace qor {
namespace {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// A positive unsigned decimal count; nullopt when no digit is consumed or it is 0.
std::optional<unsigned long> parse_count(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const char* begin = text->c_str();
  char* end = nullptr;
  // Trailing text is ignored, so "8x" gives 8, while "abc" consumes nothing and gives nullopt. A
  // number too large for unsigned long saturates and is capped at 64 by the planner.
  const unsigned long v = std::strtoul(begin, &end, 10);
  if (end == begin || v == 0) return std::nullopt;
  return v;
}

}  // namespace

RipParallelEnv read_rip_parallel_env() {
  RipParallelEnv env;
  env.parallel_sheets = env_value("QOR_RIP_PARALLEL_SHEETS");
  env.sheet_threads = env_value("QOR_RIP_SHEET_THREADS");
  env.parallel_channels = env_value("QOR_RIP_PARALLEL_CHANNELS");
  env.parallel_rows = env_value("QOR_RIP_PARALLEL_ROWS");
  env.row_threads = env_value("QOR_RIP_ROW_THREADS");
  env.max_concurrent_jobs = env_value("QOR_RIP_MAX_CONCURRENT_JOBS");
  return env;
}

bool parse_parallel_switch(const char* value, bool& on) {
  std::string v = to_lower_ascii(value ? value : "");
  if (v == "1" || v == "true" || v == "on" || v == "yes" || v == "force") {
    on = true;
    return true;
  }
  if (v == "0" || v == "false" || v == "off" || v == "no" || v == "disable") {
    on = false;
    return true;
  }
  return false;
}

bool parse_parallel_switch(const std::optional<std::string>& value, bool& on) {
  return parse_parallel_switch(value ? value->c_str() : nullptr, on);
}

std::uint32_t hardware_thread_count() {
  const std::uint32_t n = usable_core_count();
  // Zero means the count is unknown; two keeps some parallelism without assuming a large machine.
  return n == 0 ? 2 : n;
}

std::uint32_t plan_strip_row_threads(std::uint32_t rows, std::uint32_t width, std::uint32_t hardware_threads,
                                     const RipParallelEnv& env, const RipPerformanceSettings& settings) {
  if (rows < 2 || width == 0) return 1;
  bool on = false;
  const bool switch_given = parse_parallel_switch(env.parallel_rows, on);
  if (switch_given && !on) return 1;

  const std::uint64_t h = hardware_threads == 0 ? 2 : hardware_threads;
  // Widened before multiplying, since rows times width can exceed 32 bits.
  const std::uint64_t p = std::uint64_t{rows} * width;
  // One worker per started 65536 dots, at most 64. The bound 4128769 is 63 * 65536 + 1, the first
  // size that rounds up to 64, so larger sizes skip the division.
  const std::uint64_t m = p < 4128769 ? (p + 65535) / 65536 : 64;
  const bool tall = rows > 128;

  std::uint64_t c = 0;
  if (const auto count = parse_count(env.row_threads)) {
    c = std::min<std::uint64_t>(*count, 64);
  } else {
    const std::uint64_t r = std::max<std::uint64_t>(h, 2);
    if (p >= 120000000ull) {
      c = std::min<std::uint64_t>(r, 64);
    } else if (p >= 45000000ull) {
      // About three quarters of the cores: h = 16 gives 3 * 17 / 4 = 12.
      c = std::min<std::uint64_t>(std::max<std::uint64_t>(3 * (h + 1) / 4, 2), 64);
    } else {
      c = std::min<std::uint64_t>(r, 8);
      // Short, wide work may go past 8 workers when it has the dots for it: 128 rows of 10000 dots
      // give m = 20, so 16 cores yield 16.
      if (!tall) c = std::min<std::uint64_t>(std::min(h, std::max(c, m)), 64);
    }
  }
  c = std::min<std::uint64_t>(c, 64);

  bool automatic = !switch_given;
  // Compared as numbers: any value other than the named ones means automatic.
  const auto mode = static_cast<std::int32_t>(settings.mode);
  const auto rows_setting = static_cast<std::int32_t>(settings.parallel_rows);
  if (!switch_given && mode == 1) {
    if (rows_setting == 1) return 1;
    // A configured thread count returns at once, bypassing the environment's count and the
    // small-work limits below.
    if (settings.row_threads != 0) {
      const std::int64_t u = settings.row_threads;
      return static_cast<std::uint32_t>(std::max<std::int64_t>(1, std::min<std::int64_t>({u, 64, rows})));
    }
    if (rows_setting == 2) automatic = false;
  }
  if (automatic) {
    // Small work stays on one thread, and larger work gets about 16 rows per worker. These limits
    // also apply to a count from the environment unless the switch or the settings force rows on.
    if (rows < 64 || p < 262144) return 1;
    std::uint64_t t = std::max<std::uint64_t>(rows / 16, 1);
    if (!tall) t = std::max(t, m);
    c = std::min(c, t);
  }
  // More workers than rows would leave some with nothing to do.
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(c, rows)));
}

std::uint32_t rip_row_threads(std::uint32_t rows, std::uint32_t width, const RipPerformanceSettings& settings) {
  return plan_strip_row_threads(rows, width, hardware_thread_count(), read_rip_parallel_env(), settings);
}

}  // namespace qor
