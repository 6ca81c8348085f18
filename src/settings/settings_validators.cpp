#include "settings/settings_validators.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace qor {
namespace {

using json = nlohmann::json;

const json* find_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

std::string decimal(std::int64_t v) { return std::to_string(v); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string settings_key_path(std::string_view prefix, std::string_view key) {
  std::string path(prefix);
  if (!path.empty()) path.push_back('.');
  path.append(key);
  return path;
}

std::string format_settings_bound(double value) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return std::string(buf, res.ptr);
}

bool json_read_bool(const json& object, std::string_view key, bool& dest, std::string* error,
                    std::string_view prefix) {
  const json* v = find_member(object, key);
  if (!v) return true;
  if (!v->is_boolean()) return fail(error, settings_key_path(prefix, key) + " must be a boolean.");
  dest = v->get<bool>();
  return true;
}

bool json_read_finite_number(const json& object, std::string_view key, float& dest, float low, float high,
                             std::string* error, std::string_view prefix) {
  const json* v = find_member(object, key);
  if (!v) return true;
  if (!v->is_number()) return fail(error, settings_key_path(prefix, key) + " must be a finite number.");
  const double d = v->get<double>();
  if (!std::isfinite(d) || d < static_cast<double>(low) || d > static_cast<double>(high)) {
    return fail(error, settings_key_path(prefix, key) + " must be finite and in range " +
                           format_settings_bound(low) + ".." + format_settings_bound(high) + ".");
  }
  dest = static_cast<float>(d);
  return true;
}

bool json_read_int_in_range(const json& object, std::string_view key, std::int32_t& dest, std::int32_t low,
                            std::int32_t high, std::string* error, std::string_view prefix) {
  const json* v = find_member(object, key);
  if (!v) return true;
  if (!v->is_number_integer()) return fail(error, settings_key_path(prefix, key) + " must be an integer.");
  bool in_range = false;
  std::int64_t value = 0;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    in_range = u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    value = static_cast<std::int64_t>(u);
  } else {
    value = v->get<std::int64_t>();
    in_range = true;
  }
  if (!in_range || value < low || value > high) {
    return fail(error, settings_key_path(prefix, key) + " must be in range " + decimal(low) + ".." +
                           decimal(high) + ".");
  }
  dest = static_cast<std::int32_t>(value);
  return true;
}

bool json_read_nonnegative_int(const json& object, std::string_view key, std::uint32_t& dest,
                               std::uint32_t maximum, std::string* error, std::string_view prefix) {
  const json* v = find_member(object, key);
  if (!v) return true;
  if (!v->is_number_integer()) {
    return fail(error, settings_key_path(prefix, key) + " must be a non-negative integer.");
  }
  if (!v->is_number_unsigned() && v->get<std::int64_t>() < 0) {
    return fail(error, settings_key_path(prefix, key) + " must be non-negative.");
  }
  const auto value = v->get<std::uint64_t>();
  if (value > maximum) {
    return fail(error, settings_key_path(prefix, key) + " exceeds maximum " + std::to_string(maximum) + ".");
  }
  dest = static_cast<std::uint32_t>(value);
  return true;
}

bool json_read_rgb_color(const json& object, std::string_view key, std::uint32_t& dest, std::string* error,
                         std::string_view prefix) {
  const json* v = find_member(object, key);
  if (!v) return true;
  if (v->is_string()) {
    std::uint32_t rgb = 0;
    if (!parse_rgb_hex(v->get_ref<const std::string&>(), rgb)) {
      return fail(error, settings_key_path(prefix, key) + " must be an RGB color like #112233.");
    }
    dest = rgb;
    return true;
  }
  if (v->is_number_integer()) {
    if (!v->is_number_unsigned() && v->get<std::int64_t>() < 0) {
      return fail(error, settings_key_path(prefix, key) + " must be non-negative.");
    }
    const auto value = v->get<std::uint64_t>();
    if (value > 0xFFFFFFu) return fail(error, settings_key_path(prefix, key) + " exceeds #ffffff.");
    dest = static_cast<std::uint32_t>(value);
    return true;
  }
  return fail(error, settings_key_path(prefix, key) + " must be an RGB color string or integer.");
}

bool json_read_string_capped(const json& object, std::string_view key, std::string& dest, std::string* error,
                             std::string_view prefix) {
  const json* v = find_member(object, key);
  if (!v) return true;
  if (!v->is_string()) return fail(error, settings_key_path(prefix, key) + " must be a string.");
  const auto& text = v->get_ref<const std::string&>();
  if (text.size() > kSettingsStringCap) return fail(error, settings_key_path(prefix, key) + " is too large.");
  dest = text;
  return true;
}

bool read_channel_lut_json(const json& value, std::vector<float>& dest, std::string* error,
                           std::string_view key_path) {
  if (value.is_null()) {
    dest.clear();
    return true;
  }
  if (!value.is_array() || value.size() != 256) {
    return fail(error, std::string(key_path) + " must be null or an array of exactly 256 numbers.");
  }
  std::vector<float> table;
  table.reserve(256);
  for (std::size_t i = 0; i < 256; ++i) {
    const json& e = value[i];
    if (!e.is_number()) {
      return fail(error, std::string(key_path) + "[" + std::to_string(i) + "] must be a finite number.");
    }
    const double d = e.get<double>();
    if (!std::isfinite(d) || d < 0.0 || d > 255.0) {
      return fail(error, std::string(key_path) + "[" + std::to_string(i) + "] must be finite and in range 0..255.");
    }
    table.push_back(static_cast<float>(d));
  }
  dest = std::move(table);
  return true;
}

bool parse_rgb_hex(std::string_view text, std::uint32_t& dest) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    const int d = hex_digit(c);
    if (d < 0) return false;
    value = value * 16u + static_cast<std::uint32_t>(d);
  }
  dest = value;
  return true;
}

std::string format_rgb_hex(std::uint32_t rgb) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "#";
  for (int shift = 20; shift >= 0; shift -= 4) out.push_back(digits[(rgb >> shift) & 0xFu]);
  return out;
}

}  // namespace qor
