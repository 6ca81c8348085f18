#pragma once

// "settings.json": path resolution (with the one-time copy from the legacy
// "QOR_RIP" folder), the strict reader and the writer.

#include "settings/rip_settings.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace qor {

// Never empty: the configuration folder's "ZELVO/settings.json", or the local
// fallback "zelvo_settings.json".
std::string rip_settings_path();
RipSettings load_rip_settings();
// The whole file's content or, on any problem, the complete defaults (one
// ERROR line unless the file is simply absent, and the cause noted for
// settings_file_problem).
RipSettings read_rip_settings_file(const std::string& path);
// On false `out` is untouched and `error` holds the first failure.
bool parse_rip_settings_json(const nlohmann::json& document, RipSettings& out, std::string* error);
bool read_channel_curve_json(const nlohmann::json& value, ChannelCurve& curve, std::string* error,
                             std::string_view key_path);
// {"limit", "gamma", "lut"}: the table only when it holds exactly 256 values, else null.
nlohmann::json channel_curve_to_json(const ChannelCurve& curve);
bool save_rip_settings(const RipSettings& settings);
// False, never an exception, when the file cannot be written (a text that is
// not valid UTF-8 included).
bool write_rip_settings_file(const RipSettings& settings, const std::string& path);
nlohmann::json rip_settings_to_json(const RipSettings& settings);

// "box", "vector" or "vector_grouped".
std::string canonical_nest_mode(std::string_view text);
std::string parse_nesting_mode_name(std::string_view text);

}  // namespace qor
