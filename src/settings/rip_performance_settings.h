#pragma once

// RIP performance section of the application settings ("rip_performance").

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

enum class ParallelMode : std::int32_t { auto_select = 0, manual = 1 };
enum class TriState : std::int32_t { auto_select = 0, disabled = 1, enabled = 2 };

struct RipPerformanceAutotuneInfo {
  std::string generated_at;
  std::string machine;
  std::string workload;
  std::string case_name;  // JSON key "case"

  friend bool operator==(const RipPerformanceAutotuneInfo&, const RipPerformanceAutotuneInfo&) = default;
};

struct RipPerformanceAutotuneInputs {
  std::string workload = "synthetic_mix";
  std::string folder_path;
  std::string preset = "smoke";
  std::uint32_t qty = 1;

  friend bool operator==(const RipPerformanceAutotuneInputs&, const RipPerformanceAutotuneInputs&) = default;
};

struct RipPerformanceSettings {
  ParallelMode mode = ParallelMode::auto_select;
  TriState parallel_sheets = TriState::auto_select;
  std::uint32_t sheet_threads = 0;
  TriState parallel_channels = TriState::auto_select;
  std::uint32_t channel_threads = 0;
  TriState parallel_rows = TriState::auto_select;
  std::uint32_t row_threads = 0;
  std::uint32_t max_concurrent_jobs = 0;
  RipPerformanceAutotuneInfo autotune;
  RipPerformanceAutotuneInputs autotune_inputs;

  friend bool operator==(const RipPerformanceSettings&, const RipPerformanceSettings&) = default;
};

// hardware_threads 0 means the cores this process may use (2 when nothing is known).
RipPerformanceSettings normalize_rip_performance_settings(RipPerformanceSettings settings,
                                                          unsigned hardware_threads);

std::string normalize_perf_token(std::string_view token);
ParallelMode parse_parallel_mode(std::string_view token);
const char* parallel_mode_name(ParallelMode mode);
TriState parse_tri_state(std::string_view token);
const char* tri_state_name(TriState state);
std::string autotune_preset_name(std::string_view token);
std::string autotune_workload_name(std::string_view token);

// On success the record receives the values read, normalised against
// `hardware_threads` (0: the cores this process may use); on failure it is untouched.
bool read_rip_performance_json(const nlohmann::json& value, RipPerformanceSettings& settings,
                               std::string* error, unsigned hardware_threads = 0);
nlohmann::json write_rip_performance_json(const RipPerformanceSettings& settings, unsigned hardware_threads = 0);

}  // namespace qor
