/*
 * Logs a warning for values of a job settings file that were not taken as written. It is given the
 * raw document and the finished record and works backwards: a value of the wrong type, or one that
 * differs from the record, was replaced, and the rule that explains it is named along with both
 * values. It changes no settings. The limits appear here only as text, so a limit changed in the
 * reader or the normalisation has to be changed here too. The group functions do not depend on one
 * another; their order only sets the order of the log lines.
 */
#include "settings/job_settings_file_report.h"

#include "settings/job_tokens.h"
#include "settings/json_members.h"
#include "settings/output_channels.h"
#include "settings/print_modes.h"
#include "settings/settings_log.h"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <locale>
#include <sstream>

namespace qor {
namespace {

using json = nlohmann::json;
using TypeTest = bool (json::*)() const noexcept;

// Counts the dots as well: a value of 200 characters is logged as its first 77 and "...".
constexpr std::size_t kShownChars = 80;

// The value as the file holds it, in ASCII and cut short when long, so one
// odd value cannot flood or break the log line.
std::string shown(const json& value) {
  // The third argument escapes everything beyond ASCII, so the cut below cannot split a character.
  // The replace handler keeps invalid UTF-8 from throwing; an exception here would reach the
  // reader's handler and turn a good record into defaults.
  std::string text = value.dump(-1, ' ', true, json::error_handler_t::replace);
  if (text.size() > kShownChars) {
    text.resize(kShownChars - 3);
    text += "...";
  }
  return text;
}

// Numbers as the report lines of the programs write them: six significant
// digits, so a float read from 0.01 shows as 0.01.
std::string number(double value) {
  std::ostringstream os;
  // The global locale could bring a decimal comma or digit grouping; the classic one writes 0.5 as
  // the file does.
  os.imbue(std::locale::classic());
  os << value;
  return os.str();
}

// Goes through JSON so that a value in use is escaped and shortened just like the value read.
std::string quoted(const std::string& text) { return shown(json(text)); }
std::string boolean(bool value) { return value ? "true" : "false"; }

std::string printer_name(const PrinterTarget& target) {
  return std::string(device_board_name(target.device_board)) + " " + print_head_name(target.print_head);
}

// Keeps a reference to the document, which must therefore outlive it, and the pointers its methods
// return point into that document.
class Report {
 public:
  Report(const json& document, const std::string& path) : document_(document), in_(" in '" + path + "' ") {}

  // A key holding JSON null is present, so it gives a pointer and not nullptr, and later fails the
  // type tests and is reported.
  const json* member(const char* key) const {
    const auto it = document_.find(key);
    return it == document_.end() ? nullptr : &*it;
  }

  // `in_` brings its own spaces. A width of 0 gives "JobSettings: sheet_width_in in '<path>' must
  // be at least 0.01; read 0, using 0.01."
  void warn(const std::string& key, const std::string& rule, const json& read, const std::string& used) const {
    settings_log::warn("JobSettings: " + key + in_ + rule + "; read " + shown(read) + ", using " + used + ".");
  }

  // Each of the keys present with another type than the reader takes is
  // reported with the value used in its place; returns the first one of the
  // right type, the one the reader took.
  std::pair<const char*, const json*> typed(std::initializer_list<const char*> keys, TypeTest is_type,
                                            const char* rule, const std::string& used) const {
    std::pair<const char*, const json*> taken{nullptr, nullptr};
    for (const char* key : keys) {
      const json* v = member(key);
      if (v == nullptr) continue;
      if (((*v).*is_type)()) {
        // Keys are listed in the reader's order of preference. If the first holds a string and the
        // alias a number, the first is reported and the alias taken; if both are right, the second
        // is passed over silently.
        if (taken.second == nullptr) taken = {key, v};
      } else {
        warn(key, rule, *v, used);
      }
    }
    return taken;
  }

  std::pair<const char*, const json*> number_key(std::initializer_list<const char*> keys, float used) const {
    return typed(keys, &json::is_number, "must be a number", number(used));
  }
  std::pair<const char*, const json*> bool_key(std::initializer_list<const char*> keys, bool used) const {
    return typed(keys, &json::is_boolean, "must be a boolean", boolean(used));
  }
  std::pair<const char*, const json*> string_key(std::initializer_list<const char*> keys,
                                                 const std::string& used) const {
    return typed(keys, &json::is_string, "must be a string", quoted(used));
  }

  // A number the reader kept within bounds: reported when what it kept is not what was read.
  void bounded(std::initializer_list<const char*> keys, float used, const std::string& rule) const {
    const auto [key, v] = number_key(keys, used);
    // The read value is narrowed before the exact comparison. As a double, 0.01 would differ from
    // the 0.01f in use and be reported although it was kept. A gap of -1 differs from the 0 in use
    // and is.
    if (v != nullptr && json_number_to_float(v->get<double>()) != used) warn(key, rule, *v, number(used));
  }

 private:
  const json& document_;
  std::string in_;
};

void report_target_and_mode(const Report& r, const JobSettings& used) {
  r.string_key({"device_board"}, device_board_name(used.device_board));
  const auto [head_key, head] = r.string_key({"print_head"}, print_head_name(used.print_head));
  if (head != nullptr && used.device_board == DeviceBoard::BYHX) {
    const std::string token = normalize_job_token(head->get_ref<const std::string&>());
    // These are the tokens of the other heads, which the reader overrules on this board; i3200
    // matches what is in use and needs no line.
    if (token == "i1600" || token == "xp600") {
      r.warn(head_key, "must be i3200 on the BYHX board", *head, quoted(print_head_name(used.print_head)));
    }
  }
  const auto [mode_key, mode] = r.string_key({"print_mode_id"}, used.print_mode.id);
  // Covers both ways an id can change: it was not found at all, or it named an i3200 mode that was
  // resolved to another one for this target.
  if (mode != nullptr && mode->get_ref<const std::string&>() != used.print_mode.id) {
    r.warn(mode_key, "must name a print mode of " + printer_name(used), *mode, quoted(used.print_mode.id));
  }
}

void report_channels(const Report& r, const JobSettings& used) {
  if (const json* map = r.member("output_channel_map")) {
    // Checks the form alone. An empty array passes, and the loop stops at the first entry that is
    // no string.
    bool names_only = map->is_array();
    for (std::size_t i = 0; names_only && i < map->size(); ++i) names_only = (*map)[i].is_string();
    if (!names_only) {
      r.warn("output_channel_map", "must be an array of channel names", *map,
             shown(write_output_channel_map_json(used.output_channel_map)));
    }
  }
  const auto [key, extra] = r.bool_key({"extra_output_channels_enabled"}, used.extra_output_channels_enabled);
  if (extra != nullptr && extra->get<bool>() != used.extra_output_channels_enabled) {
    // The direction of the change gives the reason. finish turns false into true only when the map
    // needs extras, and it leaves true alone on a target that supports them, so a true that became
    // false points to the target.
    r.warn(key,
           used.extra_output_channels_enabled ? "must be true while output_channel_map uses extra channels"
                                              : "must be false on " + printer_name(used),
           *extra, boolean(used.extra_output_channels_enabled));
  }
}

void report_lengths(const Report& r, const JobSettings& used) {
  // The bounds in these texts repeat those passed to read_length and have to stay in step with
  // them.
  r.bounded({"nesting_gap_in", "repeated_file_gap_in"}, used.nesting_gap_in, "must be at least 0");
  r.bounded({"sheet_width_in"}, used.sheet_width_in, "must be at least 0.01");
  r.bounded({"max_length_in"}, used.max_length_in, "must be at least 0.01");
  r.bounded({"sheet_margin_left_in"}, used.sheet_margin_left_in, "must be at least 0");
  r.bounded({"sheet_margin_right_in"}, used.sheet_margin_right_in, "must be at least 0");
  r.bounded({"sheet_margin_top_in"}, used.sheet_margin_top_in, "must be at least 0");
  r.bounded({"sheet_margin_bottom_in"}, used.sheet_margin_bottom_in, "must be at least 0");
  r.string_key({"sheet_placement_mode"}, sheet_placement_mode_name(used.sheet_placement_mode));
}

void report_icc(const Report& r, const IccSettings& used) {
  const json* icc = r.member("icc");
  if (icc == nullptr) return;
  if (!icc->is_object()) {
    // For a value that is no object, the reader keeps the colour settings it started from, so
    // their source is named instead of listing them.
    r.warn("icc", "must be an object", *icc, "the settings of icc_settings.json");
    return;
  }
  // Only types are checked, since the reader takes a member of the right type as it is. An absent
  // member is silent.
  auto check = [&](const char* key, TypeTest is_type, const char* rule, const std::string& value) {
    const auto it = icc->find(key);
    if (it != icc->end() && !((*it).*is_type)()) r.warn(std::string("icc.") + key, rule, *it, value);
  };
  check("enabled", &json::is_boolean, "must be a boolean", boolean(used.enabled));
  check("input_rgb_profile", &json::is_string, "must be a string", quoted(used.input_rgb_profile));
  check("input_cmyk_profile", &json::is_string, "must be a string", quoted(used.input_cmyk_profile));
  check("output_profile", &json::is_string, "must be a string", quoted(used.output_profile));
  if (const auto it = icc->find("output_profile_extra_channel_map"); it != icc->end()) {
    bool strings_only = it->is_array();
    for (std::size_t i = 0; strings_only && i < it->size(); ++i) strings_only = (*it)[i].is_string();
    if (!strings_only) {
      // The list shown is what the reader kept: for ["a", 3] the line says that ["a"] is used.
      r.warn("icc.output_profile_extra_channel_map", "must be an array of strings", *it,
             shown(json(used.output_profile_extra_channel_map)));
    }
  }
  check("intent", &json::is_number_integer, "must be an integer", std::to_string(used.intent));
  check("use_bpc", &json::is_boolean, "must be a boolean", boolean(used.use_bpc));
}

void report_white(const Report& r, const JobSettings& used) {
  // Only the type is tested. Legacy and unknown mode names were already logged by
  // migrate_white_generation_mode.
  r.string_key({"white_generation_mode"}, "SourceCoverage");
  r.bool_key({"white_choke_enabled", "use_color_expansion_over_white"}, used.white_choke_enabled);
  r.bounded({"white_choke_amount_px_at_300dpi", "expansion_amount_px_at_300dpi"},
            used.white_choke_amount_px_at_300dpi, "must be in range 0..2.5");

  const std::string algorithm = white_choke_algorithm_name(used.white_choke_algorithm);
  const auto [algorithm_key, token] = r.string_key({"white_choke_algorithm", "white_choke_strategy"}, algorithm);
  WhiteChokeAlgorithm read = WhiteChokeAlgorithm::production;
  // An unknown token has been reported by its parser already.
  if (token != nullptr && parse_white_choke_algorithm(token->get_ref<const std::string&>(), read) &&
      read != used.white_choke_algorithm) {
    r.warn(algorithm_key, "must be production or adaptive", *token, quoted(algorithm));
  }

  const auto [width_key, width] = r.number_key({"white_choke_adaptive_min_width_dots",
                                                "adaptive_white_choke_min_width_dots"},
                                               static_cast<float>(used.white_choke_adaptive_min_width_dots));
  // Compared as doubles, not by range: 2.5 lies within 1..16 but was rounded to 3 and is reported,
  // while 3.0 equals 3 and is not.
  if (width != nullptr && width->get<double>() != used.white_choke_adaptive_min_width_dots) {
    r.warn(width_key, "must be a whole number in range 1..16", *width,
           std::to_string(used.white_choke_adaptive_min_width_dots));
  }
  r.bool_key({"white_choke_adaptive_protect_light_enabled", "adaptive_white_choke_protect_light_enabled"},
             used.white_choke_adaptive_protect_light_enabled);
  r.bounded({"white_choke_adaptive_lightness_threshold", "adaptive_white_choke_lightness_threshold"},
            used.white_choke_adaptive_lightness_threshold, "must be in range 0..100");
}

void report_resampling(const Report& r, const JobSettings& used) {
  r.string_key({"color_resampling_mode", "color_resampling"}, resampling_mode_name(used.color_resampling_mode));
  const auto [key, linear] = r.bool_key({"color_resampling_linear_light"}, used.color_resampling_linear_light);
  // The reader takes a boolean as written, and only finish changes it afterwards, for hard
  // resampling, so a difference here has that one cause.
  if (linear != nullptr && linear->get<bool>() != used.color_resampling_linear_light) {
    r.warn(key, "must be false with hard colour resampling", *linear, boolean(used.color_resampling_linear_light));
  }
  r.string_key({"white_resampling_mode", "white_resampling"}, resampling_mode_name(used.white_resampling_mode));
}

void report_ink_limit(const Report& r, const JobSettings& used) {
  r.bool_key({"white_ink_limit_enabled"}, used.white_ink_limit_enabled);
  struct Percent {
    const char* key;
    float used;
    const json* read;
  };
  Percent percents[] = {{"total_ink_budget_pct", used.total_ink_budget_pct, nullptr},
                        {"max_white_pct", used.max_white_pct, nullptr},
                        {"min_white_pct", used.min_white_pct, nullptr}};
  bool reset = false;  // one value above 100 puts all three back to their defaults
  // All three values are read before any is judged, because a last one above 100 also explains why
  // the first two changed. With max 120 and min 80, and a reset to 100 and 60, both are reported
  // under the reset rule.
  for (Percent& p : percents) {
    p.read = r.number_key({p.key}, p.used).second;
    reset = reset || (p.read != nullptr && json_number_to_float(p.read->get<double>()) > 100.0f);
  }
  for (const Percent& p : percents) {
    if (p.read == nullptr) continue;
    const float value = json_number_to_float(p.read->get<double>());
    // Values equal to the one in use need no line, even when a reset took place.
    if (value == p.used) continue;
    // The order of the tests matters. Once a reset and a negative value are ruled out, the change
    // left to explain is a minimum above the maximum, such as 70 against 40.
    const char* rule = reset ? "must be in range 0..100 (one above 100 resets all three ink limits)"
                       : value < 0.0f ? "must be in range 0..100"
                                      : "must not be above max_white_pct";
    r.warn(p.key, rule, *p.read, number(p.used));
  }
}

}  // namespace

// `used` must be the record after finish; an earlier state would hide the repairs made there. A
// document that is no object has no keys to compare, and the reader notes that case as a file
// problem.
void warn_replaced_job_settings_values(const json& document, const JobSettings& used, const std::string& path) {
  if (!document.is_object()) return;
  const Report r(document, path);
  // In the order the reader takes the keys.
  report_target_and_mode(r, used);
  report_channels(r, used);
  report_lengths(r, used);
  report_icc(r, used.icc);
  report_white(r, used);
  report_resampling(r, used);
  report_ink_limit(r, used);
}

}  // namespace qor
