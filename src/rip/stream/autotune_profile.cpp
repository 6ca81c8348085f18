/*
 * Turns measured benchmark cases into a settings record and the message that goes with it. The
 * fastest usable case is chosen first, then its environment map is read back into
 * RipPerformanceSettings, where a variable the case did not set reads as "auto" or 0. The finished
 * record also carries the time, machine and workload of the measurement, and is normalized against
 * the hardware thread count before it is returned.
 */
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "rip/screening/rip_parallel.h"
#include "core/ascii_text.h"
#include "rip/stream/rip_autotune.h"

namespace qor {
namespace {

std::string fixed2(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return std::string(buf, r.ptr);
}

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(tm.tm_year + 1900),
                static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
                static_cast<unsigned>(tm.tm_sec));
  return buf;
}

// Guards the cast to unsigned: -1 would otherwise become 4294967295 threads.
std::uint32_t as_count(std::int32_t v) { return v > 0 ? static_cast<std::uint32_t>(v) : 0u; }

}  // namespace

// The result points into cases, so that vector must outlive it unchanged. It is null when no case
// both exited with 0 and has a time. On equal times the earlier case stays, because the comparison
// is strict.
const RipPerformanceAutotuneCaseResult* choose_best_autotune_case(
    const std::vector<RipPerformanceAutotuneCaseResult>& cases) {
  const RipPerformanceAutotuneCaseResult* best = nullptr;
  const RipPerformanceAutotuneCaseResult* auto_case = nullptr;
  for (const auto& c : cases) {
    if (c.exit_code != 0 || !c.has_elapsed) continue;
    if (!best || c.elapsed_s < best->elapsed_s) best = &c;
    if (!auto_case && c.name == "auto") auto_case = &c;
  }
  if (best && auto_case && best->name != "auto") {
    // A manual case must beat auto by at least 3 percent, so that timing noise does not replace
    // Auto. With auto at 10.0 s, a best of 9.8 s gains 2 percent and auto is returned; 9.5 s gains
    // 5 percent and wins.
    const double gain = (auto_case->elapsed_s - best->elapsed_s) / auto_case->elapsed_s * 100.0;
    if (gain < 3.0) best = auto_case;
  }
  return best;
}

std::string autotune_recommendation_text(const RipPerformanceAutotuneCaseResult& best) {
  const std::string time = fixed2(best.elapsed_s);
  if (best.name == "auto") {
    return "Autotune done. Recommendation: keep Auto. Auto measured " + time +
           " s; manual settings did not clearly beat it.";
  }
  return "Autotune done. Recommendation: use measured manual profile '" + best.name +
         "'. Best measured time: " + time + " s. Values were applied below.";
}

// Unrecognized text gives "auto", the same as a missing variable; letter case does not matter.
std::string autotune_env_switch_token(const AutotuneEnv& env, const std::string& name) {
  const auto it = env.find(name);
  if (it == env.end()) return "auto";
  const std::string v = to_lower_ascii(it->second);
  if (v == "1" || v == "true" || v == "on" || v == "yes" || v == "enabled") return "enabled";
  if (v == "0" || v == "false" || v == "off" || v == "no" || v == "disabled") return "disabled";
  return "auto";
}

std::int32_t autotune_env_int(const AutotuneEnv& env, const std::string& name) {
  const auto it = env.find(name);
  if (it == env.end()) return 0;
  const char* text = it->second.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // Text with no leading number and values outside int give 0, as do negatives below. Trailing
  // text is ignored, so "8x" gives 8.
  if (end == text || errno == ERANGE || v > INT_MAX || v < INT_MIN) return 0;
  return v <= 0 ? 0 : static_cast<std::int32_t>(v);
}

std::string autotune_machine_description() {
  char name[256] = {};
  std::string machine = "local";
  // One byte is held back in the zeroed buffer because gethostname need not terminate a truncated
  // name.
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') machine = name;
  return machine + " / logical_processors=" + std::to_string(hardware_thread_count());
}

RipPerformanceSettings write_autotune_profile(const RipPerformanceAutotuneRequest& request,
                                              const RipPerformanceAutotuneCaseResult& best) {
  RipPerformanceSettings out;
  const AutotuneEnv& env = best.env;
  // An empty map marks the "auto" case, which is the one make_autotune_cases builds without
  // variables.
  out.mode = env.empty() ? ParallelMode::auto_select : ParallelMode::manual;
  out.parallel_sheets = parse_tri_state(autotune_env_switch_token(env, "QOR_RIP_PARALLEL_SHEETS"));
  out.sheet_threads = as_count(autotune_env_int(env, "QOR_RIP_SHEET_THREADS"));
  out.parallel_channels = parse_tri_state(autotune_env_switch_token(env, "QOR_RIP_PARALLEL_CHANNELS"));
  // The cases switch channels on or off but carry no channel thread count, so there is none to
  // read back.
  out.channel_threads = 0;
  out.parallel_rows = parse_tri_state(autotune_env_switch_token(env, "QOR_RIP_PARALLEL_ROWS"));
  out.row_threads = as_count(autotune_env_int(env, "QOR_RIP_ROW_THREADS"));
  out.max_concurrent_jobs = as_count(autotune_env_int(env, "QOR_RIP_MAX_CONCURRENT_JOBS"));
  out.autotune.generated_at = local_time_text();
  out.autotune.machine = autotune_machine_description();
  const bool custom = request.workload == "custom";
  // For example "generated:synthetic_small; preset=full; qty=2"; a custom workload shows its
  // folder path instead.
  out.autotune.workload = (custom ? request.folder_path : "generated:" + request.workload) +
                          "; preset=" + request.preset + "; qty=" + std::to_string(request.qty);
  out.autotune.case_name = best.name;
  out.autotune_inputs.workload = request.workload;
  out.autotune_inputs.folder_path = custom ? request.folder_path : std::string();
  out.autotune_inputs.preset = request.preset;
  out.autotune_inputs.qty = request.qty;
  return normalize_rip_performance_settings(out, hardware_thread_count());
}

}  // namespace qor
