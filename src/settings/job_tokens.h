#pragma once

// Tokens of the job settings enumerations, the shared token normaliser and the
// small clamps used when job settings are repaired.

#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

struct JobSettings;

enum class ResamplingMode : std::int32_t { smooth = 0, hard = 1 };

enum class SheetPlacementMode : std::int32_t { AlignLeft = 0, AlignCenter = 1, AlignRight = 2 };

enum class WhiteChokeAlgorithm : std::int32_t {
  baseline = 0,
  legacy_same_grid_distance_mask = 1,
  production = 2,
  adaptive = 3,
};

// Kept only so that old "job_settings.json" files can be read; records in use
// always hold SourceCoverage.
enum class WhiteGenerationMode : std::int32_t { SourceCoverage = 0, SolidUnderbase = 1, InkBudget = 2 };

// Drops every byte up to and including the space, every '-', '.' and '_', and
// lower-cases A..Z; other bytes (0x80 and up included) pass unchanged.
std::string normalize_job_token(std::string_view token);

// One WARN line: "JobSettings: unknown <key> token '<token>'; using <default>."
void log_unknown_job_token(std::string_view key, std::string_view token, std::string_view default_name);

bool parse_resampling_mode(std::string_view token, ResamplingMode& mode);
ResamplingMode parse_resampling_mode_token(std::string_view token, std::string_view key, ResamplingMode fallback);
ResamplingMode parse_resampling_mode_key(std::string_view token, ResamplingMode fallback);
const char* resampling_mode_name(ResamplingMode mode);

bool parse_sheet_placement_mode(std::string_view token, SheetPlacementMode& mode);
SheetPlacementMode parse_sheet_placement_mode_token(std::string_view token, std::string_view key,
                                                    SheetPlacementMode fallback);
SheetPlacementMode parse_sheet_placement_mode_key(std::string_view token);
const char* sheet_placement_mode_name(SheetPlacementMode mode);

bool parse_white_choke_algorithm(std::string_view token, WhiteChokeAlgorithm& algorithm);
WhiteChokeAlgorithm parse_white_choke_algorithm_token(std::string_view token, std::string_view key,
                                                      WhiteChokeAlgorithm fallback);
WhiteChokeAlgorithm parse_white_choke_algorithm_key(std::string_view token);
const char* white_choke_algorithm_name(WhiteChokeAlgorithm algorithm);

// Exact, case-sensitive match of "SourceCoverage", "SolidUnderbase", "InkBudget";
// otherwise false with the mode set to SourceCoverage. Never logs.
bool parse_white_generation_mode(std::string_view token, WhiteGenerationMode& mode);

// Choke level shown to the operator (0..5) and the stored amount (0..2.5 px at 300 dpi).
float choke_level_to_px(int level);
int choke_px_to_level(float px, bool choke_enabled);

float clamp_percent(float value);
float clamp_percent_or_85(float value);
int clamp_choke_level(int value);
float clamp_white_choke_px(float value);

// Repairs total_ink_budget_pct, max_white_pct and min_white_pct in place.
void normalize_white_limits(JobSettings& settings);

// 3 stays adaptive, every other value becomes production.
WhiteChokeAlgorithm collapse_white_choke_algorithm(WhiteChokeAlgorithm algorithm);

}  // namespace qor
