#pragma once

// Validators of the settings readers: each looks up one optional key of a JSON
// object, checks type and range, stores the value, and on a mismatch writes
// one message made of the key path and a fixed ending. They never throw or log.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

inline constexpr std::size_t kSettingsStringCap = 32768;

// key alone for an empty prefix, else prefix + "." + key.
std::string settings_key_path(std::string_view prefix, std::string_view key);

bool json_read_bool(const nlohmann::json& object, std::string_view key, bool& dest, std::string* error,
                    std::string_view prefix = {});
bool json_read_finite_number(const nlohmann::json& object, std::string_view key, float& dest, float low,
                             float high, std::string* error, std::string_view prefix = {});
bool json_read_int_in_range(const nlohmann::json& object, std::string_view key, std::int32_t& dest,
                            std::int32_t low, std::int32_t high, std::string* error, std::string_view prefix = {});
bool json_read_nonnegative_int(const nlohmann::json& object, std::string_view key, std::uint32_t& dest,
                               std::uint32_t maximum, std::string* error, std::string_view prefix = {});
bool json_read_rgb_color(const nlohmann::json& object, std::string_view key, std::uint32_t& dest,
                         std::string* error, std::string_view prefix = {});
bool json_read_string_capped(const nlohmann::json& object, std::string_view key, std::string& dest,
                             std::string* error, std::string_view prefix = {});

// The "lut" member of one channel: null empties the table; otherwise exactly
// 256 finite numbers in 0..255. A failure leaves `dest` untouched.
bool read_channel_lut_json(const nlohmann::json& value, std::vector<float>& dest, std::string* error,
                           std::string_view key_path);

// "#" optional, then exactly six hex digits (either case). No trimming.
bool parse_rgb_hex(std::string_view text, std::uint32_t& dest);
// "#" and six lower-case hex digits of the low 24 bits.
std::string format_rgb_hex(std::uint32_t rgb);

// General format, 6 significant digits, C locale (0.01, 5, 10000, -180).
std::string format_settings_bound(double value);

}  // namespace qor
