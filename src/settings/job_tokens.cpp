/*
 * Turns the words and numbers of job settings into enumeration values and bounded amounts, and
 * back into names. Apart from the white generation mode, a token is normalised and then compared
 * with fixed word lists by a bool parser that leaves its output alone on a miss. The _token
 * functions wrap that parser, log a miss and return the caller's fallback; the _key functions fix
 * the key named in the log line. Nothing is remembered between calls.
 */
#include "settings/job_tokens.h"

#include "settings/job_settings.h"
#include "settings/settings_log.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace qor {
namespace {

// Compares exactly, so the accepted words must be spelled as normalize_job_token leaves them:
// "hardedge" can match, "Hard-Edge" in a list never would.
bool token_in(const std::string& token, std::initializer_list<std::string_view> accepted) {
  for (std::string_view a : accepted) {
    if (token == a) return true;
  }
  return false;
}

}  // namespace

std::string normalize_job_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (char ch : token) {
    // The unsigned value matters: where char is signed, a byte such as 0xC3 would be negative,
    // pass the <= 32 test and be dropped.
    const auto b = static_cast<unsigned char>(ch);
    if (b <= 32 || ch == '-' || ch == '.' || ch == '_') continue;
    out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : ch);
  }
  return out;
}

void log_unknown_job_token(std::string_view key, std::string_view token, std::string_view default_name) {
  std::string message = "JobSettings: unknown ";
  message.append(key).append(" token '").append(token).append("'; using ").append(default_name).append(".");
  settings_log::warn(message);
}

bool parse_resampling_mode(std::string_view token, ResamplingMode& mode) {
  const std::string t = normalize_job_token(token);
  if (token_in(t, {"smooth", "bilinear", "area", "box", "soft"})) {
    mode = ResamplingMode::smooth;
    return true;
  }
  if (token_in(t, {"hard", "nearest", "nearestneighbor", "nearestneighbour", "edge", "hardedge"})) {
    mode = ResamplingMode::hard;
    return true;
  }
  return false;
}

// Returns a usable mode for whatever text comes in; a caller that must tell a miss from a match
// uses parse_resampling_mode instead.
ResamplingMode parse_resampling_mode_token(std::string_view token, std::string_view key, ResamplingMode fallback) {
  ResamplingMode mode = fallback;
  if (parse_resampling_mode(token, mode)) return mode;
  log_unknown_job_token(key, token, resampling_mode_name(fallback));
  return fallback;
}

ResamplingMode parse_resampling_mode_key(std::string_view token, ResamplingMode fallback) {
  return parse_resampling_mode_token(token, "resampling_mode", fallback);
}

const char* resampling_mode_name(ResamplingMode mode) {
  return mode == ResamplingMode::hard ? "hard" : "smooth";
}

bool parse_sheet_placement_mode(std::string_view token, SheetPlacementMode& mode) {
  const std::string t = normalize_job_token(token);
  if (token_in(t, {"left", "alignleft"})) {
    mode = SheetPlacementMode::AlignLeft;
    return true;
  }
  if (token_in(t, {"center", "centre", "aligncenter", "aligncentre"})) {
    mode = SheetPlacementMode::AlignCenter;
    return true;
  }
  if (token_in(t, {"right", "alignright"})) {
    mode = SheetPlacementMode::AlignRight;
    return true;
  }
  return false;
}

SheetPlacementMode parse_sheet_placement_mode_token(std::string_view token, std::string_view key,
                                                    SheetPlacementMode fallback) {
  SheetPlacementMode mode = fallback;
  if (parse_sheet_placement_mode(token, mode)) return mode;
  log_unknown_job_token(key, token, sheet_placement_mode_name(fallback));
  return fallback;
}

SheetPlacementMode parse_sheet_placement_mode_key(std::string_view token) {
  return parse_sheet_placement_mode_token(token, "sheet_placement_mode", SheetPlacementMode::AlignCenter);
}

// The names can be read back: "AlignLeft" normalises to "alignleft", which
// parse_sheet_placement_mode accepts. A value outside the enumeration prints as AlignCenter.
const char* sheet_placement_mode_name(SheetPlacementMode mode) {
  switch (mode) {
    case SheetPlacementMode::AlignLeft: return "AlignLeft";
    case SheetPlacementMode::AlignRight: return "AlignRight";
    default: return "AlignCenter";
  }
}

bool parse_white_choke_algorithm(std::string_view token, WhiteChokeAlgorithm& algorithm) {
  const std::string t = normalize_job_token(token);
  if (t == "baseline") {
    algorithm = WhiteChokeAlgorithm::baseline;
    return true;
  }
  if (token_in(t, {"distancemask", "distmask", "samegrid", "experimental", "distancemaskexperimental",
                   "experimentaldistancemask", "samegriddistancemask", "distancemasksamegrid",
                   "distancemaskexperimentalsamegrid"})) {
    algorithm = WhiteChokeAlgorithm::legacy_same_grid_distance_mask;
    return true;
  }
  // The word "default" selects production here, while parse_white_choke_algorithm_key falls back
  // to baseline for a word it does not know.
  if (token_in(t, {"production", "prod", "default", "device", "devicedomain", "devicedomainchoke",
                   "deviceexperimental", "devicedomainexperimental", "ripdomain", "ripdomainexperimental"})) {
    algorithm = WhiteChokeAlgorithm::production;
    return true;
  }
  if (token_in(t, {"adaptive", "adaptivewhite", "adaptivechoke", "adaptivewhitechoke"})) {
    algorithm = WhiteChokeAlgorithm::adaptive;
    return true;
  }
  return false;
}

WhiteChokeAlgorithm parse_white_choke_algorithm_token(std::string_view token, std::string_view key,
                                                      WhiteChokeAlgorithm fallback) {
  WhiteChokeAlgorithm algorithm = fallback;
  if (parse_white_choke_algorithm(token, algorithm)) return algorithm;
  log_unknown_job_token(key, token, white_choke_algorithm_name(fallback));
  return fallback;
}

WhiteChokeAlgorithm parse_white_choke_algorithm_key(std::string_view token) {
  return parse_white_choke_algorithm_token(token, "white_choke_algorithm", WhiteChokeAlgorithm::baseline);
}

const char* white_choke_algorithm_name(WhiteChokeAlgorithm algorithm) {
  switch (algorithm) {
    case WhiteChokeAlgorithm::baseline: return "baseline";
    case WhiteChokeAlgorithm::legacy_same_grid_distance_mask: return "legacy_same_grid_distance_mask";
    case WhiteChokeAlgorithm::adaptive: return "adaptive";
    default: return "production";
  }
}

bool parse_white_generation_mode(std::string_view token, WhiteGenerationMode& mode) {
  if (token == "SourceCoverage") {
    mode = WhiteGenerationMode::SourceCoverage;
    return true;
  }
  if (token == "SolidUnderbase") {
    mode = WhiteGenerationMode::SolidUnderbase;
    return true;
  }
  if (token == "InkBudget") {
    mode = WhiteGenerationMode::InkBudget;
    return true;
  }
  // Unlike the other parsers here, a miss overwrites the output, so a caller cannot preset its own
  // fallback in it.
  mode = WhiteGenerationMode::SourceCoverage;
  return false;
}

// Each level is half a pixel: level 3 gives 1.5, and level 9 is first cut to 5 and gives 2.5.
float choke_level_to_px(int level) {
  return static_cast<float>(std::clamp(level, 0, 5)) * 0.5f;
}

// Inverse of choke_level_to_px for the amounts that function produces; amounts in between go to
// the nearest level. 1.3 px scales to 2.6 and gives level 3, 0.25 px scales to 0.5 and gives 1,
// 0.2 px gives 0.
int choke_px_to_level(float px, bool choke_enabled) {
  // Written as a negated comparison so that NaN also ends up at level 0.
  if (!choke_enabled || !(px > 0.0f)) return 0;
  const double scaled = std::round(static_cast<double>(px) * 2.0);  // halves away from zero
  // Must come before the cast: converting a huge or infinite double to int is undefined.
  if (!(scaled < 5.0)) return 5;
  return std::max(0, static_cast<int>(scaled));
}

// Infinity gives 0 here, not 100, because it is caught before the clamp; NaN would pass through
// std::clamp unchanged.
float clamp_percent(float value) {
  if (!std::isfinite(value)) return 0.0f;
  return std::clamp(value, 0.0f, 100.0f);
}

float clamp_percent_or_85(float value) {
  if (!std::isfinite(value)) return 85.0f;
  return std::clamp(value, 0.0f, 100.0f);
}

int clamp_choke_level(int value) { return std::clamp(value, 1, 16); }

// NaN is handed back for the caller to deal with, and choke_px_to_level reads it as level 0.
// Infinities are clamped like other numbers, to 0 or 2.5.
float clamp_white_choke_px(float value) {
  if (std::isnan(value)) return value;
  return std::clamp(value, 0.0f, 2.5f);
}

void normalize_white_limits(JobSettings& s) {
  // One value above 100 discards all three, not just itself: budget 120, max 80, min 40 becomes
  // 50, 100, 60. NaN compares false here and is turned into 0 by clamp_percent below.
  if (s.total_ink_budget_pct > 100.0f || s.max_white_pct > 100.0f || s.min_white_pct > 100.0f) {
    s.total_ink_budget_pct = 50.0f;
    s.max_white_pct = 100.0f;
    s.min_white_pct = 60.0f;
    return;
  }
  s.total_ink_budget_pct = clamp_percent(s.total_ink_budget_pct);
  s.max_white_pct = clamp_percent(s.max_white_pct);
  s.min_white_pct = clamp_percent(s.min_white_pct);
  // Runs after the clamps, so both sides are finite. The maximum wins: min 70 with max 40 becomes
  // min 40.
  if (s.min_white_pct > s.max_white_pct) s.min_white_pct = s.max_white_pct;
}

WhiteChokeAlgorithm collapse_white_choke_algorithm(WhiteChokeAlgorithm algorithm) {
  return algorithm == WhiteChokeAlgorithm::adaptive ? WhiteChokeAlgorithm::adaptive
                                                    : WhiteChokeAlgorithm::production;
}

}  // namespace qor
