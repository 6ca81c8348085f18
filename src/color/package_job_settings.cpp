/*
 * Turns a job's settings into a JSON block and lays such a block over an existing job. Reading
 * starts from a copy of the fallback and overwrites it group by group: target and mode first, then
 * colour, sheet, choke, resampling and limits. A last repair pass runs over the merged job,
 * because a block may change one member while a related one still comes from the fallback. A bad
 * ICC intent is logged and the current one kept.
 */
#include "color/package_job_settings.h"

#include "core/logger.h"
#include "settings/job_settings_file.h"
#include "settings/json_members.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qor {
namespace {

using json = nlohmann::json;

float number_of(const json& v) { return json_number_to_float(v.get<double>()); }

// Lengths from a package: anything not above the bound (the bound itself
// included) becomes the bound.
void read_length(const json& o, const char* key, float bound, float& field) {
  if (const json* v = json_number_member(o, key)) {
    const float f = number_of(*v);
    // Written as "above the bound or else the bound" so that a NaN, which fails the comparison,
    // also ends at the bound. With a bound of 0.01, a width of 0 or -3 becomes 0.01 and 22 stays
    // 22.
    field = f > bound ? f : bound;
  }
}

void read_bool(const json& o, const char* key, const char* alias, bool& field) {
  if (const json* v = json_bool_member(o, key, alias)) field = v->get<bool>();
}

// The value must already be known to be a string, since get_ref throws on another type. The
// reference points into the JSON value and lives no longer than it.
const std::string& text_of(const json& v) { return v.get_ref<const std::string&>(); }

// The order matters: the board can force the head, the mode is looked up against the job holding
// both, and the channel map is worked out from the job with its new mode.
void read_target_and_mode(const json& o, JobSettings& r) {
  if (const json* v = json_string_member(o, "device_board")) {
    r.device_board = parse_device_board_key(text_of(*v));
    if (r.device_board == DeviceBoard::BYHX) r.print_head = PrintHead::i3200;
  }
  if (const json* v = json_string_member(o, "print_head")) {
    r.print_head = parse_print_head_key(text_of(*v));
    // Repeated after the head is read, so that a block naming both this board and another head
    // still ends with i3200.
    if (r.device_board == DeviceBoard::BYHX) r.print_head = PrintHead::i3200;
  }
  if (const json* v = json_string_member(o, "print_mode_id")) {
    const PrintMode* found = find_print_mode(r, text_of(*v));
    // An id that is not found for the new target gives that target's default mode, not the
    // fallback job's mode.
    r.print_mode = found ? *found : default_print_mode(r);
  } else {
    // Without an id the current mode is still resolved again, because the board or head may just
    // have changed under it.
    r.print_mode = resolve_print_mode(r, r.print_mode);
  }
  if (const auto it = o.find("output_channel_map"); it != o.end() && it->is_array()) {
    OutputChannelMap listed;
    for (const json& e : *it) {
      // Entries that are not strings are skipped, which moves later assignments up: a string, a
      // number and a string give a list of two.
      if (e.is_string()) listed.push_back(parse_output_channel_assignment(text_of(e)));
    }
    r.output_channel_map = effective_output_channel_map(r, listed);
  } else {
    r.output_channel_map = effective_output_channel_map(r, r.output_channel_map);
  }
  read_bool(o, "extra_output_channels_enabled", nullptr, r.extra_output_channels_enabled);
}

// The sheet width and maximum length stop at 0.01 so that they stay above zero, while the gap and
// the margins may be exactly 0.
void read_sheet(const json& o, JobSettings& r) {
  read_length(o, "nesting_gap_in", 0.0f, r.nesting_gap_in);
  read_length(o, "sheet_width_in", 0.01f, r.sheet_width_in);
  read_length(o, "max_length_in", 0.01f, r.max_length_in);
  read_length(o, "sheet_margin_left_in", 0.0f, r.sheet_margin_left_in);
  read_length(o, "sheet_margin_right_in", 0.0f, r.sheet_margin_right_in);
  read_length(o, "sheet_margin_top_in", 0.0f, r.sheet_margin_top_in);
  read_length(o, "sheet_margin_bottom_in", 0.0f, r.sheet_margin_bottom_in);
  if (const json* v = json_string_member(o, "sheet_placement_mode")) {
    r.sheet_placement_mode = parse_sheet_placement_mode_key(text_of(*v));
  }
}

void read_white_choke(const json& o, JobSettings& r) {
  read_bool(o, "white_choke_enabled", nullptr, r.white_choke_enabled);
  read_length(o, "white_choke_amount_px_at_300dpi", 0.0f, r.white_choke_amount_px_at_300dpi);
  if (const json* v = json_string_member(o, "white_choke_algorithm", "white_choke_strategy")) {
    r.white_choke_algorithm = parse_white_choke_algorithm_key(text_of(*v));
  }
  if (const json* v = json_number_member(o, "white_choke_adaptive_min_width_dots",
                                         "adaptive_white_choke_min_width_dots")) {
    // Clamped while still a double: rounding a huge value straight into an
    // int would be undefined; inside 1..16 the result is the same either way.
    const double d = v->get<double>();
    if (std::isfinite(d)) {
      // Rounds halves away from zero after the clamp: 2.5 gives 3, 0.2 gives 1 and 1e12 gives 16.
      // An infinite or NaN value never gets here and leaves the current width in place.
      r.white_choke_adaptive_min_width_dots = static_cast<std::int32_t>(std::round(std::clamp(d, 1.0, 16.0)));
    }
  }
  read_bool(o, "white_choke_adaptive_protect_light_enabled", "adaptive_white_choke_protect_light_enabled",
            r.white_choke_adaptive_protect_light_enabled);
  if (const json* v = json_number_member(o, "white_choke_adaptive_lightness_threshold",
                                         "adaptive_white_choke_lightness_threshold")) {
    const double d = v->get<double>();
    if (std::isfinite(d)) r.white_choke_adaptive_lightness_threshold = clamp_percent_or_85(json_number_to_float(d));
  }
}

void read_resampling_and_limits(const json& o, JobSettings& r) {
  if (const json* v = json_string_member(o, "color_resampling_mode", "color_resampling")) {
    r.color_resampling_mode = parse_resampling_mode_key(text_of(*v), ResamplingMode::smooth);
  }
  read_bool(o, "color_resampling_linear_light", nullptr, r.color_resampling_linear_light);
  if (const json* v = json_string_member(o, "white_resampling_mode", "white_resampling")) {
    r.white_resampling_mode = parse_resampling_mode_key(text_of(*v), ResamplingMode::smooth);
  }
  read_bool(o, "white_ink_limit_enabled", nullptr, r.white_ink_limit_enabled);
  // The three percentages are taken without a range check here; repair() passes them to
  // normalize_white_limits once all of them are in, so they are judged together.
  if (const json* v = json_number_member(o, "total_ink_budget_pct")) r.total_ink_budget_pct = number_of(*v);
  if (const json* v = json_number_member(o, "max_white_pct")) r.max_white_pct = number_of(*v);
  if (const json* v = json_number_member(o, "min_white_pct")) r.min_white_pct = number_of(*v);
}

// Works on the whole merged job, so it also touches values that came from the fallback and not
// from the block. The mode is resolved before the channel map, as in read_target_and_mode.
void repair(JobSettings& r) {
  normalize_white_limits(r);
  // Set whatever the fallback held; the block written by write_package_job_settings does not carry
  // this member.
  r.white_generation_mode = WhiteGenerationMode::SourceCoverage;
  r.print_mode = resolve_print_mode(r, r.print_mode);
  r.output_channel_map = effective_output_channel_map(r, r.output_channel_map);
  r.white_choke_algorithm = collapse_white_choke_algorithm(r.white_choke_algorithm);
  r.white_choke_adaptive_min_width_dots = clamp_choke_level(r.white_choke_adaptive_min_width_dots);
  r.white_choke_adaptive_lightness_threshold = clamp_percent_or_85(r.white_choke_adaptive_lightness_threshold);
  // Linear light is switched off with hard resampling, even when the block asks for both.
  if (r.color_resampling_mode == ResamplingMode::hard) r.color_resampling_linear_light = false;
}

}  // namespace

json write_package_job_settings(const JobSettings& job) {
  // The saved job file has the same members; a package leaves out the legacy
  // white generation mode and adds the print mode's label for the reader.
  const JobSettings j = normalize_job_settings(job);
  // Built from the normalized copy, so the label added below belongs to the same print mode as the
  // other members.
  json o = job_settings_to_json(j);
  o.erase("white_generation_mode");
  o["print_mode_display"] = j.print_mode.label;
  return o;
}

JobSettings read_package_job_settings(const json& block, const JobSettings& fallback) {
  JobSettings r = fallback;
  // This early return skips repair(), so the fallback comes back exactly as it was passed in.
  if (!block.is_object()) return r;
  read_target_and_mode(block, r);
  if (const auto it = block.find("icc"); it != block.end()) r.icc = read_package_color_settings(*it, r.icc);
  read_sheet(block, r);
  read_white_choke(block, r);
  read_resampling_and_limits(block, r);
  repair(r);
  return r;
}

IccSettings read_package_color_settings(const json& block, const IccSettings& fallback) {
  if (!block.is_object()) return fallback;
  IccSettings r = read_icc_json_object(block, fallback);
  // The shared reader takes any integer; a package keeps the current intent
  // unless the value is one of the four intents.
  r.intent = fallback.intent;
  const auto it = block.find("intent");
  if (it == block.end()) return r;
  // A number written with a fraction, such as 1.0, is not an integer to the JSON library and is
  // ignored as well.
  if (!it->is_number_integer()) {
    Logger::log(LogLevel::warn, "ColorConfigPackage: ignoring invalid ICC intent type in imported package.");
    return r;
  }
  // The value is read in the signedness it is stored in. Read as signed, an unsigned
  // 18446744073709551615 would turn into -1 and be logged wrongly.
  const bool is_unsigned = it->is_number_unsigned();
  const std::uint64_t u = is_unsigned ? it->get<std::uint64_t>() : 0;
  const std::int64_t i = is_unsigned ? 0 : it->get<std::int64_t>();
  // The range is tested at 64 bits before narrowing; cast first, 4294967297 would become 1 and
  // pass as a valid intent.
  if (is_unsigned ? u <= 3 : (i >= 0 && i <= 3)) {
    r.intent = static_cast<std::int32_t>(is_unsigned ? static_cast<std::int64_t>(u) : i);
  } else if (is_unsigned) {
    Logger::log(LogLevel::warn, "ColorConfigPackage: unsupported ICC intent value ", u,
                " in imported package; keeping fallback intent.");
  } else {
    Logger::log(LogLevel::warn, "ColorConfigPackage: unsupported ICC intent value ", i,
                " in imported package; keeping fallback intent.");
  }
  return r;
}

}  // namespace qor
