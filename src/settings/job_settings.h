#pragma once

// The per-job print setup, its override record and its normalisation.

#include "settings/icc_settings.h"
#include "settings/job_tokens.h"
#include "settings/output_channels.h"
#include "settings/print_modes.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace qor {

struct RipSettings;

// Begins with the printer target, so a JobSettings is passed wherever a
// PrinterTarget is wanted.
struct JobSettings : PrinterTarget {
  PrintMode print_mode{"", "", 720, 1800, 6, 2};
  IccSettings icc;
  OutputChannelMap output_channel_map;
  bool extra_output_channels_enabled = false;
  float nesting_gap_in = 0.5f;
  float sheet_width_in = 23.0f;
  float max_length_in = 120.0f;
  float sheet_margin_left_in = 0.0f;
  float sheet_margin_right_in = 0.0f;
  float sheet_margin_top_in = 0.0f;
  float sheet_margin_bottom_in = 0.0f;
  SheetPlacementMode sheet_placement_mode = SheetPlacementMode::AlignCenter;
  WhiteGenerationMode white_generation_mode = WhiteGenerationMode::SourceCoverage;
  bool white_choke_enabled = true;
  float white_choke_amount_px_at_300dpi = 0.5f;
  WhiteChokeAlgorithm white_choke_algorithm = WhiteChokeAlgorithm::production;
  std::int32_t white_choke_adaptive_min_width_dots = 1;
  bool white_choke_adaptive_protect_light_enabled = true;
  float white_choke_adaptive_lightness_threshold = 85.0f;
  ResamplingMode color_resampling_mode = ResamplingMode::smooth;
  bool color_resampling_linear_light = false;
  ResamplingMode white_resampling_mode = ResamplingMode::smooth;
  bool white_ink_limit_enabled = false;
  float total_ink_budget_pct = 50.0f;
  float max_white_pct = 100.0f;
  float min_white_pct = 60.0f;

  const PrinterTarget& target() const { return *this; }

  friend bool operator==(const JobSettings&, const JobSettings&) = default;
};

// The gap every nester and the sheet labels keep between items: the job's,
// a negative one as none.
inline float nest_gap_in(const JobSettings& job) { return std::max(job.nesting_gap_in, 0.0f); }

enum class IccOverrideMode : std::int32_t { Inherit = 0, Disable = 1, Replace = 2 };

// The fields of one file row or nest that differ from the default record.
struct JobSettingsOverride {
  std::optional<PrinterTarget> target;
  std::optional<PrintMode> print_mode;
  IccOverrideMode icc_mode = IccOverrideMode::Inherit;
  std::optional<IccSettings> icc;
  std::optional<OutputChannelMap> output_channel_map;
  std::optional<bool> extra_output_channels_enabled;
  std::optional<float> nesting_gap_in;
  std::optional<float> sheet_width_in;
  std::optional<float> max_length_in;
  std::optional<float> sheet_margin_left_in;
  std::optional<float> sheet_margin_right_in;
  std::optional<float> sheet_margin_top_in;
  std::optional<float> sheet_margin_bottom_in;
  std::optional<SheetPlacementMode> sheet_placement_mode;
  std::optional<WhiteGenerationMode> white_generation_mode;
  std::optional<bool> white_choke_enabled;
  std::optional<float> white_choke_amount_px_at_300dpi;
  std::optional<WhiteChokeAlgorithm> white_choke_algorithm;
  std::optional<std::int32_t> white_choke_adaptive_min_width_dots;
  std::optional<bool> white_choke_adaptive_protect_light_enabled;
  std::optional<float> white_choke_adaptive_lightness_threshold;
  std::optional<ResamplingMode> color_resampling_mode;
  std::optional<bool> color_resampling_linear_light;
  std::optional<ResamplingMode> white_resampling_mode;
  std::optional<bool> white_ink_limit_enabled;
  std::optional<float> total_ink_budget_pct;
  std::optional<float> max_white_pct;
  std::optional<float> min_white_pct;

  friend bool operator==(const JobSettingsOverride&, const JobSettingsOverride&) = default;
};

JobSettings make_default_job_settings(const RipSettings& app, const IccSettings& icc);

// The effective record: the base with the override (if any) applied, repaired and clamped.
JobSettings normalize_job_settings(const JobSettings& base);
JobSettings normalize_job_settings(const JobSettings& base, const JobSettingsOverride& override_fields);
JobSettings normalize_job_settings(const JobSettings& base, const JobSettingsOverride* override_fields);

JobSettingsOverride make_job_settings_override(const JobSettings& base, const JobSettings& value);
bool job_settings_override_is_set(const JobSettingsOverride& override_fields);

// Ink-curve channel indices that linearization covers: 0..4, then the spot and
// fluorescent codes of the map in the order of their first slot.
std::vector<int> linearization_channel_list(const JobSettings& settings);

}  // namespace qor
