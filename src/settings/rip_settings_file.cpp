/*
 * Moves the settings record between memory and a JSON file. A load resolves the path, reads the
 * file and runs the strict parser; if a step refuses, the caller gets a whole default record
 * instead of a half-read one. A save builds the JSON, runs the same parser over it as a check and
 * only then replaces the file. Reader and writer share the problem memo, keyed by path: a read
 * sets or clears the entry, and the writer looks it up before it overwrites. The parser and the
 * serialiser must stay in step, because a value that one writes and the other refuses blocks every
 * save.
 */
#include "settings/rip_settings_file.h"

#include "core/ascii_text.h"
#include "core/display_units.h"
#include "platform/app_dirs.h"
#include "platform/json_file_io.h"
#include "settings/settings_file_problem.h"
#include "settings/settings_log.h"
#include "settings/settings_validators.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

namespace qor {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::uint64_t kSettingsFileCap = 1048576;

// Returns false so that a refusing check can set the message and leave in one return statement. A
// null `error` drops the message.
bool rip_file_failed(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// The round trip through the parser and back to a name means that the record and the file hold a
// spelling that display_units_name produces, whatever text came in.
std::string canonical_units(const std::string& text) { return display_units_name(parse_display_units(text)); }

// Fills the new path from the legacy file, but only while nothing exists there, so settings
// already saved under the new path win. A failed copy is logged and otherwise ignored: the caller
// still uses the new path, and a read that finds no file there gives the defaults.
void migrate_legacy_settings(const std::string& new_path) {
  std::error_code ec;
  const fs::file_status st = fs::status(new_path, ec);
  // A status error does not end the migration; it goes on to the copy, where skip_existing still
  // protects a file that is there after all.
  if (!ec && fs::exists(st)) return;
  // Looked up, not prepared: a run must not leave an empty folder of the
  // former name behind.
  const AppDirResult legacy = existing_app_config_file_path("QOR_RIP", "settings.json");
  if (!legacy.ok || legacy.path.empty()) return;
  std::error_code legacy_ec;
  // symlink_status looks at the link itself, so a dangling link counts as present here. The copy
  // then fails and leaves a warning, where a plain absence stays silent.
  if (!fs::exists(fs::symlink_status(legacy.path, legacy_ec)) || legacy_ec) return;
  std::error_code copy_ec;
  // With skip_existing, a file that another process creates after the check above is left alone,
  // and that is not reported as an error.
  fs::copy_file(legacy.path, new_path, fs::copy_options::skip_existing, copy_ec);
  if (copy_ec) {
    settings_log::warn("RipSettings: could not migrate legacy settings from '" + legacy.path + "' to '" + new_path +
                       "': " + copy_ec.message());
  }
}

}  // namespace

// Never refuses: a text it does not know, the empty one included, becomes "box". Case is ignored,
// so "Grouped" gives "vector_grouped". Reader and writer both pass through here, so an old
// "contour" is loaded, and later saved, as "vector".
std::string canonical_nest_mode(std::string_view text) {
  const std::string t = to_lower_ascii(std::string(text));
  if (t == "vector" || t == "contour" || t == "experimental_contour") return "vector";
  if (t == "vector_grouped" || t == "grouped_vector" || t == "group" || t == "grouped" || t == "group_nest") {
    return "vector_grouped";
  }
  return "box";
}

std::string parse_nesting_mode_name(std::string_view text) { return canonical_nest_mode(text); }

// The legacy copy runs before the path is handed out, so the first read of a new installation
// already finds the migrated file. Path trouble is logged here, but a non-empty path is returned
// all the same, and the read or write that follows reports its own failure.
std::string rip_settings_path() {
  const AppDirResult r = app_config_file_path(product_display_name(), "settings.json");
  if (r.ok && !r.path.empty()) migrate_legacy_settings(r.path);
  // Tested before `ok`, so a fallback gives one message and not a second one about preparing the
  // path.
  if (r.used_fallback) {
    settings_log::error("RipSettings: cannot resolve AppData (SHGetFolderPathW HRESULT " +
                        (r.error.empty() ? std::string("unknown") : r.error) + "); using fallback settings path '" +
                        r.path + "'.");
  } else if (!r.ok) {
    settings_log::error("RipSettings: cannot prepare settings path '" + r.path + "' (" + r.error + ").");
  }
  if (!r.path.empty()) return r.path;
  settings_log::error("RipSettings: cannot resolve settings path; using local fallback.");
  // A bare file name, so it resolves against the working directory of the process.
  return "zelvo_settings.json";
}

// The path is resolved anew on each call, so its checks, the migration and its log lines can run
// again with every load.
RipSettings load_rip_settings() { return read_rip_settings_file(rip_settings_path()); }

RipSettings read_rip_settings_file(const std::string& path) {
  // The handlers below turn an exception from reading or parsing into the same result as an
  // ordinary refusal: a note in the memo, one log line and the defaults.
  try {
    json document;
    std::string error;
    bool missing = false;
    if (!read_json_file(path, kSettingsFileCap, document, &error, &missing)) {
      // An absent file is no problem to report. Clearing also drops the note of a broken file that
      // has since been deleted.
      if (missing) {
        clear_settings_file_problem(path);
      } else {
        (void)note_settings_file_problem(path, error);
        settings_log::error("RipSettings: falling back to defaults for '" + path + "': " + error);
      }
      return RipSettings{};
    }
    RipSettings settings;
    // A file can be valid JSON and still fail here on a type or a range, so the problem entry is
    // cleared only after this step.
    if (!parse_rip_settings_json(document, settings, &error)) {
      (void)note_settings_file_problem(path, error);
      settings_log::error("RipSettings: invalid config for '" + path + "': " + error + "; falling back to defaults.");
      return RipSettings{};
    }
    clear_settings_file_problem(path);
    return settings;
  } catch (const std::exception& e) {
    (void)note_settings_file_problem(path, e.what());
    settings_log::error("RipSettings: parse failed for '" + path + "': " + e.what() + "; falling back to defaults.");
  } catch (...) {
    (void)note_settings_file_problem(path, "unknown error");
    settings_log::error("RipSettings: parse failed for '" + path + "': unknown error; falling back to defaults.");
  }
  // Reached only from the two handlers above; the other ways out return inside the try block.
  return RipSettings{};
}

// Absent keys keep what `curve` already holds. The fields are written one after another, so a bad
// "gamma" leaves a new "limit" behind; a caller that needs all or nothing passes a copy, as
// parse_rip_settings_json does.
bool read_channel_curve_json(const json& value, ChannelCurve& curve, std::string* error, std::string_view key_path) {
  if (!value.is_object()) return rip_file_failed(error, std::string(key_path) + " must be an object.");
  if (!json_read_finite_number(value, "limit", curve.limit, 0.0f, 255.0f, error, key_path)) return false;
  if (!json_read_finite_number(value, "gamma", curve.gamma, 0.1f, 5.0f, error, key_path)) return false;
  // An absent "lut" keeps the present table, while an explicit null empties it.
  if (const auto it = value.find("lut"); it != value.end()) {
    return read_channel_lut_json(*it, curve.lut, error, std::string(key_path) + ".lut");
  }
  return true;
}

// Everything is read into a local record that starts from the defaults and is moved to `out` in
// the last step. That keeps `out` unchanged on failure and gives each absent key its default.
bool parse_rip_settings_json(const json& d, RipSettings& out, std::string* error) {
  if (!d.is_object()) return rip_file_failed(error, "top-level JSON must be an object.");
  RipSettings s;
  // The && chain stops at the first refusal, so a later reader cannot overwrite its message. With
  // "sheet_width_in" 600 and "output_tcp_port" 70000, only the width is reported: "sheet_width_in
  // must be finite and in range 0.01..500."
  const bool scalars_ok =
      json_read_string_capped(d, "last_tiff_path", s.last_tiff_path, error) &&
      json_read_string_capped(d, "print_mode_id", s.print_mode_id, error) &&
      json_read_finite_number(d, "nesting_gap_in", s.nesting_gap_in, 0.0f, 100.0f, error) &&
      json_read_finite_number(d, "sheet_width_in", s.sheet_width_in, 0.01f, 500.0f, error) &&
      json_read_finite_number(d, "max_length_in", s.max_length_in, 0.01f, 10000.0f, error) &&
      json_read_string_capped(d, "default_nesting_mode", s.default_nesting_mode, error) &&
      json_read_string_capped(d, "width_policy", s.width_policy, error) &&
      json_read_bool(d, "custom_output_folder_enabled", s.custom_output_folder_enabled, error) &&
      json_read_string_capped(d, "custom_output_folder_path", s.custom_output_folder_path, error) &&
      json_read_string_capped(d, "output_target", s.output_target, error) &&
      json_read_string_capped(d, "output_tcp_host", s.output_tcp_host, error) &&
      json_read_nonnegative_int(d, "output_tcp_port", s.output_tcp_port, 65535, error) &&
      json_read_bool(d, "output_tcp_auto_send", s.output_tcp_auto_send, error) &&
      json_read_bool(d, "output_tcp_delete_after_send", s.output_tcp_delete_after_send, error) &&
      json_read_bool(d, "output_tcp_safe_transfer_speed", s.output_tcp_safe_transfer_speed, error) &&
      json_read_bool(d, "output_tcp_printexp_diagnostics_enabled", s.output_tcp_printexp_diagnostics_enabled,
                     error) &&
      json_read_string_capped(d, "output_tcp_printexp_folder", s.output_tcp_printexp_folder, error) &&
      json_read_string_capped(d, "ui_language", s.ui_language, error) &&
      json_read_string_capped(d, "last_seen_release_notes_key", s.last_seen_release_notes_key, error);
  if (!scalars_ok) return false;
  s.output_target = normalize_output_target(s.output_target);
  // Port 0 passes the check above and means the default, 9100. The writer applies the same rule.
  if (s.output_tcp_port == 0) s.output_tcp_port = 9100;

  if (const auto it = d.find("display_units"); it != d.end()) {
    if (!it->is_string()) return rip_file_failed(error, "display_units must be a string.");
    s.display_units = canonical_units(it->get<std::string>());
  }
  s.default_nesting_mode = canonical_nest_mode(s.default_nesting_mode);

  // The nested sections follow one pattern: an absent section keeps its defaults, while a present
  // one that its reader refuses makes the whole file fail, with the message set by that reader.
  if (const auto it = d.find("rip_performance"); it != d.end()) {
    if (!read_rip_performance_json(*it, s.rip_performance, error)) return false;
  }
  if (const auto it = d.find("filename_copies"); it != d.end()) {
    if (!read_filename_copies_json(*it, s.filename_copies, error)) return false;
  }
  if (const auto it = d.find("image_processing"); it != d.end()) {
    if (!read_image_processing_json(*it, s.image_processing, error)) return false;
  }
  if (const auto it = d.find("sheet_annotations"); it != d.end()) {
    if (!read_sheet_annotations_json(*it, s.sheet_annotations, error)) return false;
  }

  if (const auto it = d.find("channels"); it != d.end()) {
    if (!it->is_object()) return rip_file_failed(error, "channels must be an object.");
    // The loop asks for the known channel names instead of walking the file's members, so an
    // unknown channel name is ignored and a missing one keeps its default curve.
    for (std::size_t i = 0; i < kInkCurveChannelCount; ++i) {
      const char* name = ink_curve_channel_name(static_cast<int>(i));
      const auto entry = it->find(name);
      if (entry == it->end()) continue;
      // Starting from the present curve lets a partial entry work: {"limit": 200} changes the
      // limit and keeps the default gamma and table.
      ChannelCurve curve = s.channel_curves[i];
      if (!read_channel_curve_json(*entry, curve, error, std::string("channels.") + name)) return false;
      s.channel_curves[i] = std::move(curve);
    }
  }
  out = std::move(s);
  return true;
}

// A table of any size other than 256 goes out as null, which reads back as an empty table, so the
// file never holds a partial one.
json channel_curve_to_json(const ChannelCurve& c) {
  // Widening a float to double is exact, so the saved number narrows back to the same float on the
  // next load. The file shows the longer form, for instance 0.10000000149011612 for 0.1f.
  const auto widen = [](float v) { return static_cast<double>(v); };
  json lut = nullptr;
  if (c.lut.size() == 256) {
    lut = json::array();
    for (float v : c.lut) lut.push_back(widen(v));
  }
  return json{{"limit", widen(c.limit)}, {"gamma", widen(c.gamma)}, {"lut", std::move(lut)}};
}

// Applies the same normalisation as the reader to nesting mode, units, output target and port, so
// a record edited in memory is saved in canonical form. The order of the assignments does not
// matter: nlohmann::json keeps object keys sorted.
json rip_settings_to_json(const RipSettings& s) {
  const auto widen = [](float v) { return static_cast<double>(v); };
  json channels = json::object();
  for (std::size_t i = 0; i < kInkCurveChannelCount; ++i) {
    channels[ink_curve_channel_name(static_cast<int>(i))] = channel_curve_to_json(s.channel_curves[i]);
  }
  json o = json::object();
  o["channels"] = std::move(channels);
  o["custom_output_folder_enabled"] = s.custom_output_folder_enabled;
  o["custom_output_folder_path"] = s.custom_output_folder_path;
  o["default_nesting_mode"] = canonical_nest_mode(s.default_nesting_mode);
  o["display_units"] = canonical_units(s.display_units);
  o["filename_copies"] = write_filename_copies_json(s.filename_copies);
  o["image_processing"] = write_image_processing_json(s.image_processing);
  o["last_seen_release_notes_key"] = s.last_seen_release_notes_key;
  o["last_tiff_path"] = s.last_tiff_path;
  o["max_length_in"] = widen(s.max_length_in);
  o["nesting_gap_in"] = widen(s.nesting_gap_in);
  o["output_target"] = normalize_output_target(s.output_target);
  o["output_tcp_auto_send"] = s.output_tcp_auto_send;
  o["output_tcp_delete_after_send"] = s.output_tcp_delete_after_send;
  o["output_tcp_host"] = s.output_tcp_host;
  o["output_tcp_port"] = s.output_tcp_port == 0 ? 9100u : s.output_tcp_port;
  o["output_tcp_printexp_diagnostics_enabled"] = s.output_tcp_printexp_diagnostics_enabled;
  o["output_tcp_printexp_folder"] = s.output_tcp_printexp_folder;
  o["output_tcp_safe_transfer_speed"] = s.output_tcp_safe_transfer_speed;
  o["print_mode_id"] = s.print_mode_id;
  o["rip_performance"] = write_rip_performance_json(s.rip_performance);
  o["sheet_annotations"] = write_sheet_annotations_json(s.sheet_annotations);
  o["sheet_width_in"] = widen(s.sheet_width_in);
  o["ui_language"] = s.ui_language;
  o["width_policy"] = s.width_policy;
  return o;
}

bool save_rip_settings(const RipSettings& settings) { return write_rip_settings_file(settings, rip_settings_path()); }

// The order matters: build the document, prove that it can be read back, and only then touch the
// disk.
bool write_rip_settings_file(const RipSettings& settings, const std::string& path) {
  // Unlike a bare serialiser call, every failure here (a text that is not
  // valid UTF-8 included) ends as false and one line, never as an exception.
  try {
    std::string error;
    const json document = rip_settings_to_json(settings);
    // A record edited in memory may hold values the strict reader refuses
    // (a NaN or out-of-range curve, width or label size); written, such a file
    // would make every later load fall back to the defaults. Keep the old file.
    RipSettings reread;
    // The check runs on the document in memory. `reread` is thrown away; only whether the parser
    // accepts it counts.
    if (!parse_rip_settings_json(document, reread, &error)) {
      settings_log::error("RipSettings: save failed for '" + path + "': " + error);
      return false;
    }
    // A file the last read could not use is kept before it is replaced.
    if (settings_file_problem(path).serial != 0) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(path, ec)) {
        std::filesystem::copy_file(path, path + ".bad", std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) settings_log::error("RipSettings: cannot keep '" + path + "' as '" + path + ".bad': " + ec.message());
      }
    }
    if (!write_json_file_atomic(path, document, 2, &error)) {
      settings_log::error("RipSettings: save failed for '" + path + "': " + error);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    settings_log::error("RipSettings: save failed for '" + path + "': " + e.what());
  } catch (...) {
    settings_log::error("RipSettings: save failed for '" + path + "': unknown error");
  }
  return false;
}

}  // namespace qor
