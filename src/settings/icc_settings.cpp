/*
 * Loads and saves the colour-management settings as one JSON file that sits beside the main
 * settings file. Reading is forgiving at file level and strict inside: any failure, including an
 * exception, ends in a default-constructed IccSettings rather than a half-filled one. Saving
 * builds the document and runs it through the same parser the loader uses, so the limits on what
 * may be stored live in one place. The path-less load and save functions only supply the standard
 * path to the file-based ones.
 */
#include "settings/icc_settings.h"

#include "platform/json_file_io.h"
#include "settings/rip_settings_file.h"
#include "settings/settings_log.h"
#include "settings/settings_validators.h"
#include "settings/sibling_files.h"

#include <nlohmann/json.hpp>

namespace qor {
namespace {

using json = nlohmann::json;

// Always returns false, so a caller can set the message and leave in one return statement. A null
// `error` drops the message.
bool icc_failed(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

}  // namespace

std::string icc_settings_path() {
  // The directory comes from the main settings path, so moving that file's location moves this one
  // with it.
  return replace_settings_file_name(rip_settings_path(), "settings.json", "icc_settings.json");
}

IccSettings load_icc_settings() { return read_icc_settings_file(icc_settings_path()); }

IccSettings read_icc_settings_file(const std::string& path) {
  try {
    json document;
    std::string error;
    bool missing = false;
    if (!read_json_file(path, 1048576, document, &error, &missing)) {
      // `missing` separates a first run without a file, which stays silent, from a file that is
      // there but cannot be read, which is logged.
      if (!missing) settings_log::error("IccSettings: falling back to defaults for '" + path + "': " + error);
      return IccSettings{};
    }
    IccSettings settings;
    if (!parse_icc_settings_json(document, settings, &error)) {
      settings_log::error("IccSettings: invalid config for '" + path + "': " + error + "; falling back to defaults.");
      return IccSettings{};
    }
    return settings;
  } catch (const std::exception& e) {
    settings_log::error("IccSettings: parse failed for '" + path + "': " + e.what() + "; falling back to defaults.");
  } catch (...) {
    settings_log::error("IccSettings: parse failed for '" + path + "': unknown error; falling back to defaults.");
  }
  // Reached only after one of the handlers above has logged, so callers never see an exception
  // from reading or parsing.
  return IccSettings{};
}

// Fills a fresh local object and moves it into `out` as the last step. The result is therefore
// defaults plus the document, not a merge: an absent "intent" gives 1 even if `out` held 3 before.
bool parse_icc_settings_json(const json& d, IccSettings& out, std::string* error) {
  if (!d.is_object()) return icc_failed(error, "top-level JSON must be an object.");
  IccSettings s;
  if (!json_read_bool(d, "enabled", s.enabled, error) ||
      !json_read_string_capped(d, "input_rgb_profile", s.input_rgb_profile, error) ||
      !json_read_string_capped(d, "input_cmyk_profile", s.input_cmyk_profile, error) ||
      !json_read_string_capped(d, "output_profile", s.output_profile, error)) {
    return false;
  }
  if (const auto it = d.find("output_profile_extra_channel_map"); it != d.end()) {
    if (!it->is_array()) return icc_failed(error, "output_profile_extra_channel_map must be an array.");
    std::vector<std::string> list;
    for (std::size_t i = 0; i < it->size(); ++i) {
      const json& e = (*it)[i];
      // Names the failing entry by index, for example output_profile_extra_channel_map[2] for the
      // third one.
      const std::string path = "output_profile_extra_channel_map[" + std::to_string(i) + "]";
      if (!e.is_string()) return icc_failed(error, path + " must be a string.");
      // get_ref looks at the stored string in place, so an oversized entry is refused before it is
      // copied.
      if (e.get_ref<const std::string&>().size() > kSettingsStringCap) return icc_failed(error, path + " is too large.");
      list.push_back(e.get<std::string>());
    }
    s.output_profile_extra_channel_map = std::move(list);
  }
  if (const auto it = d.find("intent"); it != d.end()) {
    if (!it->is_number_integer()) return icc_failed(error, "intent must be an integer.");
    // The unsigned case is compared as unsigned because a value above the int64 maximum would
    // change when read as int64. Checking before the narrowing below matters too: 4294967297 cast
    // straight to 32 bits would pass as 1.
    const bool in_range = it->is_number_unsigned() ? it->get<std::uint64_t>() <= 3
                                                   : it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() <= 3;
    if (!in_range) return icc_failed(error, "intent is outside the supported range.");
    s.intent = static_cast<std::int32_t>(it->get<std::int64_t>());
  }
  if (!json_read_bool(d, "use_bpc", s.use_bpc, error)) return false;
  out = std::move(s);
  return true;
}

bool save_icc_settings(const IccSettings& settings) {
  return write_icc_settings_file(settings, icc_settings_path());
}

bool write_icc_settings_file(const IccSettings& settings, const std::string& path) {
  try {
    const json document{{"enabled", settings.enabled},
                        {"input_rgb_profile", settings.input_rgb_profile},
                        {"input_cmyk_profile", settings.input_cmyk_profile},
                        {"output_profile", settings.output_profile},
                        {"output_profile_extra_channel_map", settings.output_profile_extra_channel_map},
                        {"intent", settings.intent},
                        {"use_bpc", settings.use_bpc}};
    std::string error;
    // An intent outside 0..3 (colour packages carry any integer) or an
    // oversized path would make the strict reader drop the whole file on the
    // next load; refuse the save and keep the old file instead.
    IccSettings reread;
    // `reread` is thrown away; only the verdict counts. An intent of -1 is stored as a signed
    // number, fails the lower bound and stops the save here.
    if (!parse_icc_settings_json(document, reread, &error)) {
      settings_log::error("IccSettings: save failed for '" + path + "': " + error);
      return false;
    }
    if (!write_json_file_atomic(path, document, 2, &error)) {
      settings_log::error("IccSettings: save failed for '" + path + "': " + error);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    settings_log::error("IccSettings: save failed for '" + path + "': " + e.what());
  } catch (...) {
    settings_log::error("IccSettings: save failed for '" + path + "': unknown error");
  }
  return false;
}

}  // namespace qor
