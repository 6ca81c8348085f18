#pragma once

// Colour-management settings of a job and the application-wide copy kept in
// "icc_settings.json" beside "settings.json".

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

struct IccSettings {
  bool enabled = false;
  std::string input_rgb_profile;
  std::string input_cmyk_profile;
  std::string output_profile;
  // Entry i names the printer output channel (an output-channel token) that
  // receives channel 5 + i of the output profile; stored unchecked.
  std::vector<std::string> output_profile_extra_channel_map;
  std::int32_t intent = 1;  // 0 perceptual, 1 relative, 2 saturation, 3 absolute
  bool use_bpc = true;

  friend bool operator==(const IccSettings&, const IccSettings&) = default;
};

bool icc_settings_equal(const IccSettings& a, const IccSettings& b);

std::string icc_settings_path();
IccSettings load_icc_settings();
// Never fails: a missing file gives the defaults silently, a bad one the
// defaults and one ERROR line.
IccSettings read_icc_settings_file(const std::string& path);
// Strict: the first bad key fails the parse; `out` is untouched on failure.
bool parse_icc_settings_json(const nlohmann::json& document, IccSettings& out, std::string* error);
bool save_icc_settings(const IccSettings& settings);
bool write_icc_settings_file(const IccSettings& settings, const std::string& path);

}  // namespace qor
