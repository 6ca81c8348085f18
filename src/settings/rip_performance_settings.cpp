/*
 * Reads, normalises and writes the performance section of the settings as JSON. Reading fills a
 * working copy and stops at the first bad value. Both directions go through the same
 * normalisation, which caps thread and job counts and replaces unknown autotune names with
 * defaults. Unknown words for modes and switches are not errors either; they select the automatic
 * setting. The job cap depends on the machine's core count, so one section can normalise
 * differently on two machines.
 */
#include "settings/rip_performance_settings.h"

#include "platform/usable_cores.h"

#include "settings/job_tokens.h"
#include "settings/settings_validators.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

namespace qor {
namespace {

using json = nlohmann::json;
constexpr std::string_view kPerformanceSection = "rip_performance";
constexpr std::string_view kAutotune = "rip_performance.autotune";
constexpr std::string_view kInputs = "rip_performance.autotune_inputs";

// Exact comparison, so the caller has to pass a token that is already normalised.
bool performance_token_in(const std::string& t, std::initializer_list<std::string_view> accepted) {
  return std::find(accepted.begin(), accepted.end(), t) != accepted.end();
}

// Zero, the default of the thread and job fields, stays zero. With a cap of 8, 12 becomes 8 and 3
// stays 3.
std::uint32_t cap_nonzero(std::uint32_t v, std::uint32_t cap) { return v == 0 ? 0 : std::min(v, cap); }

// A switch or text read as a string through the capped string validator.
bool read_token(const json& object, std::string_view key, std::string& out, bool& present, std::string* error,
                std::string_view prefix) {
  // Presence is reported separately because the caller reuses one string for several keys and must
  // not parse what an earlier key left in it.
  present = object.contains(key);
  return json_read_string_capped(object, key, out, error, prefix);
}

}  // namespace

// Performance tokens are spelled as loosely as the job tokens.
std::string normalize_perf_token(std::string_view token) { return normalize_job_token(token); }

// Anything but the three listed words means automatic, so a misspelt mode is accepted without an
// error.
ParallelMode parse_parallel_mode(std::string_view token) {
  return performance_token_in(normalize_perf_token(token), {"manual", "custom", "user"}) ? ParallelMode::manual
                                                                              : ParallelMode::auto_select;
}

const char* parallel_mode_name(ParallelMode mode) { return mode == ParallelMode::manual ? "manual" : "auto"; }

// Text in neither list gives auto_select, which is also how the written name "auto" is read back.
TriState parse_tri_state(std::string_view token) {
  const std::string t = normalize_perf_token(token);
  if (performance_token_in(t, {"1", "true", "on", "yes", "enable", "enabled", "force", "forced"})) return TriState::enabled;
  if (performance_token_in(t, {"0", "false", "off", "no", "disable", "disabled"})) return TriState::disabled;
  return TriState::auto_select;
}

const char* tri_state_name(TriState state) {
  switch (state) {
    case TriState::disabled: return "disabled";
    case TriState::enabled: return "enabled";
    default: return "auto";
  }
}

std::string autotune_preset_name(std::string_view token) {
  const std::string t = normalize_perf_token(token);
  if (t == "quick") return "quick";
  if (t == "full") return "full";
  return "smoke";
}

// The tokens are compared without separators, while the returned names carry an underscore.
// Unknown text becomes the mixed workload.
std::string autotune_workload_name(std::string_view token) {
  const std::string t = normalize_perf_token(token);
  if (t == "syntheticsmall") return "synthetic_small";
  if (t == "syntheticlarge") return "synthetic_large";
  if (t == "custom") return "custom";
  return "synthetic_mix";
}

// Takes the record by value, so the caller's copy changes only if the result is assigned back. Of
// the autotune data only the inputs are normalised; the info record passes through as it is.
RipPerformanceSettings normalize_rip_performance_settings(RipPerformanceSettings s, unsigned hardware_threads) {
  unsigned h = hardware_threads;
  // A count of 0 asks for the usable cores, and if that also yields 0, two are assumed, so the
  // division below always has a real count.
  if (h == 0) h = usable_core_count();
  if (h == 0) h = 2;
  // Half the threads, kept within 1 to 8: 12 threads allow 6 jobs, 32 allow 8, and a single thread
  // gives 0, which is raised to 1.
  const std::uint32_t job_cap = std::clamp<std::uint32_t>(h / 2, 1u, 8u);
  s.sheet_threads = cap_nonzero(s.sheet_threads, 8);
  s.channel_threads = cap_nonzero(s.channel_threads, 5);
  s.row_threads = cap_nonzero(s.row_threads, 64);
  s.max_concurrent_jobs = cap_nonzero(s.max_concurrent_jobs, job_cap);
  s.autotune_inputs.workload = autotune_workload_name(s.autotune_inputs.workload);
  s.autotune_inputs.preset = autotune_preset_name(s.autotune_inputs.preset);
  // Unlike the thread counts, a quantity of 0 is not kept; the result lies within 1 to 1000.
  if (s.autotune_inputs.qty == 0) s.autotune_inputs.qty = 1;
  if (s.autotune_inputs.qty > 1000) s.autotune_inputs.qty = 1000;
  return s;
}

bool read_rip_performance_json(const json& value, RipPerformanceSettings& settings, std::string* error,
                               unsigned hardware_threads) {
  if (!value.is_object()) {
    if (error) *error = "rip_performance must be an object.";
    return false;
  }
  // Work on a copy of the current settings: a failure halfway leaves the caller's record
  // untouched, and a mode or switch missing from the JSON keeps its present value.
  RipPerformanceSettings s = settings;
  std::string text;
  bool present = false;
  if (!read_token(value, "mode", text, present, error, kPerformanceSection)) return false;
  if (present) s.mode = parse_parallel_mode(text);
  struct Switch {
    const char* key;
    TriState* field;
  };
  // The table points into the local copy s, so it has to be used up before s is moved from at the
  // end.
  for (const Switch& sw : {Switch{"parallel_sheets", &s.parallel_sheets}, Switch{"parallel_channels", &s.parallel_channels},
                           Switch{"parallel_rows", &s.parallel_rows}}) {
    if (!read_token(value, sw.key, text, present, error, kPerformanceSection)) return false;
    if (present) *sw.field = parse_tri_state(text);
  }
  // The limit of 1024 passed here is wider than the caps applied at the end, so a sheet_threads of
  // 100 that gets through is still lowered to 8.
  if (!json_read_nonnegative_int(value, "sheet_threads", s.sheet_threads, 1024, error, kPerformanceSection) ||
      !json_read_nonnegative_int(value, "channel_threads", s.channel_threads, 1024, error, kPerformanceSection) ||
      !json_read_nonnegative_int(value, "row_threads", s.row_threads, 1024, error, kPerformanceSection) ||
      !json_read_nonnegative_int(value, "max_concurrent_jobs", s.max_concurrent_jobs, 1024, error, kPerformanceSection)) {
    return false;
  }
  // The subsection may be absent, but when the key exists it must hold an object; a JSON null
  // fails too.
  if (const auto it = value.find("autotune"); it != value.end()) {
    if (!it->is_object()) {
      if (error) *error = "rip_performance.autotune must be an object.";
      return false;
    }
    if (!json_read_string_capped(*it, "generated_at", s.autotune.generated_at, error, kAutotune) ||
        !json_read_string_capped(*it, "machine", s.autotune.machine, error, kAutotune) ||
        !json_read_string_capped(*it, "workload", s.autotune.workload, error, kAutotune) ||
        !json_read_string_capped(*it, "case", s.autotune.case_name, error, kAutotune)) {
      return false;
    }
  }
  if (const auto it = value.find("autotune_inputs"); it != value.end()) {
    if (!it->is_object()) {
      if (error) *error = "rip_performance.autotune_inputs must be an object.";
      return false;
    }
    if (!json_read_string_capped(*it, "workload", s.autotune_inputs.workload, error, kInputs) ||
        !json_read_string_capped(*it, "folder_path", s.autotune_inputs.folder_path, error, kInputs) ||
        !json_read_string_capped(*it, "preset", s.autotune_inputs.preset, error, kInputs) ||
        !json_read_nonnegative_int(*it, "qty", s.autotune_inputs.qty, 1000, error, kInputs)) {
      return false;
    }
  }
  // The only write to the caller's record, reached after all the reads have succeeded.
  settings = normalize_rip_performance_settings(std::move(s), hardware_threads);
  return true;
}

// Normalising first keeps out-of-range values in memory from reaching the JSON, without altering
// the caller's record. With 4 hardware threads, a max_concurrent_jobs of 8 is written as 2.
json write_rip_performance_json(const RipPerformanceSettings& settings, unsigned hardware_threads) {
  const RipPerformanceSettings s = normalize_rip_performance_settings(settings, hardware_threads);
  json o = json::object();
  o["mode"] = parallel_mode_name(s.mode);
  o["parallel_sheets"] = tri_state_name(s.parallel_sheets);
  o["sheet_threads"] = s.sheet_threads;
  o["parallel_channels"] = tri_state_name(s.parallel_channels);
  o["channel_threads"] = s.channel_threads;
  o["parallel_rows"] = tri_state_name(s.parallel_rows);
  o["row_threads"] = s.row_threads;
  o["max_concurrent_jobs"] = s.max_concurrent_jobs;
  o["autotune"] = json{{"generated_at", s.autotune.generated_at},
                       {"machine", s.autotune.machine},
                       {"workload", s.autotune.workload},
                       {"case", s.autotune.case_name}};
  o["autotune_inputs"] = json{{"workload", s.autotune_inputs.workload},
                              {"folder_path", s.autotune_inputs.folder_path},
                              {"preset", s.autotune_inputs.preset},
                              {"qty", s.autotune_inputs.qty}};
  return o;
}

}  // namespace qor
