/*
 * Turns the job settings file into a JobSettings record and back. A read starts from the defaults,
 * read_keys lays the keys of the document over them, finish repairs combinations that no single
 * key reveals, and the finished record is then compared with the raw document so that replaced
 * values are logged. When the file cannot be read or parsing throws, the result is the plain
 * defaults, and the cause is noted under the path. A write normalises the record first, turns it
 * into JSON and reports failure through its bool result and a log line.
 */
#include "settings/job_settings_file.h"

#include "platform/json_file_io.h"
#include "settings/job_settings_file_report.h"
#include "settings/json_members.h"
#include "settings/rip_settings.h"
#include "settings/rip_settings_file.h"
#include "settings/settings_file_problem.h"
#include "settings/settings_log.h"
#include "settings/sibling_files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qor {
namespace {

using json = nlohmann::json;

// The report narrows with json_number_to_float too and then compares floats exactly, so another
// conversion here would make it warn about values that were kept.
float narrow(double v) { return json_number_to_float(v); }

// Widening is exact, so narrowing on the next read restores the same float. The price is a longer
// number in the file: 0.01f is held as 0.009999999776482582.
double widen_job_number(float v) { return static_cast<double>(v); }

// On a null result the callers leave their field as it stands, which is how one bad key falls back
// without touching the others.
const json* pick_number(const json& o, const char* key, const char* alias = nullptr) {
  return json_number_member(o, key, alias);
}
const json* pick_bool(const json& o, const char* key, const char* alias = nullptr) {
  return json_bool_member(o, key, alias);
}
// Through `used` the caller learns which of the two spellings was found, so that the token parsers
// can be given the key as the file writes it.
const json* pick_string(const json& o, const char* key, const char* alias = nullptr, const char** used = nullptr) {
  return json_string_member(o, key, alias, used);
}

// NaN fails the comparison and so comes out as the bound, whereas std::max(v, bound) would let it
// through. With a bound of 0, -0.25 becomes 0 and 0.5 stays.
float bounded_below(float v, float bound) { return v >= bound ? v : bound; }

// A null alias means the key has no second spelling. The field is written only when a number is
// found, so a missing key keeps the default even if that lies below the bound.
void read_length(const json& o, const char* key, const char* alias, float bound, float& field) {
  if (const json* v = pick_number(o, key, alias)) field = bounded_below(narrow(v->get<double>()), bound);
}

// Does not write the mode itself, since finish sets SourceCoverage for every record. The one
// lasting effect is that InkBudget switches the white ink limit on; other legacy modes only leave
// a warning.
void migrate_white_generation_mode(const std::string& value, JobSettings& r) {
  WhiteGenerationMode mode = WhiteGenerationMode::SourceCoverage;
  if (!parse_white_generation_mode(value, mode)) {
    settings_log::warn("JobSettings: unknown legacy white_generation_mode '" + value +
                       "' ignored; using SourceCoverage.");
    return;
  }
  if (mode == WhiteGenerationMode::SourceCoverage) return;
  settings_log::warn("JobSettings: legacy white_generation_mode '" + value + "' migrated to SourceCoverage");
  if (mode == WhiteGenerationMode::InkBudget) {
    settings_log::warn("JobSettings: legacy InkBudget maps to white_ink_limit_enabled.");
    r.white_ink_limit_enabled = true;  // a boolean "white_ink_limit_enabled", read later, decides
  }
}

// Expects r to hold the defaults. The order matters: board, head, print mode and channel map come
// first because each is interpreted against the target read so far, and moving one up would
// resolve it for the wrong printer.
void read_keys(const json& o, JobSettings& r) {
  if (const json* v = pick_string(o, "device_board")) {
    r.device_board = parse_device_board_token(v->get_ref<const std::string&>(), "device_board", r.device_board);
  }
  if (r.device_board == DeviceBoard::BYHX) r.print_head = PrintHead::i3200;
  if (const json* v = pick_string(o, "print_head")) {
    r.print_head = parse_print_head_token(v->get_ref<const std::string&>(), "print_head", PrintHead::i3200);
  }
  // Overrules whatever print_head said, for example xp600, before the print mode and channel map
  // below are looked up for this target.
  if (r.device_board == DeviceBoard::BYHX) r.print_head = PrintHead::i3200;

  if (const json* v = pick_string(o, "print_mode_id")) {
    const auto& id = v->get_ref<const std::string&>();
    // A mode of the current target wins. Failing that, the id may name an i3200 mode, which is
    // then resolved for this target. An id found in neither list leaves the default mode, which
    // finish still resolves.
    if (const PrintMode* own = find_print_mode(r, id)) {
      r.print_mode = *own;
    } else if (const PrintMode* i3200 = find_i3200_print_mode(id)) {
      r.print_mode = resolve_print_mode(r, *i3200);
    }
  }

  if (const auto it = o.find("output_channel_map"); it != o.end()) {
    r.output_channel_map = read_output_channel_map_json(*it, r);
  } else {
    // The map already in r was made for the target of the defaults. The file may have changed
    // board or head since, so a missing key takes the default map of the new target instead.
    r.output_channel_map = default_output_channel_map(r);
  }
  if (const json* v = pick_bool(o, "extra_output_channels_enabled")) r.extra_output_channels_enabled = v->get<bool>();

  read_length(o, "nesting_gap_in", "repeated_file_gap_in", 0.0f, r.nesting_gap_in);
  // Width and length have a floor of 0.01 rather than 0, so a sheet never has a zero dimension
  // after this read; gap and margins may be 0.
  read_length(o, "sheet_width_in", nullptr, 0.01f, r.sheet_width_in);
  read_length(o, "max_length_in", nullptr, 0.01f, r.max_length_in);
  read_length(o, "sheet_margin_left_in", nullptr, 0.0f, r.sheet_margin_left_in);
  read_length(o, "sheet_margin_right_in", nullptr, 0.0f, r.sheet_margin_right_in);
  read_length(o, "sheet_margin_top_in", nullptr, 0.0f, r.sheet_margin_top_in);
  read_length(o, "sheet_margin_bottom_in", nullptr, 0.0f, r.sheet_margin_bottom_in);

  if (const json* v = pick_string(o, "sheet_placement_mode")) {
    r.sheet_placement_mode = parse_sheet_placement_mode_token(v->get_ref<const std::string&>(),
                                                              "sheet_placement_mode", SheetPlacementMode::AlignCenter);
  }
  // Merged over the colour settings r already has, so an object with only "intent" changes the
  // intent and keeps the profiles.
  if (const auto it = o.find("icc"); it != o.end() && it->is_object()) r.icc = read_icc_json_object(*it, r.icc);

  if (const json* v = pick_string(o, "white_generation_mode")) {
    migrate_white_generation_mode(v->get<std::string>(), r);
  }
  if (const json* v = pick_bool(o, "white_choke_enabled", "use_color_expansion_over_white")) {
    r.white_choke_enabled = v->get<bool>();
  }
  if (const json* v = pick_number(o, "white_choke_amount_px_at_300dpi", "expansion_amount_px_at_300dpi")) {
    r.white_choke_amount_px_at_300dpi = clamp_white_choke_px(narrow(v->get<double>()));
  }
  // Shared by the three token reads below. It is read only inside the branch of the pick that set
  // it.
  const char* used = nullptr;
  if (const json* v = pick_string(o, "white_choke_algorithm", "white_choke_strategy", &used)) {
    r.white_choke_algorithm = collapse_white_choke_algorithm(
        parse_white_choke_algorithm_token(v->get_ref<const std::string&>(), used, WhiteChokeAlgorithm::production));
  }
  if (const json* v = pick_number(o, "white_choke_adaptive_min_width_dots", "adaptive_white_choke_min_width_dots")) {
    const double d = v->get<double>();
    // Rounding comes first, then the clamp, and both before the cast, so the value fits an int:
    // 2.5 gives 3, 0 gives 1 and 40 gives 16. A non-finite number keeps the default, as casting
    // NaN to int is undefined.
    if (std::isfinite(d)) r.white_choke_adaptive_min_width_dots = static_cast<int>(std::clamp(std::round(d), 1.0, 16.0));
  }
  if (const json* v = pick_bool(o, "white_choke_adaptive_protect_light_enabled",
                                "adaptive_white_choke_protect_light_enabled")) {
    r.white_choke_adaptive_protect_light_enabled = v->get<bool>();
  }
  if (const json* v =
          pick_number(o, "white_choke_adaptive_lightness_threshold", "adaptive_white_choke_lightness_threshold")) {
    const double d = v->get<double>();
    if (std::isfinite(d)) r.white_choke_adaptive_lightness_threshold = clamp_percent_or_85(narrow(d));
  }
  if (const json* v = pick_string(o, "color_resampling_mode", "color_resampling", &used)) {
    r.color_resampling_mode =
        parse_resampling_mode_token(v->get_ref<const std::string&>(), used, ResamplingMode::smooth);
  }
  if (const json* v = pick_bool(o, "color_resampling_linear_light")) r.color_resampling_linear_light = v->get<bool>();
  if (const json* v = pick_string(o, "white_resampling_mode", "white_resampling", &used)) {
    r.white_resampling_mode =
        parse_resampling_mode_token(v->get_ref<const std::string&>(), used, ResamplingMode::smooth);
  }
  if (const json* v = pick_bool(o, "white_ink_limit_enabled")) r.white_ink_limit_enabled = v->get<bool>();
  // The three percentages are taken as read, because their limits depend on one another;
  // normalize_white_limits in finish sees them together.
  if (const json* v = pick_number(o, "total_ink_budget_pct")) r.total_ink_budget_pct = narrow(v->get<double>());
  if (const json* v = pick_number(o, "max_white_pct")) r.max_white_pct = narrow(v->get<double>());
  if (const json* v = pick_number(o, "min_white_pct")) r.min_white_pct = narrow(v->get<double>());
}

// Also runs on untouched defaults when the document is not an object. The mode and the map are
// settled for the target before the extra channels are decided, since that decision inspects the
// final map.
void finish(JobSettings& r) {
  normalize_white_limits(r);
  r.print_mode = resolve_print_mode(r, r.print_mode);
  r.output_channel_map = effective_output_channel_map(r, r.output_channel_map);
  // A true flag on a target that supports extras stands. In all other cases the map decides: a
  // false flag turns true if the map needs extras, and if it does not, the flag ends false and the
  // map is stripped of them.
  if (!(r.extra_output_channels_enabled && supports_extra_output_channels(r))) {
    r.extra_output_channels_enabled = channel_map_needs_extra_channels(r, r.output_channel_map);
    if (!r.extra_output_channels_enabled) {
      r.output_channel_map = output_channel_map_without_extras(r, r.output_channel_map);
    }
  }
  r.white_generation_mode = WhiteGenerationMode::SourceCoverage;
  r.white_choke_algorithm = collapse_white_choke_algorithm(r.white_choke_algorithm);
  r.white_choke_adaptive_min_width_dots = clamp_choke_level(r.white_choke_adaptive_min_width_dots);
  r.white_choke_adaptive_lightness_threshold = clamp_percent_or_85(r.white_choke_adaptive_lightness_threshold);
  // The report explains a changed linear light value by hard resampling alone, so another reason
  // for clearing it here needs a new rule text there.
  if (r.color_resampling_mode == ResamplingMode::hard) r.color_resampling_linear_light = false;
}

// The cause, not the wording of the line, identifies a state, so repeated reads of the same broken
// file do not repeat the error.
void log_job_settings_error_once(const std::string& path, const std::string& cause, const std::string& line) {
  if (note_settings_file_problem(path, cause)) settings_log::error(line);
}

}  // namespace

JobSettingsFileProblem job_settings_file_problem(const std::string& path) { return settings_file_problem(path); }

std::string job_settings_path() {
  return replace_settings_file_name(rip_settings_path(), "settings.json", "job_settings.json");
}

JobSettings load_job_settings(const RipSettings& app) {
  const IccSettings icc = load_icc_settings();
  return read_job_settings_file(job_settings_path(), app, icc);
}

JobSettings read_job_settings_file(const std::string& path, const RipSettings& app, const IccSettings& icc) {
  // Built before the try, so that both handlers and the final return can use it.
  const JobSettings defaults = make_default_job_settings(app, icc);
  try {
    json document;
    std::string error;
    bool missing = false;
    if (!read_json_file(path, 1048576, document, &error, &missing)) {
      // An absent file is a normal state: nothing is logged, and a problem noted earlier for this
      // path is dropped.
      if (missing) {
        clear_settings_file_problem(path);
      } else {
        log_job_settings_error_once(path, error, "JobSettings: falling back to defaults for '" + path + "': " + error);
      }
      return defaults;
    }
    // Worked on as a copy, so an exception halfway through read_keys returns clean defaults and
    // not a half-filled record.
    JobSettings r = defaults;
    if (document.is_object()) {
      read_keys(document, r);
      // Cleared only after the keys were read. Clearing first would forget a cause that read_keys
      // throws on each time, and every read would log it anew.
      clear_settings_file_problem(path);
    } else {
      // Not logged, as before; the caller hears of it through the problem.
      (void)note_settings_file_problem(path, settings_not_an_object_cause(document));
    }
    // Must precede the report, which compares the document with the values really in use.
    finish(r);
    warn_replaced_job_settings_values(document, r, path);
    return r;
  } catch (const std::exception& e) {
    const std::string cause = e.what();
    log_job_settings_error_once(path, cause, "JobSettings: parse failed for '" + path + "': " + cause);
  } catch (...) {
    log_job_settings_error_once(path, "unknown error", "JobSettings: parse failed for '" + path + "': unknown error");
  }
  return defaults;
}

// Members that are missing or of the wrong type keep the value of `base`; a value that is no
// object returns `base` unchanged.
IccSettings read_icc_json_object(const json& value, const IccSettings& base) {
  IccSettings r = base;
  if (!value.is_object()) return r;
  if (const json* v = pick_bool(value, "enabled")) r.enabled = v->get<bool>();
  if (const json* v = pick_string(value, "input_rgb_profile")) r.input_rgb_profile = v->get<std::string>();
  if (const json* v = pick_string(value, "input_cmyk_profile")) r.input_cmyk_profile = v->get<std::string>();
  if (const json* v = pick_string(value, "output_profile")) r.output_profile = v->get<std::string>();
  if (const auto it = value.find("output_profile_extra_channel_map"); it != value.end() && it->is_array()) {
    // An array replaces the whole list instead of adding to it, so an empty one empties it.
    // Entries that are not strings are skipped: ["a", 3, "b"] gives two names.
    r.output_profile_extra_channel_map.clear();
    for (const json& e : *it) {
      if (e.is_string()) r.output_profile_extra_channel_map.push_back(e.get<std::string>());
    }
  }
  // A number written as 1.0 is a float to the library and keeps the base intent. Signed and
  // unsigned integers are stored apart, hence the two getters.
  if (const auto it = value.find("intent"); it != value.end() && it->is_number_integer()) {
    // Taken as a 32-bit integer without a range check (the colour file's own
    // reader is the strict one).
    r.intent = static_cast<std::int32_t>(it->is_number_unsigned() ? static_cast<std::int64_t>(it->get<std::uint64_t>())
                                                                   : it->get<std::int64_t>());
  }
  if (const json* v = pick_bool(value, "use_bpc")) r.use_bpc = v->get<bool>();
  return r;
}

json write_icc_json_object(const IccSettings& icc) {
  json o = json::object();
  o["enabled"] = icc.enabled;
  o["input_rgb_profile"] = icc.input_rgb_profile;
  o["input_cmyk_profile"] = icc.input_cmyk_profile;
  o["output_profile"] = icc.output_profile;
  o["output_profile_extra_channel_map"] = icc.output_profile_extra_channel_map;
  o["intent"] = icc.intent;
  o["use_bpc"] = icc.use_bpc;
  return o;
}

// Normalises a copy, so the caller's record stays as it is and the file receives repaired values.
// Keys are written under their current names; a new field needs a line here, in read_keys and in
// the report.
json job_settings_to_json(const JobSettings& settings) {
  const JobSettings s = normalize_job_settings(settings);
  json o = json::object();
  o["device_board"] = device_board_name(s.device_board);
  o["print_head"] = print_head_name(s.print_head);
  // An empty id is replaced by the default mode of the target, so that the next read has an id to
  // look up.
  o["print_mode_id"] = s.print_mode.id.empty() ? default_print_mode(s).id : s.print_mode.id;
  o["output_channel_map"] = write_output_channel_map_json(effective_output_channel_map(s, s.output_channel_map));
  o["extra_output_channels_enabled"] = s.extra_output_channels_enabled;
  o["nesting_gap_in"] = widen_job_number(s.nesting_gap_in);
  o["sheet_width_in"] = widen_job_number(s.sheet_width_in);
  o["max_length_in"] = widen_job_number(s.max_length_in);
  o["sheet_margin_left_in"] = widen_job_number(s.sheet_margin_left_in);
  o["sheet_margin_right_in"] = widen_job_number(s.sheet_margin_right_in);
  o["sheet_margin_top_in"] = widen_job_number(s.sheet_margin_top_in);
  o["sheet_margin_bottom_in"] = widen_job_number(s.sheet_margin_bottom_in);
  o["sheet_placement_mode"] = sheet_placement_mode_name(s.sheet_placement_mode);
  o["icc"] = write_icc_json_object(s.icc);
  o["white_generation_mode"] = "SourceCoverage";
  o["white_choke_enabled"] = s.white_choke_enabled;
  o["white_choke_amount_px_at_300dpi"] = widen_job_number(s.white_choke_amount_px_at_300dpi);
  o["white_choke_algorithm"] = white_choke_algorithm_name(s.white_choke_algorithm);
  o["white_choke_adaptive_min_width_dots"] = s.white_choke_adaptive_min_width_dots;
  o["white_choke_adaptive_protect_light_enabled"] = s.white_choke_adaptive_protect_light_enabled;
  o["white_choke_adaptive_lightness_threshold"] = widen_job_number(s.white_choke_adaptive_lightness_threshold);
  const char* color = resampling_mode_name(s.color_resampling_mode);
  // Both spellings carry the same value, so a reader that knows just one of them gets the right
  // mode. read_keys asks for the longer name and has the shorter as its alias.
  o["color_resampling"] = color;
  o["color_resampling_mode"] = color;
  o["color_resampling_linear_light"] = s.color_resampling_linear_light;
  const char* white = resampling_mode_name(s.white_resampling_mode);
  o["white_resampling"] = white;
  o["white_resampling_mode"] = white;
  o["white_ink_limit_enabled"] = s.white_ink_limit_enabled;
  o["total_ink_budget_pct"] = widen_job_number(s.total_ink_budget_pct);
  o["max_white_pct"] = widen_job_number(s.max_white_pct);
  o["min_white_pct"] = widen_job_number(s.min_white_pct);
  return o;
}

bool save_job_settings(const JobSettings& settings) { return write_job_settings_file(job_settings_path(), settings); }

bool write_job_settings_file(const std::string& path, const JobSettings& settings) {
  // Normalising and building the JSON happen inside the try as well, so an exception from either
  // ends as a log line and false, like a failed write.
  try {
    std::string error;
    if (!write_json_file_atomic(path, job_settings_to_json(settings), 2, &error)) {
      settings_log::error("JobSettings: save failed for '" + path + "': " + error);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    settings_log::error("JobSettings: save failed for '" + path + "': " + e.what());
  } catch (...) {
    settings_log::error("JobSettings: save failed for '" + path + "': unknown error");
  }
  return false;
}

}  // namespace qor
